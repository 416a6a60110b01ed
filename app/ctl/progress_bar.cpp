/*
 * Redraws one terminal line from two remembered values, the percentage and the step, so news of
 * either one repaints both.
 */
#include "app/ctl/progress_bar.h"

#include <string>

namespace ctl {
namespace {

constexpr int kBarWidth = 40;

}  // namespace

void ProgressBar::PostMessage(unsigned message, WPARAM wParam, LPARAM) {
    if (message == WM_DL_PROGRESS) {
        // Capped before the cast, so Draw never gets a negative count of '-'.
        m_position = static_cast<int>(wParam > 100 ? 100 : wParam);
        Draw();
    }
}

void ProgressBar::ShowStep(UpdateStep step) {
    m_step = step;
    Draw();
}

void ProgressBar::Draw() {
    // Integer division rounds down: 50 fills 20 cells, 99 fills 39, and only 100 fills all 40.
    const int filled = m_position * kBarWidth / 100;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '-');
    std::fprintf(m_out, "\r[%s] %3d%%  %-8s", bar.c_str(), m_position, StepName(m_step));
    std::fflush(m_out);
    m_drawn = true;
}

void ProgressBar::Finish() {
    if (m_drawn) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_drawn = false;
    }
}

}  // namespace ctl

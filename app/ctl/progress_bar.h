#pragma once

#include <cstdio>

#include "app/ctl/step_watch.h"
#include "reader/message_target.h"

namespace ctl {

// The update's progress on a terminal: the bar follows the progress messages that the
// dialog's bar follows (20 .. 100), beside the step the update is in. Drawn in place on one
// line; Finish ends that line.
class ProgressBar : public IMessageTarget {
  public:
    explicit ProgressBar(std::FILE* out) : m_out(out) {}
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    void ShowStep(UpdateStep step);
    void Finish();

  private:
    void Draw();

    std::FILE* m_out;
    int m_position = 0;
    UpdateStep m_step = UpdateStep::kNone;
    bool m_drawn = false;
};

}  // namespace ctl

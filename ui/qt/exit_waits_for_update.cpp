#include "ui/qt/exit_waits_for_update.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/executable_path.h"
#include "platform/termination_hold.h"
#include "reader/dlthread.h"
#include "ui/qt/velquin_dlg.h"

namespace {

std::atomic<CVelquinDlg*> g_dialog{nullptr};

// The dialog's thread is the one in exit() here; it cannot close the window any more, so the
// worker is ended as the window's destruction would end it: WM_QUIT after what is queued.
extern "C" void FinishUpdateBeforeExit() {
    CVelquinDlg* dialog = g_dialog.exchange(nullptr);
    CDLThread* worker = dialog != nullptr ? dialog->Worker() : nullptr;
    if (worker == nullptr) {
        return;
    }
    if (worker->m_bUpdating.load()) {
        std::fprintf(stderr,
                     "%s: the display is gone; the process ends when the update has ended\n",
                     platform::ApplicationName().c_str());
    }
    worker->PostThreadMessage(WM_QUIT, 0, 0);
    worker->WaitForEnd();
    // A request to end the process that the update held back is carried out now.
    platform::EndIfTerminationPending();
}

}  // namespace

void WaitForUpdateAtExit(CVelquinDlg* dialog) {
    // Exit handlers run in the reverse order of their registration: registered this late,
    // this one runs before the destructors of the objects the worker uses.
    static const bool registered = std::atexit(&FinishUpdateBeforeExit) == 0;
    if (registered) {
        g_dialog.store(dialog);
    }
}

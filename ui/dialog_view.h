#pragma once

#include <string>

#include "reader/messages.h"

class CDLThread;

// The buttons of a message box and the button that closed it, with the system's values
// (MB_OK, MB_OKCANCEL; IDOK, IDCANCEL).
enum class BoxButtons : unsigned { kOk = 0x0000, kOkCancel = 0x0001 };
enum class BoxAnswer : int { kOk = 1, kCancel = 2 };

// What the upgrade dialog's behaviour (CVelquinDlgBehaviour) asks of the window that shows
// it: the Qt dialog, the native Windows one, or a test's recording view. Every verb is called
// on the dialog's thread.
class IDialogView {
  public:
    // Shows a modal box owned by the dialog, without an icon, and returns the button that
    // closed it. A null caption gives the box the application's name.
    virtual BoxAnswer ShowBox(const char* text, const char* caption, BoxButtons buttons) = 0;
    virtual void SetVersionText(const std::string& text) = 0;
    virtual void EnableStart(bool enable) = 0;
    // The bar's range is 0 ... upper; a position outside it is pulled into it, as the
    // system's progress control does.
    virtual void SetBarRange(WPARAM upper) = 0;
    virtual void SetBarPos(WPARAM position) = 0;
    // Ends the dialog as Cancel does.
    virtual void EndDialog() = 0;
    // Creates and starts the update worker with the dialog as the owner of its reports; null
    // when there is none. The behaviour ends it (CVelquinDlgBehaviour::OnDestroy).
    virtual CDLThread* BeginWorker() = 0;
    // Returns once the worker's thread has ended; it has been asked to quit. The window's
    // thread keeps serving what its toolkit must serve meanwhile.
    virtual void WaitForWorker(CDLThread& worker) = 0;

  protected:
    ~IDialogView() = default;
};

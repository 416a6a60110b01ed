#pragma once

#include "reader/message_target.h"
#include "reader/messages.h"
#include "ui/dialog_view.h"
#include "ui/update_guard.h"

class CDLThread;

// What the upgrade dialog does, whichever window shows it: START and its confirmation, the
// worker's results and the request that follows each, the version line, the bar, the update
// guard, the worker's start and end, and where the flash routines post their progress
// (g_pMainDlg) meanwhile. The window (IDialogView) creates and draws the
// controls and forwards its events here; nothing here knows a toolkit.
class CVelquinDlgBehaviour {
  public:
    // `reportTarget` is where the worker the view begins posts, which reaches the window.
    CVelquinDlgBehaviour(IDialogView& view, IMessageTarget& reportTarget,
                         ISessionEndBlock& sessionEndBlock);
    // Ends the worker if OnDestroy has not.
    ~CVelquinDlgBehaviour();
    CVelquinDlgBehaviour(const CVelquinDlgBehaviour&) = delete;
    CVelquinDlgBehaviour& operator=(const CVelquinDlgBehaviour&) = delete;

    // The dialog's part of opening: points g_pMainDlg at the report target and starts the
    // worker, once; not after OnDestroy.
    void OnInitDialog();
    // The window's destruction: from here on the worker's reports are dropped; quits the
    // worker, waits for its end and frees it, then clears g_pMainDlg; any update has ended
    // then. Once only.
    void OnDestroy();

    void OnBnClickedStart();
    void OnUpdateResult(WPARAM wParam, LPARAM lParam);
    void OnProgressRange(WPARAM wParam, LPARAM lParam);
    void OnProgressPos(WPARAM wParam, LPARAM lParam);
    // Routes a message the worker posted to the dialog (WM_DL_RESULT, WM_DL_SET_RANGE,
    // WM_DL_PROGRESS) to its handler; false for any other code. Dropped after OnDestroy.
    bool OnWorkerMessage(unsigned message, WPARAM wParam, LPARAM lParam);

    CDLThread* Worker() const { return m_pDLThread; }
    // From the confirmed START until the update's own result.
    bool Updating() const { return m_updateGuard.Active(); }
    bool Destroyed() const { return m_bDestroyed; }

  private:
    IDialogView& m_view;
    IMessageTarget& m_reportTarget;
    CDLThread* m_pDLThread = nullptr;
    CUpdateGuard m_updateGuard;
    bool m_bDestroyed = false;
};

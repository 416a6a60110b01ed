#include "ui/velquin_dlg_behaviour.h"

#include "reader/dlthread.h"
#include "reader/process_globals.h"
#include "ui/dialog_description.h"

CVelquinDlgBehaviour::CVelquinDlgBehaviour(IDialogView& view, IMessageTarget& reportTarget,
                                           ISessionEndBlock& sessionEndBlock)
    : m_view(view), m_reportTarget(reportTarget), m_updateGuard(sessionEndBlock) {}

CVelquinDlgBehaviour::~CVelquinDlgBehaviour() {
    OnDestroy();
}

void CVelquinDlgBehaviour::OnInitDialog() {
    if (m_pDLThread == nullptr && !m_bDestroyed) {
        // Set before the worker's thread exists, which is the only other reader of it.
        g_pMainDlg = &m_reportTarget;
        m_pDLThread = m_view.BeginWorker();
    }
}

void CVelquinDlgBehaviour::OnDestroy() {
    if (m_bDestroyed) {
        return;
    }
    m_bDestroyed = true;
    if (m_pDLThread != nullptr) {
        m_pDLThread->PostThreadMessage(WM_QUIT, 0, 0);
        m_view.WaitForWorker(*m_pDLThread);
        delete m_pDLThread;
        m_pDLThread = nullptr;
    }
    // The worker has ended: nothing reads g_pMainDlg now. Another window's is left alone.
    if (g_pMainDlg == &m_reportTarget) {
        g_pMainDlg = nullptr;
    }
    // Any update has ended now; a request to end the process is carried out at its end.
    m_updateGuard.End();
}

bool CVelquinDlgBehaviour::OnWorkerMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DL_RESULT && message != WM_DL_SET_RANGE && message != WM_DL_PROGRESS) {
        return false;
    }
    if (m_bDestroyed) {
        return true;  // the window is gone: late reports are dropped
    }
    if (message == WM_DL_RESULT) {
        OnUpdateResult(wParam, lParam);
    } else if (message == WM_DL_SET_RANGE) {
        OnProgressRange(wParam, lParam);
    } else {
        OnProgressPos(wParam, lParam);
    }
    return true;
}

void CVelquinDlgBehaviour::OnBnClickedStart() {
    // START is disabled while an update is asked for; a click sent to it anyway must not
    // queue a second update behind the first.
    if (Updating()) {
        return;
    }
    if (m_view.ShowBox("Do you Want to Update?", kBoxCaption, BoxButtons::kOkCancel) !=
        BoxAnswer::kOk) {
        return;
    }
    m_view.EnableStart(false);
    m_updateGuard.Begin();
    if (m_pDLThread == nullptr) {
        // No worker could be begun, so no result would ever come: the update fails at once,
        // through the same box, and START comes back.
        OnUpdateResult(0, 0);
        return;
    }
    m_pDLThread->m_bUpdating = true;
    m_pDLThread->PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
}

void CVelquinDlgBehaviour::OnUpdateResult(WPARAM wParam, LPARAM lParam) {
    const bool versionReport = wParam == 2;
    if (versionReport && Updating()) {
        // A reader found just as the update was asked for reports after the request. The
        // update goes on: the busy flag, START and the bar stay as they are, and the worker is
        // asked for nothing, since a watch queued behind the update could start a second
        // round of polls beside the one that the update's result asks for.
        m_view.SetVersionText(VersionText(static_cast<unsigned>(lParam)));
        return;
    }
    if (m_pDLThread != nullptr) {
        m_pDLThread->m_bUpdating = false;
    }
    // The update has ended. Asked to end meanwhile, the process now does, without the box.
    if (!versionReport && m_updateGuard.End()) {
        m_view.EndDialog();
        return;
    }
    unsigned next;
    if (wParam == 0) {
        m_view.ShowBox("\tFail\n", nullptr, BoxButtons::kOk);
        next = WM_DL_WAIT_DEVICE;
    } else if (versionReport) {
        m_view.SetVersionText(VersionText(static_cast<unsigned>(lParam)));
        next = WM_DL_WATCH_DEVICE;
    } else {
        m_view.ShowBox("Update Success!\n", kBoxCaption, BoxButtons::kOk);
        next = WM_DL_WATCH_DEVICE;
    }
    // The window may have been destroyed while the box was open; its worker has ended then.
    if (m_bDestroyed) {
        return;
    }
    // After the box: the next request, the empty bar and START.
    if (m_pDLThread != nullptr) {
        m_pDLThread->PostThreadMessage(next, 0, 0);
    }
    m_view.SetBarPos(0);
    m_view.EnableStart(true);
}

void CVelquinDlgBehaviour::OnProgressRange(WPARAM wParam, LPARAM) {
    m_view.SetBarRange(wParam);
}

void CVelquinDlgBehaviour::OnProgressPos(WPARAM wParam, LPARAM) {
    m_view.SetBarPos(wParam);
}

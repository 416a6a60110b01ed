#pragma once

#include "ui/win32/font.h"
#include "ui/win32/tb_static.h"
#include "ui/win32/update_guard.h"
#include "ui/win32/window_message_target.h"
#include "ui/win32/windows_api.h"

class CDLThread;

// The upgrade dialog of interactive mode, on template IDD_UPGRADE_DIALOG. It starts the
// update worker when it opens and meets it only through messages and the worker's busy
// flag: its requests go into the worker's queue, the worker's reports come back as window
// messages posted to the dialog (MessageTarget).
class CVelquinDlg {
  public:
    CVelquinDlg();
    // Destroys the window if it still exists (which ends the worker), then the fonts, the
    // notice label's first and the START font last.
    virtual ~CVelquinDlg();
    CVelquinDlg(const CVelquinDlg&) = delete;
    CVelquinDlg& operator=(const CVelquinDlg&) = delete;

    // Runs the dialog modally, without a parent, until it is closed; returns how it ended
    // (IDOK, IDCANCEL), or -1 when it could not be created.
    INT_PTR DoModal();
    // Creates the dialog without running it modally; OK and Cancel then destroy the window.
    // Null when it could not be created.
    HWND Create(HWND parent = nullptr);

    HWND GetSafeHwnd() const { return m_hWnd; }
    // Where the worker and the flash routines post to reach this dialog.
    IMessageTarget* MessageTarget() { return &m_target; }

    // The message handlers, one per message of the dialog procedure.
    BOOL OnInitDialog();
    BOOL OnSysCommand(UINT id, LPARAM lParam);
    BOOL OnPaint();
    HICON OnQueryDragIcon();
    BOOL OnCommand(UINT id, UINT code);
    HBRUSH OnCtlColorStatic(HDC dc, HWND control);
    BOOL OnQueryEndSession();
    void OnDestroy();
    void OnBnClickedStart();
    LRESULT OnUpdateResult(WPARAM wParam, LPARAM lParam);
    LRESULT OnProgressRange(WPARAM wParam, LPARAM lParam);
    LRESULT OnProgressPos(WPARAM wParam, LPARAM lParam);

    // For tests and the screenshot.
    HICON Icon() const { return m_hIcon; }
    CDLThread* Worker() const { return m_pDLThread; }
    HWND StartButton() const;
    HWND Progress() const { return m_progress; }
    const CTbStatic& TitleLabel() const { return m_lblTitle; }
    const CTbStatic& VersionLabel() const { return m_lblVersion; }
    const CTbStatic& PromptLabel() const { return m_lblPrompt; }
    const CTbStatic& NoticeLabel() const { return m_lblNotice; }
    bool Updating() const { return m_updateGuard.Active(); }

  protected:
    // Creates and starts the worker with this dialog's message target as its owner; tests
    // may replace it.
    virtual CDLThread* BeginWorker();

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A result for a message whose answer goes through DWLP_MSGRESULT.
    INT_PTR SetMessageResult(LRESULT result);
    void EndDialog(int result);
    void AssignFont(HWND control, CFont& font, const LOGFONTW& logFont);
    void PostToWorker(unsigned message);

    HWND m_hWnd = nullptr;
    bool m_bModal = false;
    CWindowMessageTarget m_target;
    CUpdateGuard m_updateGuard;

    HICON m_hIcon;
    CDLThread* m_pDLThread = nullptr;
    CFont m_fontStart;
    HWND m_progress = nullptr;
    CTbStatic m_lblTitle;
    CFont m_fontTitle;
    CTbStatic m_lblVersion;
    CFont m_fontVersion;
    CTbStatic m_lblPrompt;
    CFont m_fontPrompt;
    CTbStatic m_lblNotice;
    CFont m_fontNotice;
};

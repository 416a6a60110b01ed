#pragma once

#include <array>

#include "platform/shutdown_block_win32.h"
#include "ui/dialog_description.h"
#include "ui/dialog_view.h"
#include "ui/velquin_dlg_behaviour.h"
#include "ui/win32/font.h"
#include "ui/win32/tb_static.h"
#include "ui/win32/window_message_target.h"
#include "ui/win32/windows_api.h"

class CDLThread;

// The upgrade dialog of interactive mode, on template IDD_UPGRADE_DIALOG: the window of
// CVelquinDlgBehaviour. It creates and draws the controls and hands START, the worker's
// messages and its own opening and destruction to the behaviour. The worker's reports come
// to it as window messages posted to the dialog (MessageTarget).
class CVelquinDlg : private IDialogView {
  public:
    CVelquinDlg();
    // Destroys the window if it still exists (which ends the worker), then the labels' fonts,
    // the notice label's first, then the labels, and the START font last.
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

    // The message handlers of the window itself; the behaviour has START's and the worker's.
    BOOL OnInitDialog();
    BOOL OnSysCommand(UINT id, LPARAM lParam);
    BOOL OnPaint();
    HICON OnQueryDragIcon();
    BOOL OnCommand(UINT id, UINT code);
    HBRUSH OnCtlColorStatic(HDC dc, HWND control);
    void OnDestroy();

    CVelquinDlgBehaviour& Behaviour() { return m_behaviour; }

    // For tests and the screenshot.
    HICON Icon() const { return m_hIcon; }
    CDLThread* Worker() const { return m_behaviour.Worker(); }
    HWND StartButton() const;
    HWND Progress() const { return m_progress; }
    const CTbStatic& TitleLabel() const { return m_labels[kTitleLabel]; }
    const CTbStatic& VersionLabel() const { return m_labels[kVersionLabel]; }
    const CTbStatic& PromptLabel() const { return m_labels[kPromptLabel]; }
    const CTbStatic& NoticeLabel() const { return m_labels[kNoticeLabel]; }
    bool Updating() const { return m_behaviour.Updating(); }

  protected:
    // Creates and starts the worker with this dialog's message target as its owner; tests
    // may replace it.
    CDLThread* BeginWorker() override;

  private:
    BoxAnswer ShowBox(const char* text, const char* caption, BoxButtons buttons) override;
    void SetVersionText(const std::string& text) override;
    void EnableStart(bool enable) override;
    void SetBarRange(WPARAM upper) override;
    void SetBarPos(WPARAM position) override;
    void EndDialog() override;
    void WaitForWorker(CDLThread& worker) override;

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A result for a message whose answer goes through DWLP_MSGRESULT.
    INT_PTR SetMessageResult(LRESULT result);
    // Ends a modal run with `result`; a dialog made by Create is destroyed.
    void End(int result);
    void AssignFont(HWND control, CFont& font, const LOGFONTW& logFont);
    void CreateLabels();

    HWND m_hWnd = nullptr;
    bool m_bModal = false;
    CWindowMessageTarget m_target;

    HICON m_hIcon;
    CFont m_fontStart;
    HWND m_progress = nullptr;
    // In the order of kLabels, each with the font its control is given.
    std::array<CTbStatic, kLabels.size()> m_labels;
    std::array<CFont, kLabels.size()> m_labelFonts;
    // The block outlives the behaviour, whose update guard gives it back at the latest.
    CShutdownBlock m_shutdownBlock;
    CVelquinDlgBehaviour m_behaviour{*this, m_target, m_shutdownBlock};
};

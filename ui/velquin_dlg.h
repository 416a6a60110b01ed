#pragma once

#include <QDialog>
#include <QIcon>
#include <optional>

#include "reader/message_target.h"
#include "ui/dialog_units.h"
#include "ui/dialog_view.h"
#include "ui/logind_session_block.h"
#include "ui/tb_static.h"
#include "ui/velquin_dlg_behaviour.h"

class CDLThread;
class QProgressBar;
class QPushButton;

// Control identifiers and the About command.
inline constexpr int IDC_START = 1000;
inline constexpr int IDC_PROGRESS = 1001;
inline constexpr int IDC_TITLE_LABEL = 1002;
inline constexpr int IDC_VERSION_LABEL = 1003;
inline constexpr int IDC_PROMPT_LABEL = 1004;
inline constexpr int IDC_NOTICE_LABEL = 1005;
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned SC_CLOSE = 0xF060;

// Texts the dialog shows.
inline constexpr const char* kDialogCaption = "Gallowind FW Upgrade Tool ver.1148";
inline constexpr const char* kAboutMenuText = "&About Tarnwick...";

// The small About box: icon, name and version, a notice and OK; centred over its owner.
class CAboutDlg : public QDialog {
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The upgrade dialog of interactive mode: the window of CVelquinDlgBehaviour. It lays out and
// draws the controls, and hands START, the worker's messages and its own opening and
// destruction to the behaviour.
class CVelquinDlg : public QDialog, public IMessageTarget, private IDialogView {
  public:
    explicit CVelquinDlg(QWidget* parent = nullptr);
    // Ends the worker first (as the window's destruction does), then the widgets.
    ~CVelquinDlg() override;

    // Opens the dialog and runs it until the user closes it.
    int DoModal();

    // Sets the window up, starts the worker (a second call starts no second one) and centres
    // the window on its screen's work area.
    bool OnInitDialog();

    // Any thread: queues the message for the dialog's thread; never blocks.
    void PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;

    void OnSysCommand(unsigned id);
    // The window's destruction: hides it, then quits the worker and waits for its end. Once.
    void OnDestroy();

    CVelquinDlgBehaviour& Behaviour() { return m_behaviour; }

    // The widgets, for tests and the screenshot.
    QPushButton* StartButton() const { return m_btnStart; }
    QProgressBar* Progress() const { return m_progress; }
    CTbStatic* TitleLabel() const { return m_lblTitle; }
    CTbStatic* VersionLabel() const { return m_lblVersion; }
    CTbStatic* PromptLabel() const { return m_lblPrompt; }
    CTbStatic* NoticeLabel() const { return m_lblNotice; }
    CDLThread* Worker() const { return m_behaviour.Worker(); }
    const DialogBaseUnits& BaseUnits() const { return m_units; }

  protected:
    // Creates and starts the worker with this dialog as its owner; tests may replace it.
    CDLThread* BeginWorker() override;

    void customEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    BoxAnswer ShowBox(const char* text, const char* caption, BoxButtons buttons) override;
    void SetVersionText(const std::string& text) override;
    void EnableStart(bool enable) override;
    void SetBarRange(WPARAM upper) override;
    void SetBarPos(WPARAM position) override;
    void EndDialog() override;
    void WaitForWorker(CDLThread& worker) override;

    CTbStatic* CreateLabel(int id, const QRect& rect);

    QIcon m_hIcon;
    std::optional<QFont> m_fontStart;
    DialogBaseUnits m_units;
    QPushButton* m_btnStart = nullptr;
    QProgressBar* m_progress = nullptr;
    CTbStatic* m_lblTitle = nullptr;
    QFont m_fontTitle;
    CTbStatic* m_lblVersion = nullptr;
    QFont m_fontVersion;
    CTbStatic* m_lblPrompt = nullptr;
    QFont m_fontPrompt;
    CTbStatic* m_lblNotice = nullptr;
    QFont m_fontNotice;
    bool m_bDestroyed = false;
    // The block outlives the behaviour, whose update guard gives it back at the latest.
    CLogindSessionBlock m_sessionEndBlock;
    CVelquinDlgBehaviour m_behaviour{*this, m_sessionEndBlock};
};

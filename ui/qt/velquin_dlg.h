#pragma once

#include <QDialog>
#include <QIcon>
#include <array>
#include <optional>

#include "platform/logind_session_block.h"
#include "reader/message_target.h"
#include "ui/dialog_description.h"
#include "ui/dialog_view.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/tb_static.h"
#include "ui/velquin_dlg_behaviour.h"

class CDLThread;
class QProgressBar;
class QPushButton;

// The About command and the close box's, as the system menu sends them.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned SC_CLOSE = 0xF060;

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
    CTbStatic* TitleLabel() const { return m_labels[kTitleLabel]; }
    CTbStatic* VersionLabel() const { return m_labels[kVersionLabel]; }
    CTbStatic* PromptLabel() const { return m_labels[kPromptLabel]; }
    CTbStatic* NoticeLabel() const { return m_labels[kNoticeLabel]; }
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

    void SetUpLabels();

    QIcon m_hIcon;
    std::optional<QFont> m_fontStart;
    DialogBaseUnits m_units;
    QPushButton* m_btnStart = nullptr;
    QProgressBar* m_progress = nullptr;
    // In the order of kLabels; null until the dialog has opened.
    std::array<CTbStatic*, kLabels.size()> m_labels{};
    bool m_bDestroyed = false;
    // The block outlives the behaviour, whose update guard gives it back at the latest.
    CLogindSessionBlock m_sessionEndBlock;
    CVelquinDlgBehaviour m_behaviour{*this, *this, m_sessionEndBlock};
};

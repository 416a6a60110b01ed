#include "ui/velquin_dlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "reader/dlthread.h"
#include "ui/app_icon.h"
#include "ui/centre_window.h"
#include "ui/message_box.h"
#include "ui/thread_handover.h"
#include "ui/window_hints.h"

namespace {

// A message from the worker, carried to the dialog's thread by Qt's posted events, which
// keep the order in which they were posted.
class DlMessageEvent : public QEvent {
  public:
    DlMessageEvent(unsigned message, WPARAM wParam, LPARAM lParam)
        : QEvent(Type()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    unsigned m_message;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

constexpr COLORREF kTitleColor = 0xAD5FAF;
constexpr COLORREF kPromptColor = 0xC88D2B;

QFont FaceOnly(const char* face) {
    QFont font;
    font.setFamily(QString::fromLatin1(face));
    return font;
}

// The platform's default font, set in full so it is not merged with the parent's.
QFont DefaultFont() {
    QFont font = QApplication::font();
    font.setFamily(font.family());
    font.setPointSizeF(font.pointSizeF());
    return font;
}

QIcon ApplicationIcon() {
    return QIcon(QPixmap::fromImage(DrawApplicationIcon()));
}

ScreenRect ToScreenRect(const QRect& rect) {
    return ScreenRect{rect.left(), rect.top(), rect.left() + rect.width(),
                      rect.top() + rect.height()};
}

// Centres the window (its frame, as far as the window system has told it) over `over`,
// within `area`. Qt places a window's frame where the window is moved to. The window is made
// first, so that a window system that knows the frame's size before the window is shown has
// told it.
void CentreOver(QWidget* window, const QRect& over, const QRect& area) {
    window->winId();
    const ScreenRect placed =
        CentreWindow(ToScreenRect(window->frameGeometry()), ToScreenRect(over), ToScreenRect(area));
    window->move(placed.left, placed.top);
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, MoveAndCloseWindowFlags()) {
    setFont(TemplateFont());
    const DialogBaseUnits units = BaseUnitsOf(font());
    setWindowTitle(QStringLiteral("About Tarnwick"));
    setWindowIcon(ApplicationIcon());
    setFixedSize(MapDialogRect(units, 0, 0, 170, 62).size());

    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(DrawApplicationIcon()));
    // An icon control takes the size of its icon.
    icon->setGeometry(QRect(MapDialogRect(units, 14, 14, 21, 20).topLeft(), QSize(32, 32)));

    auto* name = new QLabel(QStringLiteral("Tarnwick, Version 1.0"), this);
    name->setTextFormat(Qt::PlainText);
    name->setGeometry(MapDialogRect(units, 42, 14, 114, 8));

    auto* notice = new QLabel(QStringLiteral("Copyright (C) 2026 Tarnwick"), this);
    notice->setTextFormat(Qt::PlainText);
    notice->setGeometry(MapDialogRect(units, 42, 26, 114, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(MapDialogRect(units, 113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    RestrictToMoveAndClose(this);

    if (parent != nullptr) {
        QWidget* owner = parent->window();
        CentreOver(this, owner->frameGeometry(), owner->screen()->availableGeometry());
    }
}

CVelquinDlg::CVelquinDlg(QWidget* parent) : QDialog(parent, MoveAndCloseWindowFlags()) {
    m_hIcon = ApplicationIcon();

    // The template: its caption, font, size and the two controls it holds.
    setWindowTitle(QString::fromLatin1(kBoxCaption));
    setFont(TemplateFont());
    m_units = BaseUnitsOf(font());
    setFixedSize(MapDialogRect(m_units, 0, 0, 187, 130).size());

    m_btnStart = new QPushButton(QStringLiteral("START"), this);
    m_btnStart->setObjectName(QStringLiteral("IDC_START"));
    m_btnStart->setGeometry(MapDialogRect(m_units, 75, 105, 40, 20));
    connect(m_btnStart, &QPushButton::clicked, this, [this] { m_behaviour.OnBnClickedStart(); });

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("IDC_PROGRESS"));
    m_progress->setGeometry(MapDialogRect(m_units, 7, 80, 173, 24));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    RestrictToMoveAndClose(this);

    // For screen readers; nothing visible changes. The labels' names are their texts (as
    // Qt gives a label without a name of its own), so a new version is announced with them.
    m_btnStart->setAccessibleName(QStringLiteral("START"));
    m_btnStart->setAccessibleDescription(
        QStringLiteral("Asks for confirmation, then writes firmware version 1148 to the reader"));
    m_progress->setAccessibleName(QStringLiteral("Update progress"));
    m_progress->setAccessibleDescription(QStringLiteral("How much of the firmware update is done"));
}

CVelquinDlg::~CVelquinDlg() {
    OnDestroy();
}

int CVelquinDlg::DoModal() {
    OnInitDialog();
    const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    OnDestroy();
    return result;
}

CTbStatic* CVelquinDlg::CreateLabel(int id, const QRect& rect) {
    auto* label = new CTbStatic(this);
    label->setProperty("controlId", id);
    label->setGeometry(rect);
    label->show();
    return label;
}

bool CVelquinDlg::OnInitDialog() {
    // The About entry: the window manager owns the system menu here, so the dialog's
    // context menu offers it (contextMenuEvent).
    setWindowIcon(m_hIcon);
    setWindowTitle(QString::fromLatin1(kDialogCaption));

    // START in a bigger, semi-bold face: half the button's height.
    QFont startFont = m_btnStart->font();
    startFont.setWeight(QFont::DemiBold);
    startFont.setPixelSize(std::max(1, m_btnStart->height() / 2));
    m_fontStart = startFont;
    m_btnStart->setFont(*m_fontStart);

    // A second initialisation keeps the labels it already has.
    if (m_lblTitle == nullptr) {
        m_lblTitle = CreateLabel(IDC_TITLE_LABEL, QRect(0, 5, 270, 25));
        m_lblTitle->setAccessibleDescription(QStringLiteral("Title"));
        m_lblVersion = CreateLabel(IDC_VERSION_LABEL, QRect(0, 40, 270, 35));
        m_lblVersion->setAccessibleDescription(
            QStringLiteral("The firmware version of the attached reader (ffff: no reader) and "
                           "the version this tool writes"));
        m_lblPrompt = CreateLabel(IDC_PROMPT_LABEL, QRect(0, 90, 270, 30));
        m_lblPrompt->setAccessibleDescription(QStringLiteral("How to start the update"));
        m_lblNotice = CreateLabel(IDC_NOTICE_LABEL, QRect(0, 110, 270, 20));
        m_lblNotice->setAccessibleDescription(QStringLiteral("Before the update"));
    }

    m_fontTitle = FaceOnly("Arial");
    m_lblTitle->setFont(m_fontTitle);
    m_lblTitle->SetLabelFont(-17, 0, 600);
    m_lblTitle->SetLabelColor(kTitleColor);
    m_lblTitle->setText(QStringLiteral("Kestavon Firmware Upgrade"));

    m_lblVersion->SetLabelFont(0, 0, 400);
    m_fontVersion = FaceOnly("Arial");
    m_lblVersion->setFont(m_fontVersion);
    m_lblVersion->setText(QString::fromLatin1(kInitialVersionText));

    m_lblPrompt->SetLabelFont(0, 0, 400);
    m_lblPrompt->SetLabelColor(kPromptColor);
    m_fontPrompt = FaceOnly("Arial");
    m_lblPrompt->setFont(m_fontPrompt);
    m_lblPrompt->setText(QStringLiteral("Press \"START\" to upgrade FW"));

    m_lblNotice->SetLabelFont(-10, 0, 400);
    m_lblNotice->SetLabelColor(kPromptColor);
    m_fontNotice = DefaultFont();
    m_lblNotice->setFont(m_fontNotice);
    m_lblNotice->setText(QStringLiteral("Please make sure there are no cards in your device"));

    m_behaviour.OnInitDialog();

    // Centred as a modal dialog without an owner is: on the work area of its screen.
    const QRect workArea = screen()->availableGeometry();
    CentreOver(this, workArea, workArea);
    m_btnStart->setFocus();
    return true;
}

CDLThread* CVelquinDlg::BeginWorker() {
    return CDLThread::Begin(this);
}

void CVelquinDlg::PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
    auto* event = new DlMessageEvent(message, wParam, lParam);
    HandOver(event);
    QCoreApplication::postEvent(this, event);
}

void CVelquinDlg::customEvent(QEvent* event) {
    TakeOver(event);
    if (event->type() != DlMessageEvent::Type()) {
        QDialog::customEvent(event);
        return;
    }
    if (m_bDestroyed) {
        return;  // the window is gone: late reports are dropped
    }
    const auto* message = static_cast<DlMessageEvent*>(event);
    m_behaviour.OnWorkerMessage(message->m_message, message->m_wParam, message->m_lParam);
}

BoxAnswer CVelquinDlg::ShowBox(const char* text, const char* caption, BoxButtons buttons) {
    const int answer = ShowMessageBox(this, QString::fromLatin1(text),
                                      caption != nullptr ? QString::fromLatin1(caption) : QString(),
                                      static_cast<unsigned>(buttons));
    return answer == IDOK ? BoxAnswer::kOk : BoxAnswer::kCancel;
}

void CVelquinDlg::SetVersionText(const std::string& text) {
    m_lblVersion->setText(QString::fromStdString(text));
}

void CVelquinDlg::EnableStart(bool enable) {
    m_btnStart->setEnabled(enable);
}

void CVelquinDlg::SetBarRange(WPARAM upper) {
    m_progress->setRange(0, static_cast<int>(std::min<WPARAM>(upper, INT32_MAX)));
}

void CVelquinDlg::SetBarPos(WPARAM position) {
    const auto clamped = static_cast<long long>(std::min<WPARAM>(position, INT32_MAX));
    m_progress->setValue(static_cast<int>(
        std::clamp<long long>(clamped, m_progress->minimum(), m_progress->maximum())));
}

void CVelquinDlg::EndDialog() {
    reject();
}

// The worker reaches this thread only through posted events, so a plain wait does.
void CVelquinDlg::WaitForWorker(CDLThread& worker) {
    worker.WaitForEnd();
}

void CVelquinDlg::OnSysCommand(unsigned id) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    } else if ((id & 0xFFF0) == SC_CLOSE) {
        reject();
    }
}

void CVelquinDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromLatin1(kAboutMenuText));
    if (menu.exec(event->globalPos()) == about) {
        OnSysCommand(IDM_ABOUTBOX);
    }
}

void CVelquinDlg::OnDestroy() {
    if (m_bDestroyed) {
        return;
    }
    m_bDestroyed = true;
    hide();
    // Let the window system take the window away before this thread blocks.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_fontStart.reset();
    m_behaviour.OnDestroy();
}

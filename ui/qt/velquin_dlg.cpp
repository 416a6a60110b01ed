#include "ui/qt/velquin_dlg.h"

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
#include "ui/centre_window.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/message_box.h"
#include "ui/qt/thread_handover.h"
#include "ui/qt/window_hints.h"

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

// The face a label is given; without one, the platform's default font, set in full so it is
// not merged with the parent's.
QFont FaceFont(const char* face) {
    QFont font;
    if (face != nullptr) {
        font.setFamily(QString::fromLatin1(face));
        return font;
    }
    font = QApplication::font();
    font.setFamily(font.family());
    font.setPointSizeF(font.pointSizeF());
    return font;
}

QRect InPixels(const DialogBaseUnits& units, const TemplateRect& rect) {
    return MapDialogRect(units, rect.x, rect.y, rect.width, rect.height);
}

QString Text(const char* text) {
    return QString::fromLatin1(text);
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
    setWindowTitle(Text(kAboutCaption));
    setWindowIcon(ApplicationIcon());
    setFixedSize(InPixels(units, kAboutTemplateRect).size());

    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(DrawApplicationIcon()));
    // An icon control takes the size of its icon.
    icon->setGeometry(QRect(InPixels(units, kAboutIconRect).topLeft(), QSize(32, 32)));

    auto* name = new QLabel(Text(kAboutNameText), this);
    name->setTextFormat(Qt::PlainText);
    name->setGeometry(InPixels(units, kAboutNameRect));

    auto* notice = new QLabel(Text(kAboutNoticeText), this);
    notice->setTextFormat(Qt::PlainText);
    notice->setGeometry(InPixels(units, kAboutNoticeRect));

    auto* ok = new QPushButton(Text(kAboutOkText), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(InPixels(units, kAboutOkRect));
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
    setWindowTitle(Text(kBoxCaption));
    setFont(TemplateFont());
    m_units = BaseUnitsOf(font());
    setFixedSize(InPixels(m_units, kDialogTemplateRect).size());

    m_btnStart = new QPushButton(Text(kStartText), this);
    m_btnStart->setObjectName(QStringLiteral("IDC_START"));
    m_btnStart->setGeometry(InPixels(m_units, kStartRect));
    connect(m_btnStart, &QPushButton::clicked, this, [this] { m_behaviour.OnBnClickedStart(); });

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("IDC_PROGRESS"));
    m_progress->setGeometry(InPixels(m_units, kProgressRect));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    RestrictToMoveAndClose(this);

    // For screen readers; nothing visible changes. The labels' names are their texts (as
    // Qt gives a label without a name of its own), so a new version is announced with them.
    m_btnStart->setAccessibleName(Text(kStartText));
    m_btnStart->setAccessibleDescription(QString::fromStdString(StartAccessibleDescription()));
    m_progress->setAccessibleName(Text(kProgressAccessibleName));
    m_progress->setAccessibleDescription(Text(kProgressAccessibleDescription));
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

// A second initialisation keeps the labels it already has, and gives them their first look
// again.
void CVelquinDlg::SetUpLabels() {
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        const LabelDescription& description = kLabels[i];
        CTbStatic*& label = m_labels[i];
        if (label == nullptr) {
            label = new CTbStatic(this);
            label->setProperty("controlId", description.controlId);
            const ScreenRect& rect = description.rect;
            label->setGeometry(QRect(rect.left, rect.top, rect.Width(), rect.Height()));
            label->setAccessibleDescription(Text(description.accessibleDescription));
            label->show();
        }
        label->setFont(FaceFont(description.face));
        label->SetLabelFont(description.fontHeight, description.fontWidth, description.fontWeight);
        label->SetLabelColor(description.colour);
        label->setText(QString::fromStdString(LabelText(description)));
    }
}

bool CVelquinDlg::OnInitDialog() {
    // The About entry: the window manager owns the system menu here, so the dialog's
    // context menu offers it (contextMenuEvent).
    setWindowIcon(m_hIcon);
    setWindowTitle(QString::fromStdString(DialogCaption()));

    // START in a bigger, semi-bold face: half the button's height.
    QFont startFont = m_btnStart->font();
    startFont.setWeight(QFont::DemiBold);
    startFont.setPixelSize(std::max(1, m_btnStart->height() / 2));
    m_fontStart = startFont;
    m_btnStart->setFont(*m_fontStart);

    SetUpLabels();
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
    VersionLabel()->setText(QString::fromStdString(text));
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

// The worker reaches this thread only through posted events, so a plain wait does, once the
// window system has taken the window away.
void CVelquinDlg::WaitForWorker(CDLThread& worker) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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
    QAction* about = menu.addAction(Text(kAboutMenuText));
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
    m_fontStart.reset();
    m_behaviour.OnDestroy();
}

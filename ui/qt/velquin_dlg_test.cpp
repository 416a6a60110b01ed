/*
 * Exercises the upgrade dialog through its widgets, its posted messages and its behaviour object,
 * on Qt's offscreen platform. Most tests use a dialog whose worker never runs and inspect the
 * queue it would have read; three run the real worker thread against an in-process simulated
 * reader. Message boxes never open: the fixture replaces them with a function that records each
 * one with the dialog's state at that moment and takes the reply from a list. The fixture's dialog
 * pointer must therefore be set before a box can appear, and cleared when a test destroys the
 * dialog early. The last two tests cover starting without a display and the failure box, without
 * the fixture.
 */
#include "ui/qt/velquin_dlg.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/executable_path.h"
#include "platform/testing/temp_files.h"
#include "reader/dlthread.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/testing/gate_clock.h"
#include "sim/simulated_reader.h"
#include "ui/qt/display_probe.h"
#include "ui/qt/message_box.h"
#include "ui/qt/testing/qt_test_app.h"
#include "ui/qt/thread_handover.h"
#include "ui/qt/upgrade_dialog_runner.h"
#include "ui/testing/dialog_result_cases.h"
#include "ui/testing/in_process_reader.h"

namespace {

// A message box as it was asked for, with a snapshot of the dialog taken before the box is
// answered. The snapshot lets a test prove which steps come only after the answer.
struct Box {
    QString text;
    QString caption;
    unsigned type;
    // What the dialog looked like while the box was open.
    bool startEnabled;
    // -1 when no dialog is current, a value the bar itself never shows with its range starting at
    // 0.
    int barPosition;
    // Messages the worker has not taken yet; 0 during a result box shows that the dialog's reply
    // is not posted until the box closes.
    std::size_t queuedForWorker;
};

// The dialog with a worker whose thread never runs: the test reads what the dialog posts
// to it and plays its part by hand.
class QuietWorkerDlg : public CVelquinDlg {
  public:
    // Counts the calls of BeginWorker, so that a second initialisation can be shown to start
    // nothing.
    int workersBegun = 0;

  protected:
    // Builds the worker object without going through CDLThread::Begin. Nothing takes messages from
    // its queue, so whatever the dialog posts stays there until the test looks at it or removes
    // it.
    CDLThread* BeginWorker() override {
        ++workersBegun;
        auto* worker = new CDLThread;
        // Set by hand, because the dialog is not passed to CDLThread::Begin here.
        worker->m_pDlg = this;
        return worker;
    }
};

// The codes of the waiting messages in queue order, without their parameters. Comparing the whole
// list checks the number of messages as well as their kind.
std::vector<unsigned> Codes(CDLThread* worker) {
    std::vector<unsigned> codes;
    for (const auto& message : worker->Queue().Pending()) {
        codes.push_back(message.message);
    }
    return codes;
}

// Processes events until the condition holds or a generous limit passes.
bool ProcessEventsUntil(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition is tested before the time limit and before any event is handled, so one that
    // already holds returns true at once. After that it is tested only between rounds of events,
    // when the handlers of that round have run to their end.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        // Handles what is pending for at most about 10 ms and returns at once when there is
        // nothing, so the condition and the limit are looked at again and again.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs `act` on the modal window of this title as soon as it is open (checked from the
// event loop that the modal window runs).
void WhenModalOpens(const QString& title, std::function<void(QWidget*)> act) {
    // Call this before the call that opens the window: exec() blocks its caller, and only the
    // timer still gets a turn inside that event loop. Anything `act` refers to must live until the
    // window has opened.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, title, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->windowTitle() == title) {
            // Stopped before `act` runs, since `act` may process events itself and the timer must
            // not fire a second time for the same window.
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machine-wide update lock of this test only.
        ::setenv("VELQUIN_LOCK_DIR", lockDir_.Path().c_str(), 1);
        TestApplication();
        // Stands in for the real message box and returns immediately, so a click that asks a
        // question comes back with the answer already handled.
        SetMessageBoxFunction([this](QWidget*, const QString& text, const QString& caption,
                                     unsigned type) {
            // Read at each call, not when the function is installed; with no current dialog the
            // snapshot falls back to false, -1 and 0.
            CVelquinDlg* dlg = current_;
            boxes_.push_back({text, caption, type, dlg ? dlg->StartButton()->isEnabled() : false,
                              dlg ? dlg->Progress()->value() : -1,
                              dlg && dlg->Worker() ? dlg->Worker()->Queue().Size() : 0});
            // Replies are used up from the front, and an empty list means OK. With {IDCANCEL} the
            // first box is cancelled and a second one would be confirmed.
            const int answer = answers_.empty() ? IDOK : answers_.front();
            if (!answers_.empty()) {
                answers_.erase(answers_.begin());
            }
            return answer;
        });
    }
    void TearDown() override {
        // The installed function holds a pointer to this fixture, so it has to go before the
        // fixture does.
        SetMessageBoxFunction({});
        ::unsetenv("VELQUIN_LOCK_DIR");
    }

    // Does what DoModal does before its event loop, then shows the window without blocking, so the
    // test keeps control and decides when events are processed.
    std::unique_ptr<QuietWorkerDlg> OpenQuietDialog() {
        auto dlg = std::make_unique<QuietWorkerDlg>();
        // Set before the initialisation, so that a box opened during it would already find its
        // dialog.
        current_ = dlg.get();
        dlg->OnInitDialog();
        dlg->show();
        return dlg;
    }

    testing_files::TempDir lockDir_;
    // Not owned; each test holds its dialog in a unique_ptr of its own.
    CVelquinDlg* current_ = nullptr;
    std::vector<Box> boxes_;
    std::vector<int> answers_;
};

TEST_F(DialogTest, OpensWithTheTemplateLayoutTextsFontsAndColours) {
    auto dlg = OpenQuietDialog();
    // The template's rectangles are in dialog units, whose pixel size depends on the font. The
    // expected rectangles are mapped with the dialog's own units, so the checks hold for whatever
    // font the machine provides.
    const DialogBaseUnits units = dlg->BaseUnits();
    ASSERT_GT(units.cx, 0);
    ASSERT_GT(units.cy, 0);

    EXPECT_EQ(dlg->windowTitle(), "Gallowind FW Upgrade Tool ver.1148");
    EXPECT_EQ(dlg->size(), MapDialogRect(units, 0, 0, 187, 130).size());
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()) << "fixed size";
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dlg->windowIcon().isNull());
    EXPECT_EQ(dlg->windowIcon().pixmap(32, 32).size(), QSize(32, 32));

    EXPECT_EQ(dlg->StartButton()->geometry(), MapDialogRect(units, 75, 105, 40, 20));
    EXPECT_EQ(dlg->StartButton()->text(), "START");
    EXPECT_TRUE(dlg->StartButton()->isEnabled());
    EXPECT_EQ(dlg->StartButton()->font().weight(), QFont::DemiBold);
    EXPECT_EQ(dlg->StartButton()->font().pixelSize(), dlg->StartButton()->height() / 2);
    EXPECT_EQ(dlg->Progress()->geometry(), MapDialogRect(units, 7, 80, 173, 24));
    EXPECT_EQ(dlg->Progress()->minimum(), 0);
    EXPECT_EQ(dlg->Progress()->maximum(), 100);
    EXPECT_EQ(dlg->Progress()->value(), 0);

    struct Expected {
        CTbStatic* label;
        int id;
        QRect rect;  // left, top, width, height in pixels
        // -1 is what QFont reports when its size is set in points, which is the case for labels
        // with a font height of 0.
        int pixelSize;
        QFont::Weight weight;
        QColor colour;
        // The family of the widget's assigned font, which is separate from the family of the
        // label's own font that does the drawing.
        QString assignedFamily;
        const char* text;
    };
    const Expected labels[] = {
        {dlg->TitleLabel(), 1002, QRect(0, 5, 270, 25), 17, QFont::DemiBold, QColor(175, 95, 173),
         "Arial", "Kestavon Firmware Upgrade"},
        {dlg->VersionLabel(), 1003, QRect(0, 40, 270, 35), -1, QFont::Normal, Qt::black, "Arial",
         "Current FW Version: 0xffff\n New FW Version: 1148"},
        {dlg->PromptLabel(), 1004, QRect(0, 90, 270, 30), -1, QFont::Normal, QColor(43, 141, 200),
         "Arial", "Press \"START\" to upgrade FW"},
        {dlg->NoticeLabel(), 1005, QRect(0, 110, 270, 20), 10, QFont::Normal, QColor(43, 141, 200),
         QFont().family(), "Please make sure there are no cards in your device"},
    };
    for (const auto& e : labels) {
        SCOPED_TRACE(e.id);
        // The labels are null until the dialog has been initialised, so this has to stop the test
        // before the pointer is used.
        ASSERT_NE(e.label, nullptr);
        EXPECT_EQ(e.label->property("controlId").toInt(), e.id);
        EXPECT_EQ(e.label->geometry(), e.rect);
        EXPECT_EQ(e.label->text(), QString::fromUtf8(e.text));
        ASSERT_TRUE(e.label->LabelFont().has_value());
        EXPECT_EQ(e.label->LabelFont()->pixelSize(), e.pixelSize);
        EXPECT_EQ(e.label->LabelFont()->weight(), e.weight);
        EXPECT_EQ(e.label->LabelFont()->family(), QString(kMappedFace)) << "no face of its own";
        EXPECT_EQ(ColorFromColorRef(e.label->TextColor()), e.colour);
        // A label described without a face is assigned the application's default family; the
        // notice is the one such label here.
        EXPECT_EQ(e.label->font().family(), e.assignedFamily);
    }
}

// Where a window of `frame`'s size lies centred on `over` as the framework centres a dialog:
// the middles and the half sizes each rounded down.
QPoint CentredOn(const QRect& frame, const QRect& over) {
    // The sum of left, left and width is the left edge plus the exclusive right edge;
    // QRect::right() would be one less. Rounding each half matters: a frame 271 wide on an area
    // 800 wide starting at 0 lies at 400 - 135 = 265, while halving the difference would give 264.
    return QPoint((over.left() + over.left() + over.width()) / 2 - frame.width() / 2,
                  (over.top() + over.top() + over.height()) / 2 - frame.height() / 2);
}

// The dialog on the work area of its screen, the About box over the dialog.
TEST_F(DialogTest, OpensCentredOnTheWorkAreaAndTheAboutBoxOverIt) {
    auto dlg = OpenQuietDialog();
    // Lets the events that followed show() arrive before the frame is measured.
    QApplication::processEvents();
    const QRect workArea = dlg->screen()->availableGeometry();
    const QRect frame = dlg->frameGeometry();
    // A frame wider than the work area could not simply be centred in it, so the comparison below
    // would mean nothing.
    ASSERT_LT(frame.width(), workArea.width());
    EXPECT_EQ(frame.topLeft(), CentredOn(frame, workArea))
        << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << " on " << workArea.width() << "x" << workArea.height();

    // Stays null if the About box never opens, which the assertion after the command catches.
    QRect aboutFrame;
    // Registered first, because OnSysCommand returns only when the About box has been closed
    // again.
    WhenModalOpens("About Tarnwick", [&](QWidget* about) {
        aboutFrame = about->frameGeometry();
        about->close();
    });
    dlg->OnSysCommand(IDM_ABOUTBOX);
    ASSERT_FALSE(aboutFrame.isNull());
    EXPECT_EQ(aboutFrame.topLeft(), CentredOn(aboutFrame, dlg->frameGeometry()))
        << "about " << aboutFrame.x() << "," << aboutFrame.y() << " " << aboutFrame.width() << "x"
        << aboutFrame.height();
}

TEST_F(DialogTest, ScreenReadersGetANameAndADescriptionOfEachControl) {
    auto dlg = OpenQuietDialog();
    struct Expected {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
    };
    // The labels are given no accessible name, so their visible text is expected as the name; the
    // button and the bar are named explicitly by the dialog.
    const Expected controls[] = {
        {dlg->StartButton(), QAccessible::Button, "START"},
        {dlg->Progress(), QAccessible::ProgressBar, "Update progress"},
        {dlg->TitleLabel(), QAccessible::StaticText, "Kestavon Firmware Upgrade"},
        {dlg->VersionLabel(), QAccessible::StaticText,
         "Current FW Version: 0xffff\n New FW Version: 1148"},
        {dlg->PromptLabel(), QAccessible::StaticText, "Press \"START\" to upgrade FW"},
        {dlg->NoticeLabel(), QAccessible::StaticText,
         "Please make sure there are no cards in your device"},
    };
    for (const auto& e : controls) {
        SCOPED_TRACE(e.name.toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(e.widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), e.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), e.name);
        EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty());
    }

    // The version line's name follows its text.
    dlg->Behaviour().OnUpdateResult(2, 0x1140);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dlg->VersionLabel())->text(QAccessible::Name),
              "Current FW Version: 1140\n New FW Version: 1148");
}

TEST_F(DialogTest, StartThenCancelPostsNothing) {
    auto dlg = OpenQuietDialog();
    answers_ = {IDCANCEL};
    // click() runs the handler before it returns, so the box has been recorded and answered by the
    // next line.
    dlg->StartButton()->click();

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Do you Want to Update?");
    EXPECT_EQ(boxes_[0].caption, "Kestavon FW Upgrade");
    EXPECT_EQ(boxes_[0].type, MB_OKCANCEL);
    // A cancelled START leaves everything as it was: no request in the queue, the button enabled
    // and the busy flag clear.
    EXPECT_TRUE(Codes(dlg->Worker()).empty());
    EXPECT_TRUE(dlg->StartButton()->isEnabled());
    EXPECT_FALSE(dlg->Worker()->m_bUpdating);
}

TEST_F(DialogTest, StartThenOkDisablesStartSetsTheFlagAndAsksForTheUpdate) {
    auto dlg = OpenQuietDialog();
    answers_ = {IDOK};
    dlg->StartButton()->click();

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(dlg->StartButton()->isEnabled());
    EXPECT_TRUE(dlg->Worker()->m_bUpdating);
    // Asserted before front() is used, which needs at least one message.
    ASSERT_EQ(dlg->Worker()->Queue().Size(), 1u);
    const auto request = dlg->Worker()->Queue().Pending().front();
    EXPECT_EQ(request.message, WM_DL_START_UPDATE);
    EXPECT_EQ(request.wParam, 0u);
    EXPECT_EQ(request.lParam, 0);
}

// Runs the same checks for each entry of kResultCases. An entry without a box text is a version
// report; one with a box text is the outcome of an update.
class DialogResultTest : public DialogTest, public ::testing::WithParamInterface<ResultCase> {};

// An update's result comes after START; a version report while no update is asked for.
TEST_P(DialogResultTest, HandlesTheResultThenResetsBarAndStart) {
    const ResultCase& c = GetParam();
    auto dlg = OpenQuietDialog();
    if (c.boxText != nullptr) {
        // The list of replies is empty, so the confirmation is answered with OK.
        dlg->StartButton()->click();  // confirmed: updating
        // Takes the update request out as the worker would. Otherwise it would still be counted in
        // the snapshot and stand before the dialog's answer in the queue.
        dlg->Worker()->Queue().TryGet();
    }
    // Drops the confirmation, so that only a box caused by the result remains to be examined.
    boxes_.clear();
    // A position other than 0 makes the later reset of the bar visible.
    dlg->Behaviour().OnProgressPos(50, 0);

    // Posted rather than called directly, so the message takes the worker's road through the event
    // queue and customEvent.
    dlg->PostMessage(WM_DL_RESULT, c.wParam, c.lParam);
    QApplication::processEvents();

    EXPECT_FALSE(dlg->Worker()->m_bUpdating);
    if (c.boxText != nullptr) {
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, QString::fromUtf8(c.boxText));
        // A box asked for without a caption is expected to carry the application's name.
        EXPECT_EQ(boxes_[0].caption, c.captioned
                                         ? QString("Kestavon FW Upgrade")
                                         : QString::fromStdString(platform::ApplicationName()));
        EXPECT_EQ(boxes_[0].type, MB_OK);
        // Everything else waits until the box is closed.
        EXPECT_FALSE(boxes_[0].startEnabled);
        // Still 50 while the box is open and 0 further down, so the reset happens after the
        // answer.
        EXPECT_EQ(boxes_[0].barPosition, 50);
        EXPECT_EQ(boxes_[0].queuedForWorker, 0u);
    } else {
        EXPECT_TRUE(boxes_.empty());
    }
    // Exactly one message, the answer this case calls for, must have gone to the worker.
    EXPECT_EQ(Codes(dlg->Worker()), std::vector<unsigned>{c.answer});
    EXPECT_EQ(dlg->Progress()->value(), 0);
    EXPECT_TRUE(dlg->StartButton()->isEnabled());
    // Without a text of its own the case must leave the version line as it was when the dialog
    // opened.
    EXPECT_EQ(
        dlg->VersionLabel()->text(),
        QString::fromUtf8(c.versionText ? c.versionText
                                        : "Current FW Version: 0xffff\n New FW Version: 1148"));
}

// Names each instance after its case, so a failure shows which result was handled wrongly.
INSTANTIATE_TEST_SUITE_P(Results, DialogResultTest, testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, ProgressFromAnotherThreadArrivesInPostedOrder) {
    auto dlg = OpenQuietDialog();
    std::vector<int> seen;
    QObject::connect(dlg->Progress(), &QProgressBar::valueChanged,
                     [&seen](int value) { seen.push_back(value); });
    // PostMessage is the one dialog method called off the dialog's thread here. It only queues, so
    // the bar does not move until this thread processes events.
    std::thread poster([&dlg] {
        for (WPARAM position = 20; position <= 100; ++position) {
            dlg->PostMessage(WM_DL_PROGRESS, position, 0);
        }
    });
    // With the poster finished first, all 81 messages are waiting when the events are processed.
    poster.join();
    QApplication::processEvents();
    // Positions 20 to 100 inclusive are 100 - 20 + 1 = 81 values. valueChanged reports real
    // changes only, and each value differs from the one before, starting from the bar's 0.
    ASSERT_EQ(seen.size(), 81u);
    for (int i = 0; i < 81; ++i) {
        ASSERT_EQ(seen[i], 20 + i);
    }

    // The range must go first: handled the other way round, 150 would be cut to the old maximum of
    // 100.
    dlg->PostMessage(WM_DL_SET_RANGE, 200, 0);
    dlg->PostMessage(WM_DL_PROGRESS, 150, 0);
    QApplication::processEvents();
    EXPECT_EQ(dlg->Progress()->maximum(), 200);
    EXPECT_EQ(dlg->Progress()->value(), 150);
    dlg->Behaviour().OnProgressPos(500, 0);
    EXPECT_EQ(dlg->Progress()->value(), 200) << "clamped to the range";
}

TEST_F(DialogTest, AboutEntryOfTheContextMenuOpensTheAboutBox) {
    auto dlg = OpenQuietDialog();
    QString menuEntry;
    QString aboutTitle;
    QStringList aboutTexts;
    QSize iconSize;
    // Scheduled before the context menu event is sent, because the menu runs its own event loop
    // and nothing after sendEvent executes until it has closed.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        menuEntry = menu->actions().front()->text();
        // Prepared while the menu is still open, since the dialog opens the About box right after
        // the menu returns its choice.
        WhenModalOpens("About Tarnwick", [&](QWidget* about) {
            aboutTitle = about->windowTitle();
            for (auto* label : about->findChildren<QLabel*>()) {
                // Only the icon's label has a pixmap. Its text is empty but is still added to the
                // list, which is why four entries are expected below.
                if (!label->pixmap().isNull()) {
                    iconSize = label->pixmap().size();
                }
                aboutTexts << label->text();
            }
            auto* ok = about->findChild<QPushButton*>("IDOK");
            // In a lambda a failed assertion leaves only the lambda; it still keeps the null
            // button from being used.
            ASSERT_NE(ok, nullptr);
            aboutTexts << ok->text();
            ok->click();
        });
        // Chosen with the keyboard, as a person would.
        menu->setActiveAction(menu->actions().front());
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            dlg->mapToGlobal(QPoint(10, 10)));
    // Returns only after the menu and then the About box have closed, so the collected values are
    // complete.
    QApplication::sendEvent(dlg.get(), &event);

    EXPECT_EQ(menuEntry, "&About Tarnwick...");
    EXPECT_EQ(aboutTitle, "About Tarnwick");
    EXPECT_TRUE(aboutTexts.contains("Tarnwick, Version 1.0"));
    EXPECT_TRUE(aboutTexts.contains("OK"));
    EXPECT_EQ(aboutTexts.size(), 4) << "icon, name, notice, OK";
    EXPECT_EQ(iconSize, QSize(32, 32));
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(DialogTest, SystemCommandsOtherThanAboutBehaveAsUsual) {
    auto dlg = OpenQuietDialog();
    bool aboutOpened = false;
    WhenModalOpens("About Tarnwick", [&](QWidget* about) {
        aboutOpened = true;
        about->close();
    });
    // 0x0010 | 0x3 is 0x0013, and masking with 0xFFF0 gives 0x0010 again, so the command is still
    // recognised.
    dlg->OnSysCommand(IDM_ABOUTBOX | 0x3);  // the low four bits are the system's own
    EXPECT_TRUE(aboutOpened);
    EXPECT_TRUE(dlg->isVisible());
    // Closing goes through reject(), which hides the window and sets the result but does not
    // destroy the dialog.
    dlg->OnSysCommand(SC_CLOSE);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(DialogTest, SecondInitDialogStartsNoSecondWorker) {
    auto dlg = OpenQuietDialog();
    CDLThread* first = dlg->Worker();
    // Runs the whole set-up again on an open dialog. The worker must be the same object, and the
    // labels are reused, so there are still four and not eight.
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->workersBegun, 1);
    EXPECT_EQ(dlg->Worker(), first);
    EXPECT_EQ(dlg->findChildren<CTbStatic*>().size(), 4);
}

TEST_F(DialogTest, ClosingDuringAnUpdateHidesAtOnceAndEndsAfterTheUpdate) {
    // The clock and the reader are declared before the dialog and so outlive it, as the worker
    // thread uses them until the dialog's destructor has waited for it.
    GateClock clock;
    testing_dialog::InProcessReader inProcess(clock);
    sim::SimulatedReader& reader = inProcess.reader;
    const std::vector<std::uint8_t>& image = inProcess.image;

    auto dlg = std::make_unique<CVelquinDlg>();  // with its real worker thread
    current_ = dlg.get();
    dlg->OnInitDialog();
    dlg->show();
    // The version on display proves that the worker has found the reader, so START now has
    // something to update.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return dlg->VersionLabel()->text().startsWith("Current FW Version: 1140"); }));

    answers_ = {IDOK};
    dlg->StartButton()->click();
    // Closing before this point could catch the worker with the update not yet begun; here it is
    // held in the middle of it.
    ASSERT_TRUE(clock.WaitEntered()) << "the update reached its first wait";
    dlg->reject();  // the close box
    EXPECT_FALSE(dlg->isVisible());

    // The gate has to open before the dialog is destroyed. The destructor waits on this thread for
    // the worker, and a worker still held at the gate would never end.
    clock.Open();
    dlg.reset();  // waits for the worker, which finishes the update first
    current_ = nullptr;
    // Gives anything still queued a chance to run, so a late result box would be recorded and fail
    // the count below.
    QApplication::processEvents();

    // Equal only if the update wrote the image to its end although the window had already been
    // closed.
    EXPECT_EQ(reader.Flash(), image);
    EXPECT_EQ(g_pReaderDevice, nullptr) << "the worker destroyed the device object";
    ASSERT_EQ(boxes_.size(), 1u) << "no result box after the window is gone";
    EXPECT_EQ(boxes_[0].text, "Do you Want to Update?");
}

// Runs a check before each event of the dialog's own kinds (the worker's messages) is handled.
class BeforeWorkerMessages : public QObject {
  public:
    // Installs itself as an event filter, so the check runs on the dialog's thread and sees the
    // state that the previous message left behind.
    BeforeWorkerMessages(QObject* dialog, std::function<void()> check) : m_check(std::move(check)) {
        dialog->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A filter sees the worker's message before the dialog takes it over.
        TakeOver(event);
        // Types from QEvent::registerEventType lie in this range, while Qt's own events such as
        // painting or timers lie below it.
        if (event->type() >= QEvent::User && event->type() <= QEvent::MaxUser) {
            m_check();
        }
        // False passes the event on, so the dialog handles it as if nobody had watched.
        return false;
    }

  private:
    std::function<void()> m_check;
};

// A reader found just as OK is pressed: its poll is held by the gate while START is
// confirmed, so its version report follows the update's request. The report changes the
// version line only; START stays disabled and the busy flag set until the update's own
// result, a second START asks for nothing, and the result box follows.
TEST_F(DialogTest, VersionReportDuringAnUpdateLeavesStartDisabled) {
    GateClock clock;
    testing_dialog::InProcessReader inProcess(clock);
    sim::SimulatedReader& reader = inProcess.reader;
    const std::vector<std::uint8_t>& image = inProcess.image;
    sim::Latency latency;
    latency.open = kPollInterval + std::chrono::milliseconds(50);  // held by the gate
    reader.SetLatency(latency);

    auto dlg = std::make_unique<CVelquinDlg>();  // with its real worker thread
    current_ = dlg.get();
    const auto versionShown = [&] {
        return dlg->VersionLabel()->text() == "Current FW Version: 1140\n New FW Version: 1148";
    };
    int checks = 0;
    // After the report, before the update's progress and its result.
    BeforeWorkerMessages watch(dlg.get(), [&] {
        // Skips everything outside the span of interest. The report's own event is skipped too,
        // because the filter runs before the new text is set; after the result box there are two
        // boxes.
        if (!versionShown() || boxes_.size() != 1) {
            return;
        }
        ++checks;
        EXPECT_FALSE(dlg->StartButton()->isEnabled());
        EXPECT_TRUE(dlg->Worker()->m_bUpdating);
        // The extra START is tried once, at the first message after the report; later messages
        // only repeat the two state checks.
        if (checks == 1) {
            // Qt ignores click() on a disabled button, so the next line calls the handler directly
            // to test the behaviour's own guard as well.
            dlg->StartButton()->click();
            dlg->Behaviour().OnBnClickedStart();  // as if the click reached it anyway
            EXPECT_EQ(boxes_.size(), 1u) << "no second confirmation";
            for (const auto& queued : dlg->Worker()->Queue().Pending()) {
                EXPECT_NE(queued.message, WM_DL_START_UPDATE) << "no second update";
            }
        }
    });
    dlg->OnInitDialog();
    dlg->show();
    // Blocks this thread until the worker is held. No event is processed meanwhile, so the report
    // cannot be handled before START is pressed.
    ASSERT_TRUE(clock.WaitEntered()) << "the first poll has found the reader";
    answers_ = {IDOK, IDOK};
    // The confirmation is answered within this call, so the update request is queued while the
    // poll is still held.
    dlg->StartButton()->click();
    clock.Open();

    // The result handler finishes in the same round of events that records the box, so the reset
    // of the bar and of START can be checked straight afterwards.
    ASSERT_TRUE(ProcessEventsUntil([&] { return boxes_.size() == 2; }));
    EXPECT_GE(checks, 1) << "the report came before the update's result";
    EXPECT_EQ(boxes_[1].text, "Update Success!\n");
    // The snapshot from inside the box shows START still disabled and the bar full; the live
    // widgets checked below have been reset.
    EXPECT_FALSE(boxes_[1].startEnabled);
    EXPECT_EQ(boxes_[1].barPosition, 100);
    EXPECT_TRUE(versionShown());
    EXPECT_TRUE(dlg->StartButton()->isEnabled());
    EXPECT_EQ(dlg->Progress()->value(), 0);
    EXPECT_FALSE(dlg->Worker()->m_bUpdating);
    EXPECT_EQ(reader.Flash(), image);

    dlg.reset();
    current_ = nullptr;
    EXPECT_EQ(g_pReaderDevice, nullptr);
}

// The whole interactive road against the in-process reader, with the real worker thread:
// version shown, START, OK, the bar, the success box, then the reader seen anew after it
// was unplugged and plugged in again.
TEST_F(DialogTest, UpdateFromTheDialogThenReplugShowsTheNewVersion) {
    platform::VirtualClock clock;
    testing_dialog::InProcessReader inProcess(clock);
    sim::SimulatedReader& reader = inProcess.reader;
    const std::vector<std::uint8_t>& image = inProcess.image;
    reader.SetLogLimit(64);  // the polls never stop

    auto dlg = std::make_unique<CVelquinDlg>();
    current_ = dlg.get();
    // Every change of the bar in order, from before the dialog is initialised. Setting it to the 0
    // it already has adds nothing.
    std::vector<int> bar;
    QObject::connect(dlg->Progress(), &QProgressBar::valueChanged,
                     [&bar](int value) { bar.push_back(value); });
    dlg->OnInitDialog();
    dlg->show();
    const auto versionShown = [&](const char* digits) {
        return dlg->VersionLabel()->text() ==
               QString("Current FW Version: %1\n New FW Version: 1148").arg(digits);
    };
    ASSERT_TRUE(ProcessEventsUntil([&] { return versionShown("1140"); }));

    answers_ = {IDOK, IDOK};
    dlg->StartButton()->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return boxes_.size() == 2; }));
    EXPECT_EQ(boxes_[1].text, "Update Success!\n");
    EXPECT_EQ(boxes_[1].barPosition, 100);
    // Needed for the indexing below, which looks at the last two entries separately from the rest.
    ASSERT_GE(bar.size(), 3u);
    EXPECT_GT(bar.front(), 20);
    // The last entry is the reset to 0 and is left out. A run such as 30, 60, 100, 0 passes: the
    // first three rise and the one before the last is 100.
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end() - 1));
    EXPECT_EQ(bar[bar.size() - 2], 100);
    EXPECT_EQ(bar.back(), 0) << "back to 0 after the box";
    EXPECT_TRUE(dlg->StartButton()->isEnabled());
    EXPECT_EQ(reader.Flash(), image);
    EXPECT_TRUE(versionShown("1140")) << "the old version stays until the reader is found anew";

    reader.Unplug();
    // Cleared after the unplugging, so that a call logged while the reader was still there cannot
    // satisfy the wait below.
    reader.ClearLog();
    // An enumeration that ended without a reader after the unplug: the worker is back to
    // looking for one.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        for (const auto& call : reader.Log()) {
            if (call.operation == sim::Operation::QDOpenUsbDisk && call.result == 0) {
                return true;
            }
        }
        return false;
    })) << "the worker noticed the reader is gone";
    // Plugged in only after the worker has missed the reader. If both happened between two polls,
    // the worker might never look for it anew and the old version would stay.
    reader.Plug();
    ASSERT_TRUE(ProcessEventsUntil([&] { return versionShown("1148"); }));

    // Ends the worker while the simulated reader and the clock, declared earlier, still exist.
    dlg.reset();
    current_ = nullptr;
    EXPECT_EQ(g_pReaderDevice, nullptr);
}

TEST(UpgradeDialogRunner, WithoutADisplaySaysSoAndReturnsMinusOne) {
    struct Saved {
        const char* name;
        // Empty when the variable was not set at all, which is restored differently from a
        // variable set to an empty text.
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        // The value is copied before unsetenv, since the pointer from getenv need not stay valid
        // once the environment changes.
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        unsetenv(name);
    }
    EXPECT_FALSE(DisplayAvailable());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EXPECT_FALSE(DisplayAvailable());
    testing::internal::CaptureStderr();
    char name[] = "velquin";
    char* argv[] = {name, nullptr};
    // Returns before an application object is made. That matters in this binary, where another
    // test may already have created the one that Qt allows.
    EXPECT_EQ(RunUpgradeDialog(1, argv), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no display"), std::string::npos);

    // A display that nothing serves is no display.
    setenv("DISPLAY", ":7391", 1);
    EXPECT_FALSE(DisplayAvailable());
    setenv("DISPLAY", "garbage", 1);
    EXPECT_FALSE(DisplayAvailable());
    unsetenv("DISPLAY");

    // A Wayland display counts once its compositor's socket accepts.
    unsetenv("QT_QPA_PLATFORM");
    const testing_files::TempDir runtime;
    const std::string socketPath = (runtime.Path() / "wayland-7").string();
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    // The name is resolved inside XDG_RUNTIME_DIR, so it points at the socket path made above,
    // where nothing exists yet.
    setenv("WAYLAND_DISPLAY", "wayland-7", 1);
    EXPECT_FALSE(DisplayAvailable());
    const int compositor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the structure was zeroed, so the path
    // always ends with a null byte.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(compositor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(DisplayAvailable()) << "bound, but nobody listens";
    // Listening is enough: the kernel completes a connection into the backlog, so the test needs
    // no thread that calls accept.
    ASSERT_EQ(::listen(compositor, 1), 0);
    EXPECT_TRUE(DisplayAvailable());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EXPECT_FALSE(DisplayAvailable()) << "a platform that needs X";
    // Qt accepts a list of platforms separated by semicolons; one that can be reached is enough,
    // even when the first cannot.
    setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
    EXPECT_TRUE(DisplayAvailable());
    ::close(compositor);
    unsetenv("WAYLAND_DISPLAY");
    // The offscreen platform draws without a display, so it counts as available with both display
    // variables unset.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_TRUE(DisplayAvailable());

    // The environment belongs to the whole process, so the tests that run later need their values
    // back, including the absence of a variable.
    for (const auto& s : saved) {
        if (s.value) {
            setenv(s.name, s.value->c_str(), 1);
        } else {
            unsetenv(s.name);
        }
    }
}

// The box of a start that cannot serve: the text (UTF-8) as an error under the tool's name,
// owned by no window.
TEST(FailureBox, ShowsTheTextAsAnErrorUnderTheToolsName) {
    // Provides the application object that ShowFailureBox then uses instead of making its own. It
    // also selects the offscreen platform if none is set; without a reachable display the function
    // would return before showing anything.
    TestApplication();
    struct Shown {
        QWidget* owner;
        QString text;
        QString caption;
        unsigned type;
    };
    std::vector<Shown> shown;
    SetMessageBoxFunction(
        [&](QWidget* owner, const QString& text, const QString& caption, unsigned type) {
            shown.push_back({owner, text, caption, type});
            return IDOK;
        });
    char name[] = "velquin";
    char* argv[] = {name, nullptr};
    // The literal is split after \xa9 because a hexadecimal escape takes every hex digit that
    // follows, and the a of the path would become part of it. The bytes C3 A9 are the UTF-8 form
    // of U+00E9.
    ShowFailureBox(1, argv,
                   "Cannot load the reader library /opt/l\xc3\xa9"
                   "a/libQdCRLib.so: No such file.");
    // Removed before the assertions, which may leave the test early: the function refers to the
    // local list and must not outlast it.
    SetMessageBoxFunction({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(shown[0].text,
              QString::fromUtf16(u"Cannot load the reader library /opt/l\u00e9a/libQdCRLib.so: "
                                 u"No such file."));
    // ShowFailureBox passes an empty caption, and the application's name takes its place.
    EXPECT_EQ(shown[0].caption, QString::fromStdString(platform::ApplicationName()));
    EXPECT_EQ(shown[0].type, MB_OK | MB_ICONERROR);
}

}  // namespace

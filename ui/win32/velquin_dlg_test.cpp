#include "ui/win32/velquin_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/executable_path.h"
#include "platform/termination_hold.h"
#include "platform/testing/console_child_win32.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "reader/dlthread.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/testing/gate_clock.h"
#include "sim/simulated_reader.h"
#include "ui/testing/dialog_result_cases.h"
#include "ui/testing/in_process_reader.h"
#include "ui/win32/message_box.h"
#include "ui/win32/resource.h"
#include "ui/win32/testing/hidden_desktop.h"
#include "ui/win32/testing/message_pump.h"

// Rectangles compared and printed by the tests (found by argument lookup: RECT is global).
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

using testing_win32::PumpMessagesUntil;
using testing_win32::PumpPendingMessages;

std::wstring TextOf(HWND window) {
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

// The texts of the shared tables are ASCII.
std::wstring Wide(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// A window's rectangle in the client coordinates of `parent`.
RECT RectIn(HWND window, HWND parent) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A template rectangle (left, top, width, height in dialog units) in pixels.
// The dialog manager converts position and size each on its own.
RECT DialogUnits(HWND dialog, int left, int top, int width, int height) {
    RECT units{left, top, width, height};
    ::MapDialogRect(dialog, &units);
    return RECT{units.left, units.top, units.left + units.right, units.top + units.bottom};
}

LOGFONTW LogFontOf(HFONT font) {
    LOGFONTW logFont{};
    ::GetObjectW(font, sizeof logFont, &logFont);
    return logFont;
}

// The work area of the screen a window is on (the primary one where it is on none).
RECT WorkAreaOf(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info);
    return info.rcWork;
}

// Where a window of `frame`'s size lies centred on `over` as the framework centres a dialog:
// the middles and the half sizes each rounded down.
POINT CentredOn(const RECT& frame, const RECT& over) {
    return POINT{(over.left + over.right) / 2 - (frame.right - frame.left) / 2,
                 (over.top + over.bottom) / 2 - (frame.bottom - frame.top) / 2};
}

int BarPosition(HWND progress) {
    return static_cast<int>(::SendMessageW(progress, PBM_GETPOS, 0, 0));
}

std::vector<unsigned> Codes(CDLThread* worker) {
    std::vector<unsigned> codes;
    for (const auto& message : worker->Queue().Pending()) {
        codes.push_back(message.message);
    }
    return codes;
}

// The dialog with a worker whose thread never runs: the test reads what the dialog posts
// to it and plays its part by hand.
class QuietWorkerDlg : public CVelquinDlg {
  public:
    int workersBegun = 0;

  protected:
    CDLThread* BeginWorker() override {
        ++workersBegun;
        auto* worker = new CDLThread;
        worker->m_pDlg = MessageTarget();
        return worker;
    }
};

struct Box {
    std::wstring text;
    std::wstring caption;
    UINT type;
    HWND owner;
    // What the dialog looked like while the box was open.
    bool startEnabled;
    int barPosition;
    std::size_t queuedForWorker;
};

class Win32DialogTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_win32::UseHiddenDesktop());
        // An update lock of this test's own, apart from the wine prefix's machine-wide one.
        testing_environment::Set("VELQUIN_LOCK_DIR", lockDir_.Path().string());
        SetMessageBoxFunction(
            [this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
                CVelquinDlg* dlg = current_;
                boxes_.push_back({text, caption, type, owner,
                                  dlg ? ::IsWindowEnabled(dlg->StartButton()) != FALSE : false,
                                  dlg ? BarPosition(dlg->Progress()) : -1,
                                  dlg && dlg->Worker() ? dlg->Worker()->Queue().Size() : 0});
                const int answer = answers_.empty() ? IDOK : answers_.front();
                if (!answers_.empty()) {
                    answers_.erase(answers_.begin());
                }
                return answer;
            });
    }
    void TearDown() override {
        SetMessageBoxFunction({});
        testing_environment::Unset("VELQUIN_LOCK_DIR");
    }

    std::unique_ptr<QuietWorkerDlg> OpenQuietDialog() {
        auto dlg = std::make_unique<QuietWorkerDlg>();
        current_ = dlg.get();
        EXPECT_NE(dlg->Create(), nullptr);
        return dlg;
    }

    // START pressed as the button does it: a click notification to the dialog.
    static void ClickStart(CVelquinDlg& dlg) { ::SendMessageW(dlg.StartButton(), BM_CLICK, 0, 0); }

    testing_files::TempDir lockDir_;
    CVelquinDlg* current_ = nullptr;
    std::vector<Box> boxes_;
    std::vector<int> answers_;
};

TEST_F(Win32DialogTest, OpensWithTheTemplateLayoutTextsFontsAndColours) {
    auto dlg = OpenQuietDialog();
    const HWND window = dlg->GetSafeHwnd();
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(TextOf(window), L"Gallowind FW Upgrade Tool ver.1148");
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client, DialogUnits(window, 0, 0, 187, 130));
    RECT frame{};
    ::GetWindowRect(window, &frame);
    // Centred on the work area, as the framework centres a modal dialog (the template keeps
    // its position 0,0).
    const RECT workArea = WorkAreaOf(window);
    EXPECT_EQ(frame.left, CentredOn(frame, workArea).x) << "work area " << workArea;
    EXPECT_EQ(frame.top, CentredOn(frame, workArea).y) << "work area " << workArea;
    const auto style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE));
    EXPECT_EQ(style & 0x90C800C8u, 0x90C800C8u);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u)
        << "close box only, fixed size";
    EXPECT_NE(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

    ASSERT_NE(dlg->Icon(), nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_BIG, 0)),
              dlg->Icon());
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0)),
              dlg->Icon());
    ICONINFO icon{};
    ASSERT_TRUE(::GetIconInfo(dlg->Icon(), &icon));
    BITMAP colour{};
    ::GetObjectW(icon.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, 32);
    EXPECT_EQ(colour.bmHeight, 32);
    ::DeleteObject(icon.hbmColor);
    ::DeleteObject(icon.hbmMask);

    const HWND start = dlg->StartButton();
    EXPECT_EQ(::GetDlgCtrlID(start), IDC_START);
    EXPECT_EQ(TextOf(start), L"START");
    EXPECT_EQ(RectIn(start, window), DialogUnits(window, 75, 105, 40, 20));
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(start, GWL_STYLE)) & 0x50010000u, 0x50010000u);
    EXPECT_TRUE(::IsWindowEnabled(start));
    EXPECT_EQ(::GetFocus(), start) << "the only tab stop";
    const LOGFONTW startFont =
        LogFontOf(reinterpret_cast<HFONT>(::SendMessageW(start, WM_GETFONT, 0, 0)));
    RECT startRect{};
    ::GetWindowRect(start, &startRect);
    EXPECT_EQ(startFont.lfWeight, 600);
    EXPECT_EQ(startFont.lfHeight, -((startRect.bottom - startRect.top) / 2));

    const HWND progress = dlg->Progress();
    ASSERT_EQ(progress, ::GetDlgItem(window, IDC_PROGRESS));
    EXPECT_EQ(::CompareStringOrdinal(ClassOf(progress).c_str(), -1, L"msctls_progress32", -1, TRUE),
              CSTR_EQUAL);
    EXPECT_EQ(RectIn(progress, window), DialogUnits(window, 7, 80, 173, 24));
    // The control takes the template's WS_BORDER over into a frame of its own.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(progress, GWL_STYLE)) & 0x50000000u, 0x50000000u);
    PBRANGE range{};
    ::SendMessageW(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(BarPosition(progress), 0);

    struct Expected {
        const CTbStatic* label;
        int id;
        RECT rect;
        LONG height;
        LONG weight;
        COLORREF colour;
        const wchar_t* assignedFace;
        const wchar_t* text;
    };
    const Expected labels[] = {
        {&dlg->TitleLabel(),
         kTitleLabelId,
         {0, 5, 270, 30},
         -17,
         600,
         0xAD5FAF,
         L"Arial",
         L"Kestavon Firmware Upgrade"},
        {&dlg->VersionLabel(),
         kVersionLabelId,
         {0, 40, 270, 75},
         0,
         400,
         0,
         L"Arial",
         L"Current FW Version: 0xffff\n New FW Version: 1148"},
        {&dlg->PromptLabel(),
         kPromptLabelId,
         {0, 90, 270, 120},
         0,
         400,
         0xC88D2B,
         L"Arial",
         L"Press \"START\" to upgrade FW"},
        {&dlg->NoticeLabel(),
         kNoticeLabelId,
         {0, 110, 270, 130},
         -10,
         400,
         0xC88D2B,
         L"",
         L"Please make sure there are no cards in your device"},
    };
    for (const auto& e : labels) {
        SCOPED_TRACE(e.id);
        const HWND label = e.label->GetSafeHwnd();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(::GetDlgItem(window, e.id), label);
        EXPECT_EQ(ClassOf(label), L"Static");
        EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(label, GWL_STYLE)), 0x50000001u);
        EXPECT_EQ(RectIn(label, window), e.rect) << "pixels, not dialog units";
        EXPECT_EQ(TextOf(label), e.text);

        ASSERT_NE(e.label->LabelFont(), nullptr);
        const LOGFONTW own = LogFontOf(e.label->LabelFont());
        EXPECT_EQ(own.lfHeight, e.height);
        EXPECT_EQ(own.lfWidth, 0);
        EXPECT_EQ(own.lfWeight, e.weight);
        EXPECT_STREQ(own.lfFaceName, L"");
        EXPECT_EQ(e.label->TextColor(), e.colour);

        const LOGFONTW assigned =
            LogFontOf(reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
        EXPECT_STREQ(assigned.lfFaceName, e.assignedFace);
        EXPECT_EQ(assigned.lfHeight, 0);
        EXPECT_EQ(assigned.lfWeight, 0);
    }

    // The system menu ends with a separator and the About entry.
    const HMENU menu = ::GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    const int items = ::GetMenuItemCount(menu);
    ASSERT_GE(items, 2);
    EXPECT_EQ(::GetMenuState(menu, items - 2, MF_BYPOSITION) & MF_SEPARATOR,
              static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(::GetMenuItemID(menu, items - 1), static_cast<UINT>(IDM_ABOUTBOX));
    wchar_t entry[64] = {};
    ::GetMenuStringW(menu, items - 1, entry, 64, MF_BYPOSITION);
    EXPECT_STREQ(entry, L"&About Tarnwick...");
}

TEST_F(Win32DialogTest, LabelsAnswerTheColourRequestWithTheirFontAndColours) {
    auto dlg = OpenQuietDialog();
    const HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    for (const CTbStatic* label :
         {&dlg->TitleLabel(), &dlg->VersionLabel(), &dlg->PromptLabel(), &dlg->NoticeLabel()}) {
        SCOPED_TRACE(::GetDlgCtrlID(label->GetSafeHwnd()));
        ::SetTextColor(dc, RGB(1, 2, 3));
        const auto brush = reinterpret_cast<HBRUSH>(
            ::SendMessageW(dlg->GetSafeHwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(label->GetSafeHwnd())));
        EXPECT_EQ(brush, ::GetSysColorBrush(COLOR_BTNFACE));
        EXPECT_EQ(::GetTextColor(dc), label->TextColor());
        EXPECT_EQ(::GetBkColor(dc), ::GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(::GetCurrentObject(dc, OBJ_FONT), label->LabelFont());
    }
    ::SelectObject(dc, ::GetStockObject(SYSTEM_FONT));
    // Any other static control of the dialog gets the default handling.
    EXPECT_EQ(dlg->OnCtlColorStatic(dc, dlg->StartButton()), nullptr);
    EXPECT_EQ(dlg->OnCtlColorStatic(dc, nullptr), nullptr);
    ::DeleteDC(dc);
}

TEST_F(Win32DialogTest, StartThenCancelPostsNothing) {
    auto dlg = OpenQuietDialog();
    answers_ = {IDCANCEL};
    ClickStart(*dlg);

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, L"Do you Want to Update?");
    EXPECT_EQ(boxes_[0].caption, L"Kestavon FW Upgrade");
    EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(boxes_[0].owner, dlg->GetSafeHwnd());
    EXPECT_TRUE(Codes(dlg->Worker()).empty());
    EXPECT_TRUE(::IsWindowEnabled(dlg->StartButton()));
    EXPECT_FALSE(dlg->Worker()->m_bUpdating);
    EXPECT_FALSE(dlg->Updating());
}

TEST_F(Win32DialogTest, StartThenOkDisablesStartSetsTheFlagAndAsksForTheUpdate) {
    auto dlg = OpenQuietDialog();
    answers_ = {IDOK};
    ClickStart(*dlg);

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(::IsWindowEnabled(dlg->StartButton()));
    EXPECT_TRUE(dlg->Worker()->m_bUpdating);
    ASSERT_EQ(dlg->Worker()->Queue().Size(), 1u);
    const auto request = dlg->Worker()->Queue().Pending().front();
    EXPECT_EQ(request.message, WM_DL_START_UPDATE);
    EXPECT_EQ(request.wParam, 0u);
    EXPECT_EQ(request.lParam, 0);

    // Held until the update's result; a version report does not end it.
    EXPECT_TRUE(dlg->Updating());
    dlg->MessageTarget()->PostMessage(WM_DL_RESULT, 2, 0x1140);
    PumpPendingMessages();
    EXPECT_TRUE(dlg->Updating());
    dlg->MessageTarget()->PostMessage(WM_DL_RESULT, 1, 0);
    PumpPendingMessages();
    EXPECT_FALSE(dlg->Updating());
    EXPECT_EQ(boxes_.size(), 2u) << "the success box";
}

TEST_F(Win32DialogTest, EscClosesTheDialogDuringAnUpdate) {
    auto dlg = OpenQuietDialog();
    const HWND window = dlg->GetSafeHwnd();
    ClickStart(*dlg);
    ASSERT_FALSE(::IsWindowEnabled(dlg->StartButton()));
    const HWND focus = ::GetFocus();
    ASSERT_NE(focus, nullptr) << "the disabled START took the focus with it";
    EXPECT_TRUE(focus == window || ::IsChild(window, focus));

    ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(PumpMessagesUntil([&] { return !::IsWindow(window); }, window));
    EXPECT_EQ(dlg->Worker(), nullptr);
    EXPECT_FALSE(dlg->Updating());
}

TEST_F(Win32DialogTest, IdleDialogLetsTheSessionEnd) {
    auto dlg = OpenQuietDialog();
    EXPECT_EQ(::SendMessageW(dlg->GetSafeHwnd(), WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_FALSE(platform::TerminationPending());
}

// The end of the session during an update: refused, noted, and carried out once the update
// has ended, without the result box. In a child process, since it ends the process.
TEST_F(Win32DialogTest, EndOfTheSessionDuringAnUpdateIsHeldUntilItHasEnded) {
    if (testing_process::InConsoleChild()) {
        auto dlg = OpenQuietDialog();
        const HWND window = dlg->GetSafeHwnd();
        ClickStart(*dlg);
        // The quiet worker runs no update; it holds and releases as the real one does.
        platform::HoldTermination();
        const LRESULT answer = ::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        const bool pendingDuring = platform::TerminationPending();
        platform::ReleaseTermination();
        dlg->MessageTarget()->PostMessage(WM_DL_RESULT, 1, 0);
        PumpPendingMessages();
        std::fprintf(stderr, "answer %d, pending %d, window %s, boxes %d\n",
                     static_cast<int>(answer), pendingDuring, ::IsWindow(window) ? "open" : "gone",
                     static_cast<int>(boxes_.size()));
        std::fflush(stderr);
        platform::EndIfTerminationPending();
        std::fprintf(stderr, "not ended\n");
        std::fflush(stderr);
        std::exit(0);
    }
    const testing_process::ProcessRun run = testing_process::RunCurrentTestInConsoleChild();
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << run.output;
    // The confirmation was the only box.
    EXPECT_NE(run.output.find("answer 0, pending 1, window gone, boxes 1"), std::string::npos)
        << run.output;
}

// The end of the session refused during an update, then called off (WM_ENDSESSION with
// FALSE: the user cancelled, or another program refused too): the dialog stays and shows
// the update's result box. In a child process, since a mistake would end the process.
TEST_F(Win32DialogTest, CancelledEndOfTheSessionKeepsTheDialogAndShowsTheResult) {
    if (testing_process::InConsoleChild()) {
        auto dlg = OpenQuietDialog();
        const HWND window = dlg->GetSafeHwnd();
        ClickStart(*dlg);
        platform::HoldTermination();  // as the worker does while the update runs
        const LRESULT answer = ::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        const bool pendingWhenRefused = platform::TerminationPending();
        ::SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        const bool pendingWhenCancelled = platform::TerminationPending();
        platform::ReleaseTermination();
        dlg->MessageTarget()->PostMessage(WM_DL_RESULT, 1, 0);
        PumpPendingMessages();
        std::fprintf(stderr, "answer %d, pending %d then %d, window %s, boxes %d, %s, start %s\n",
                     static_cast<int>(answer), pendingWhenRefused, pendingWhenCancelled,
                     ::IsWindow(window) ? "open" : "gone", static_cast<int>(boxes_.size()),
                     boxes_.back().text == L"Update Success!\n" ? "success" : "no success",
                     ::IsWindowEnabled(dlg->StartButton()) ? "enabled" : "disabled");
        std::fflush(stderr);
        platform::EndIfTerminationPending();
        std::fprintf(stderr, "not ended\n");
        std::fflush(stderr);
        std::exit(0);
    }
    const testing_process::ProcessRun run = testing_process::RunCurrentTestInConsoleChild();
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("answer 0, pending 1 then 0, window open, boxes 2, success, start "
                              "enabled"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("not ended"), std::string::npos) << run.output;
}

class Win32DialogResultTest : public Win32DialogTest,
                              public testing::WithParamInterface<ResultCase> {};

// An update's result comes after START; a version report while no update is asked for.
TEST_P(Win32DialogResultTest, HandlesTheResultThenResetsBarAndStart) {
    const ResultCase& c = GetParam();
    auto dlg = OpenQuietDialog();
    if (c.boxText != nullptr) {
        ClickStart(*dlg);  // confirmed: updating
        dlg->Worker()->Queue().TryGet();
    }
    boxes_.clear();
    dlg->MessageTarget()->PostMessage(WM_DL_PROGRESS, 50, 0);
    dlg->MessageTarget()->PostMessage(WM_DL_RESULT, c.wParam, c.lParam);
    PumpPendingMessages();

    EXPECT_FALSE(dlg->Worker()->m_bUpdating);
    if (c.boxText != nullptr) {
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, Wide(c.boxText));
        EXPECT_EQ(boxes_[0].caption, c.captioned ? std::wstring(L"Kestavon FW Upgrade")
                                                 : platform::ExecutablePath().stem().wstring());
        EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_OK));
        EXPECT_EQ(boxes_[0].owner, dlg->GetSafeHwnd());
        // Everything else waits until the box is closed.
        EXPECT_FALSE(boxes_[0].startEnabled);
        EXPECT_EQ(boxes_[0].barPosition, 50);
        EXPECT_EQ(boxes_[0].queuedForWorker, 0u);
    } else {
        EXPECT_TRUE(boxes_.empty());
    }
    EXPECT_EQ(Codes(dlg->Worker()), std::vector<unsigned>{c.answer});
    EXPECT_EQ(BarPosition(dlg->Progress()), 0);
    EXPECT_TRUE(::IsWindowEnabled(dlg->StartButton()));
    EXPECT_EQ(
        TextOf(dlg->VersionLabel().GetSafeHwnd()),
        Wide(c.versionText ? c.versionText : "Current FW Version: 0xffff\n New FW Version: 1148"));
}

INSTANTIATE_TEST_SUITE_P(Results, Win32DialogResultTest, testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32DialogTest, ProgressMessagesMoveTheBarInTheControlsRange) {
    auto dlg = OpenQuietDialog();
    std::thread poster([&dlg] {
        for (WPARAM position = 20; position <= 90; position += 10) {
            dlg->MessageTarget()->PostMessage(WM_DL_PROGRESS, position, 0);
        }
    });
    poster.join();
    PumpPendingMessages();
    EXPECT_EQ(BarPosition(dlg->Progress()), 90) << "the last one posted";

    dlg->MessageTarget()->PostMessage(WM_DL_SET_RANGE, 200, 0);
    dlg->MessageTarget()->PostMessage(WM_DL_PROGRESS, 150, 0);
    PumpPendingMessages();
    PBRANGE range{};
    ::SendMessageW(dlg->Progress(), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 200);
    EXPECT_EQ(BarPosition(dlg->Progress()), 150);
    dlg->Behaviour().OnProgressPos(500, 0);
    EXPECT_EQ(BarPosition(dlg->Progress()), 200) << "clamped to the range by the control";
}

// What the About box showed; filled by a timer that runs inside the box's modal loop.
struct AboutSeen {
    std::wstring title;
    RECT client{};
    RECT expectedClient{};
    std::vector<std::wstring> texts;
    std::vector<DWORD> styles;
    HICON icon = nullptr;
    RECT iconRect{};
    RECT expectedIconTopLeft{};
    RECT frame{};
    RECT ownerFrame{};
    bool closed = false;
};
AboutSeen* g_aboutSeen = nullptr;

void CALLBACK InspectAndCloseAbout(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND about = ::FindWindowW(L"#32770", L"About Tarnwick");
    if (about == nullptr || g_aboutSeen == nullptr) {
        return;
    }
    ::KillTimer(nullptr, timer);
    AboutSeen& seen = *g_aboutSeen;
    seen.title = TextOf(about);
    ::GetClientRect(about, &seen.client);
    seen.expectedClient = DialogUnits(about, 0, 0, 170, 62);
    seen.expectedIconTopLeft = DialogUnits(about, 14, 14, 21, 20);
    ::GetWindowRect(about, &seen.frame);
    ::GetWindowRect(::GetWindow(about, GW_OWNER), &seen.ownerFrame);
    HWND ok = nullptr;
    for (HWND child = ::GetWindow(about, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        const auto style = static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE));
        seen.styles.push_back(style);
        if ((style & SS_TYPEMASK) == SS_ICON && ClassOf(child) == L"Static") {
            seen.icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
            seen.iconRect = RectIn(child, about);
        } else {
            seen.texts.push_back(TextOf(child));
        }
        if (::GetDlgCtrlID(child) == IDOK) {
            ok = child;
        }
    }
    if (ok != nullptr) {
        ::SendMessageW(ok, BM_CLICK, 0, 0);
        seen.closed = true;
    }
}

TEST_F(Win32DialogTest, AboutEntryOfTheSystemMenuOpensTheAboutBox) {
    auto dlg = OpenQuietDialog();
    AboutSeen seen;
    g_aboutSeen = &seen;
    ::SetTimer(nullptr, 0, 10, &InspectAndCloseAbout);
    // The low four bits of a system command are the system's own.
    ::SendMessageW(dlg->GetSafeHwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3, 0);
    g_aboutSeen = nullptr;

    EXPECT_TRUE(seen.closed) << "OK ended the box";
    EXPECT_EQ(seen.title, L"About Tarnwick");
    EXPECT_EQ(seen.client, seen.expectedClient);
    EXPECT_EQ(seen.texts, (std::vector<std::wstring>{L"Tarnwick, Version 1.0",
                                                     L"Copyright (C) 2026 Tarnwick", L"OK"}));
    EXPECT_EQ(seen.styles,
              (std::vector<DWORD>{0x50000003u, 0x50020080u, 0x50020000u, 0x50030001u}));
    ASSERT_NE(seen.icon, nullptr) << "icon 128";
    EXPECT_EQ(seen.iconRect.left, seen.expectedIconTopLeft.left);
    EXPECT_EQ(seen.iconRect.top, seen.expectedIconTopLeft.top);
    EXPECT_TRUE(::IsWindowVisible(dlg->GetSafeHwnd()));
    // Centred over its owner, the dialog.
    RECT dialogFrame{};
    ::GetWindowRect(dlg->GetSafeHwnd(), &dialogFrame);
    EXPECT_EQ(seen.ownerFrame, dialogFrame);
    EXPECT_EQ(seen.frame.left, CentredOn(seen.frame, dialogFrame).x) << seen.frame;
    EXPECT_EQ(seen.frame.top, CentredOn(seen.frame, dialogFrame).y) << seen.frame;
}

TEST_F(Win32DialogTest, OtherSystemCommandsBehaveAsUsual) {
    auto dlg = OpenQuietDialog();
    const HWND window = dlg->GetSafeHwnd();
    EXPECT_TRUE(::IsWindow(window));
    ::SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpPendingMessages();
    EXPECT_FALSE(::IsWindow(window)) << "the close command ended the dialog";
    EXPECT_EQ(dlg->GetSafeHwnd(), nullptr);
    EXPECT_EQ(dlg->Worker(), nullptr) << "and its worker";
}

TEST_F(Win32DialogTest, SecondInitDialogStartsNoSecondWorkerAndAddsNothing) {
    auto dlg = OpenQuietDialog();
    const HWND window = dlg->GetSafeHwnd();
    CDLThread* first = dlg->Worker();
    const int menuItems = ::GetMenuItemCount(::GetSystemMenu(window, FALSE));
    ::SendMessageW(window, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(dlg.get()));

    EXPECT_EQ(dlg->workersBegun, 1);
    EXPECT_EQ(dlg->Worker(), first);
    int statics = 0;
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        statics += ClassOf(child) == L"Static";
    }
    EXPECT_EQ(statics, 4);
    EXPECT_EQ(::GetMenuItemCount(::GetSystemMenu(window, FALSE)), menuItems);
}

TEST_F(Win32DialogTest, ClosingDuringAnUpdateHidesAtOnceAndEndsAfterTheUpdate) {
    GateClock clock;
    testing_dialog::InProcessReader fixture(clock);
    auto dlg = std::make_unique<CVelquinDlg>();  // with its real worker thread
    current_ = dlg.get();
    ASSERT_NE(dlg->Create(), nullptr);
    const HWND window = dlg->GetSafeHwnd();
    ASSERT_TRUE(PumpMessagesUntil([&] {
        return TextOf(dlg->VersionLabel().GetSafeHwnd()).starts_with(L"Current FW Version: 1140");
    }));

    answers_ = {IDOK};
    ClickStart(*dlg);
    ASSERT_TRUE(clock.WaitEntered()) << "the update reached its first wait";

    // While this thread waits in the window's destruction for the worker, another one sees
    // the window hidden and only then lets the update go on.
    std::atomic<bool> hiddenDuringUpdate{false};
    std::thread watcher([&] {
        while (::IsWindowVisible(window) && !clock.IsOpen()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        hiddenDuringUpdate = !clock.IsOpen();
        clock.Open();
    });
    // The close box: the dialog manager turns it into a posted Cancel.
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpMessagesUntil([&] { return !::IsWindow(window); }));
    watcher.join();

    EXPECT_TRUE(hiddenDuringUpdate);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(dlg->Worker(), nullptr) << "the worker has ended";
    EXPECT_EQ(fixture.reader.Flash(), fixture.image) << "the update ran to its end";
    EXPECT_EQ(g_pReaderDevice, nullptr) << "the worker destroyed the device object";
    ASSERT_EQ(boxes_.size(), 1u) << "no result box after the window is gone";
    EXPECT_EQ(boxes_[0].text, L"Do you Want to Update?");
    dlg.reset();
    current_ = nullptr;
}

// A device library that, as some do, sends a message to a window of the process from the
// thread that calls it, and waits for the answer: here to the dialog, before each write to
// the flash. The wait is bounded only so that a dialog that never answers fails the test
// instead of hanging it; after the first unanswered message it sends no more.
struct SendingLibrary {
    using Write = LibraryOperation<decltype(&::QDWriteFlash)>;

    static inline ReaderLibrary inner;
    static inline std::atomic<HWND> window{nullptr};
    static inline std::atomic<int> answered{0};
    static inline std::atomic<int> answeredWhileClosing{0};
    static inline std::atomic<int> unanswered{0};

    static void SendToWindow() {
        const HWND target = window.load();
        if (unanswered != 0 || !::IsWindow(target)) {
            return;
        }
        const bool closing = !::IsWindowVisible(target);
        DWORD_PTR result = 0;
        if (::SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &result) == 0) {
            ++unanswered;
            return;
        }
        ++answered;
        answeredWhileClosing += closing ? 1 : 0;
    }

    template <Write ReaderLibrary::*Operation>
    static std::int32_t QDAPI SendThenWrite(QDHANDLE handle, std::uint32_t address,
                                            std::uint32_t count, const std::uint8_t* data,
                                            std::uint32_t dataSize) {
        SendToWindow();
        return (inner.*Operation)(handle, address, count, data, dataSize);
    }

    // Wraps the library in use; the messages go to `window` once it is set.
    static void Install() {
        inner = Library();
        window = nullptr;
        answered = answeredWhileClosing = unanswered = 0;
        ReaderLibrary sending = inner;
        sending.QDWriteFlash = &SendThenWrite<&ReaderLibrary::QDWriteFlash>;
        sending.QDWriteFlash2 = &SendThenWrite<&ReaderLibrary::QDWriteFlash2>;
        SetLibrary(sending);
    }
};

// Closed while such a library updates, the dialog keeps answering what the worker's thread
// sends it while it waits for the worker's end: the close completes and the update ends.
TEST_F(Win32DialogTest, ClosingDuringAnUpdateAnswersWhatTheLibrarySendsToTheDialog) {
    GateClock clock;
    testing_dialog::InProcessReader fixture(clock);
    SendingLibrary::Install();
    auto dlg = std::make_unique<CVelquinDlg>();  // with its real worker thread
    current_ = dlg.get();
    ASSERT_NE(dlg->Create(), nullptr);
    const HWND window = dlg->GetSafeHwnd();
    SendingLibrary::window = window;
    ASSERT_TRUE(PumpMessagesUntil([&] {
        return TextOf(dlg->VersionLabel().GetSafeHwnd()).starts_with(L"Current FW Version: 1140");
    }));

    answers_ = {IDOK};
    ClickStart(*dlg);
    ASSERT_TRUE(clock.WaitEntered()) << "the update reached its first wait";
    EXPECT_EQ(SendingLibrary::answered, 0) << "no flash written before the wait";

    // The writes, and with them the library's messages, begin once the window is hidden,
    // that is while this thread waits in the window's destruction for the worker.
    std::thread watcher([&] {
        while (::IsWindowVisible(window) && !clock.IsOpen()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        clock.Open();
    });
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpMessagesUntil([&] { return !::IsWindow(window); }));
    watcher.join();

    EXPECT_EQ(SendingLibrary::unanswered, 0) << "a message the library sent was never answered";
    EXPECT_GT(SendingLibrary::answeredWhileClosing, 0)
        << "the library sent to the dialog while it was being closed (" << SendingLibrary::answered
        << " answered in all)";
    EXPECT_EQ(dlg->Worker(), nullptr) << "the worker has ended";
    EXPECT_EQ(fixture.reader.Flash(), fixture.image) << "the update ran to its end";
    ASSERT_EQ(boxes_.size(), 1u) << "no result box after the window is gone";
    dlg.reset();
    current_ = nullptr;
}

// A reader found just as OK is pressed: its poll is held by the gate while START is
// confirmed, so its version report follows the update's request. The report changes the
// version line only; START stays disabled and the busy flag set until the update's own
// result, a second START asks for nothing, and the result box follows.
TEST_F(Win32DialogTest, VersionReportDuringAnUpdateLeavesStartDisabled) {
    GateClock clock;
    testing_dialog::InProcessReader fixture(clock);
    sim::Latency latency;
    latency.open = kPollInterval + std::chrono::milliseconds(50);  // held by the gate
    fixture.reader.SetLatency(latency);
    auto dlg = std::make_unique<CVelquinDlg>();  // with its real worker thread
    current_ = dlg.get();
    ASSERT_NE(dlg->Create(), nullptr);
    const HWND window = dlg->GetSafeHwnd();
    const auto versionShown = [&] {
        return TextOf(dlg->VersionLabel().GetSafeHwnd()) ==
               L"Current FW Version: 1140\n New FW Version: 1148";
    };
    ASSERT_TRUE(clock.WaitEntered()) << "the first poll has found the reader";
    answers_ = {IDOK, IDOK};
    ClickStart(*dlg);
    clock.Open();

    // The dialog's messages, each checked before it is handled once the report is in and
    // the update's result has not come yet.
    int checks = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (boxes_.size() < 2 && std::chrono::steady_clock::now() < limit) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.hwnd == window &&
                (message.message == WM_DL_PROGRESS || message.message == WM_DL_RESULT) &&
                versionShown() && boxes_.size() == 1) {
                ++checks;
                EXPECT_FALSE(::IsWindowEnabled(dlg->StartButton()));
                EXPECT_TRUE(dlg->Worker()->m_bUpdating);
                if (checks == 1) {
                    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(dlg->StartButton()));
                    EXPECT_EQ(boxes_.size(), 1u) << "no second confirmation";
                    for (const auto& queued : dlg->Worker()->Queue().Pending()) {
                        EXPECT_NE(queued.message, WM_DL_START_UPDATE) << "no second update";
                    }
                }
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_GE(checks, 1) << "the report came before the update's result";
    EXPECT_EQ(boxes_[1].text, L"Update Success!\n");
    EXPECT_FALSE(boxes_[1].startEnabled);
    EXPECT_EQ(boxes_[1].barPosition, 100);
    EXPECT_TRUE(versionShown());
    EXPECT_TRUE(::IsWindowEnabled(dlg->StartButton()));
    EXPECT_EQ(BarPosition(dlg->Progress()), 0);
    EXPECT_FALSE(dlg->Worker()->m_bUpdating);
    EXPECT_EQ(fixture.reader.Flash(), fixture.image);
    dlg.reset();
    current_ = nullptr;
}

// The bar positions the dialog sets, seen by a hook on this thread's window procedures.
std::vector<int>* g_barPositions = nullptr;
HWND g_progress = nullptr;

LRESULT CALLBACK RecordBarPositions(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && g_barPositions != nullptr && call->hwnd == g_progress &&
        call->message == PBM_SETPOS) {
        g_barPositions->push_back(static_cast<int>(call->wParam));
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// The whole interactive road against the in-process reader, with the real worker thread:
// version shown, START, OK, the bar, the success box, then the reader seen anew after it
// was unplugged and plugged in again.
TEST_F(Win32DialogTest, UpdateFromTheDialogThenReplugShowsTheNewVersion) {
    platform::VirtualClock clock;
    testing_dialog::InProcessReader fixture(clock);
    fixture.reader.SetLogLimit(64);  // the polls never stop
    auto dlg = std::make_unique<CVelquinDlg>();
    current_ = dlg.get();
    ASSERT_NE(dlg->Create(), nullptr);
    std::vector<int> bar;
    g_barPositions = &bar;
    g_progress = dlg->Progress();
    const HHOOK hook =
        ::SetWindowsHookExW(WH_CALLWNDPROC, &RecordBarPositions, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    const auto versionShown = [&](const wchar_t* digits) {
        return TextOf(dlg->VersionLabel().GetSafeHwnd()) ==
               std::wstring(L"Current FW Version: ") + digits + L"\n New FW Version: 1148";
    };
    ASSERT_TRUE(PumpMessagesUntil([&] { return versionShown(L"1140"); }));

    answers_ = {IDOK, IDOK};
    bar.clear();  // the version report reset the bar as well
    ClickStart(*dlg);
    ASSERT_TRUE(PumpMessagesUntil([&] { return boxes_.size() == 2; }));
    EXPECT_EQ(boxes_[1].text, L"Update Success!\n");
    EXPECT_EQ(boxes_[1].barPosition, 100);
    ASSERT_GE(bar.size(), 3u);
    EXPECT_GE(bar.front(), 20);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end() - 1));
    EXPECT_EQ(bar[bar.size() - 2], 100);
    EXPECT_EQ(bar.back(), 0) << "back to 0 after the box";
    EXPECT_TRUE(::IsWindowEnabled(dlg->StartButton()));
    EXPECT_EQ(fixture.reader.Flash(), fixture.image);
    EXPECT_TRUE(versionShown(L"1140")) << "the old version stays until the reader is found anew";

    fixture.reader.Unplug();
    fixture.reader.ClearLog();
    ASSERT_TRUE(PumpMessagesUntil([&] {
        for (const auto& call : fixture.reader.Log()) {
            if (call.operation == sim::Operation::QDOpenUsbDisk && call.result == 0) {
                return true;
            }
        }
        return false;
    })) << "the worker noticed the reader is gone";
    fixture.reader.Plug();
    ASSERT_TRUE(PumpMessagesUntil([&] { return versionShown(L"1148"); }));

    ::UnhookWindowsHookEx(hook);
    g_barPositions = nullptr;
    dlg.reset();
    current_ = nullptr;
    EXPECT_EQ(g_pReaderDevice, nullptr);
}

// Ends the running modal dialog with Esc, pressed on its focused control.
CVelquinDlg* g_escapeTarget = nullptr;

void CALLBACK PressEscape(HWND, UINT, UINT_PTR timer, DWORD) {
    if (g_escapeTarget == nullptr || g_escapeTarget->GetSafeHwnd() == nullptr) {
        return;
    }
    ::KillTimer(nullptr, timer);
    ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
}

TEST_F(Win32DialogTest, ModalRunEndsWithEscapeAndItsWorker) {
    platform::VirtualClock clock;
    testing_dialog::InProcessReader fixture(clock);
    fixture.reader.SetLogLimit(64);
    CVelquinDlg dlg;
    g_escapeTarget = &dlg;
    ::SetTimer(nullptr, 0, 10, &PressEscape);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    g_escapeTarget = nullptr;

    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    EXPECT_EQ(dlg.Worker(), nullptr);
    EXPECT_EQ(g_pReaderDevice, nullptr) << "the worker destroyed the device object";
}

}  // namespace

/*
 * Checks the label against real windows and GDI objects on a hidden desktop. Each test gets a
 * popup parent, a label with id 1002 and a memory device context; CtlColor is called on that
 * context directly, in place of the parent's reflection, and the font and colours are then read
 * back.
 */
#include "ui/win32/tb_static.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/win32/testing/hidden_desktop.h"

namespace {

class LabelTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_win32::UseHiddenDesktop());
        parent_ = ::CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200,
                                    nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        ASSERT_TRUE(label_.Create(L"text", WS_CHILD | WS_VISIBLE | SS_CENTER, RECT{0, 5, 270, 30},
                                  parent_, 1002));
        dc_ = ::CreateCompatibleDC(nullptr);
        ASSERT_NE(dc_, nullptr);
    }
    // The context is deleted first, so the label's font is no longer selected in it when label_
    // deletes that font after TearDown.
    void TearDown() override {
        ::DeleteDC(dc_);
        ::DestroyWindow(parent_);
    }

    // GetObjectW returns the number of bytes stored, so a full-size answer shows that the handle
    // names a live font.
    LOGFONTW LogFontOf(HFONT font) {
        LOGFONTW logFont{};
        EXPECT_EQ(::GetObjectW(font, sizeof logFont, &logFont), static_cast<int>(sizeof logFont));
        return logFont;
    }

    // Measures the font CtlColor leaves selected, which is the one the mapper realised and not
    // just the LOGFONT asked for.
    TEXTMETRICW MetricsAfterColourRequest() {
        label_.CtlColor(dc_, CTLCOLOR_STATIC);
        TEXTMETRICW metrics{};
        EXPECT_TRUE(::GetTextMetricsW(dc_, &metrics));
        return metrics;
    }

    HWND parent_ = nullptr;
    CTbStatic label_;
    HDC dc_ = nullptr;
};

TEST_F(LabelTest, IsAStaticChildAtItsRectangle) {
    const HWND window = label_.GetSafeHwnd();
    wchar_t className[32] = {};
    ::GetClassNameW(window, className, 32);
    EXPECT_STREQ(className, L"Static");
    EXPECT_EQ(::GetParent(window), parent_);
    EXPECT_EQ(::GetDlgCtrlID(window), 1002);
    // WS_CHILD 0x40000000, WS_VISIBLE 0x10000000 and SS_CENTER 1 add up to this value, so Create
    // adds no style of its own.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)), 0x50000001u);
    // GetWindowRect answers in screen coordinates; mapping both corners into the parent gives back
    // the rectangle passed to Create, 270 wide and 25 high.
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 5);
    EXPECT_EQ(rect.right, 270);
    EXPECT_EQ(rect.bottom, 30);

    EXPECT_FALSE(label_.Create(L"again", WS_CHILD, RECT{0, 0, 1, 1}, parent_, 1003))
        << "one window per label";
    EXPECT_EQ(label_.GetSafeHwnd(), window);
}

TEST_F(LabelTest, NeverColouredLabelDrawsBlackOnTheButtonFace) {
    const HBRUSH brush = label_.CtlColor(dc_, CTLCOLOR_STATIC);
    EXPECT_EQ(brush, ::GetSysColorBrush(COLOR_BTNFACE)) << "the system's own brush";
    EXPECT_EQ(::GetTextColor(dc_), RGB(0, 0, 0));
    EXPECT_EQ(::GetBkColor(dc_), ::GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(label_.TextColor(), 0u);
}

TEST_F(LabelTest, ColourGoesIntoTheDeviceContext) {
    label_.SetLabelColor(0xC88D2B);
    EXPECT_EQ(label_.TextColor(), 0xC88D2Bu);
    label_.CtlColor(dc_, CTLCOLOR_BTN);  // the code is not looked at
    // A COLORREF is laid out as 0x00BBGGRR: in 0xC88D2B blue is 0xC8 = 200, green 0x8D = 141 and
    // red 0x2B = 43.
    EXPECT_EQ(::GetTextColor(dc_), RGB(43, 141, 200));
    EXPECT_EQ(::GetBkColor(dc_), ::GetSysColor(COLOR_BTNFACE));
}

TEST_F(LabelTest, WithoutAFontOfItsOwnTheContextKeepsItsFont) {
    EXPECT_EQ(label_.LabelFont(), nullptr);
    // Comparing the handle before and after the call shows that no font was selected, not even an
    // equal one.
    const HGDIOBJ before = ::GetCurrentObject(dc_, OBJ_FONT);
    label_.CtlColor(dc_, CTLCOLOR_STATIC);
    EXPECT_EQ(::GetCurrentObject(dc_, OBJ_FONT), before);
}

TEST_F(LabelTest, OwnFontHasHeightWidthAndWeightAndNoFace) {
    label_.SetLabelFont(-17, 0, 600);
    ASSERT_NE(label_.LabelFont(), nullptr);
    const LOGFONTW logFont = LogFontOf(label_.LabelFont());
    EXPECT_EQ(logFont.lfHeight, -17);
    EXPECT_EQ(logFont.lfWidth, 0);
    EXPECT_EQ(logFont.lfWeight, 600);
    EXPECT_EQ(logFont.lfItalic, 0);
    EXPECT_EQ(logFont.lfCharSet, 0);
    EXPECT_STREQ(logFont.lfFaceName, L"") << "the font mapper picks the face";

    const TEXTMETRICW metrics = MetricsAfterColourRequest();
    EXPECT_EQ(::GetCurrentObject(dc_, OBJ_FONT), label_.LabelFont());
    // A negative lfHeight asks for character height, which is the cell height less the internal
    // leading, so -17 must measure 17 here.
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 17) << "character height";
    EXPECT_GE(metrics.tmWeight, 600) << "semi-bold, or the nearest heavier face";
    wchar_t face[LF_FACESIZE] = {};
    // The count includes the terminating null, so more than 1 means that the mapper chose a face
    // with a name.
    EXPECT_GT(::GetTextFaceW(dc_, LF_FACESIZE, face), 1);
}

TEST_F(LabelTest, HeightZeroGivesTheMappersDefaultHeight) {
    label_.SetLabelFont(0, 0, 400);
    const TEXTMETRICW own = MetricsAfterColourRequest();
    // An all-zero LOGFONT leaves the height to the mapper as well, so its measured height is the
    // reference for the label's.
    const LOGFONTW plain{};
    const HFONT reference = ::CreateFontIndirectW(&plain);
    ::SelectObject(dc_, reference);
    // Measured while the reference font is selected; the stock font then takes its place so that
    // the reference can be deleted.
    TEXTMETRICW expected{};
    ::GetTextMetricsW(dc_, &expected);
    ::SelectObject(dc_, ::GetStockObject(SYSTEM_FONT));
    ::DeleteObject(reference);
    EXPECT_GT(own.tmHeight, 0);
    EXPECT_EQ(own.tmHeight, expected.tmHeight);
    EXPECT_EQ(own.tmWeight, 400);
}

TEST_F(LabelTest, SecondFontReplacesTheFirstObject) {
    label_.SetLabelFont(-17, 0, 600);
    const HFONT first = label_.LabelFont();
    // CtlColor is not called on dc_ in this test, so the first font is not selected there when it
    // is replaced.
    label_.SetLabelFont(-10, 0, 400);
    const HFONT second = label_.LabelFont();
    ASSERT_NE(second, nullptr);
    // A handle that was given out again is no leak either: two live objects never share one.
    EXPECT_TRUE(second == first || ::GetObjectType(first) == 0) << "the first font is deleted";
    const LOGFONTW logFont = LogFontOf(second);
    EXPECT_EQ(logFont.lfHeight, -10);
    EXPECT_EQ(logFont.lfWeight, 400);
}

}  // namespace

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialog_loader.h"
#include "platform/executable_path.h"
#include "platform/trace.h"
#include "platform/wide_text_win32.h"
#include "ui/win32/message_box.h"

namespace {

// On Windows the warning of a dialog that could not be created is followed by the
// framework's hint about the controls a dialog may use.
TEST(DialogLoader, TracesTheDialogControlsHint) {
    std::vector<std::string> traced;
    platform::SetTraceSink(
        [&](std::string_view, int, std::string_view text) { traced.emplace_back(text); });
    TraceDialogControlsHint();
    platform::SetTraceSink({});
    EXPECT_EQ(traced, (std::vector<std::string>{
                          "Warning: if you are using MFC controls on the dialog, you cannot "
                          "#define _AFX_NO_MFC_CONTROLS_IN_DIALOGS.\n"}));
}

// A start that cannot serve is told in an error box owned by no window, under the tool's
// name, with the text (UTF-8) in full.
TEST(DialogLoader, ShowsAStartupFailureInAnErrorBox) {
    struct Shown {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT type;
    };
    std::vector<Shown> shown;
    SetMessageBoxFunction(
        [&](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
            shown.push_back({owner, text, caption, type});
            return IDOK;
        });
    ShowStartupFailure(0, nullptr,
                       "Cannot load the reader library C:\\L\xc3\xa9"  // é in UTF-8
                       "a\\QdCRLib.dll: The specified module could not be found.");
    SetMessageBoxFunction({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(shown[0].text,
              L"Cannot load the reader library C:\\L\u00e9a\\QdCRLib.dll: The "
              L"specified module could not be found.");
    EXPECT_EQ(shown[0].caption, platform::WideFromUtf8(platform::ApplicationName()));
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
}

}  // namespace

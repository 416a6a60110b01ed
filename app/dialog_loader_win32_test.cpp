#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialog_loader.h"
#include "platform/trace.h"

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

}  // namespace

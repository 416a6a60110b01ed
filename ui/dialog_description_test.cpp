/*
 * Checks the texts the description makes and holds the native dialog templates to its values.
 * ResourceScript reads the script into folded lines, Dialog cuts out one template's block, and
 * LineWith finds the line to compare. Expected text is built from the constants through Quoted and
 * Numbers, so the script is compared as text, down to the blank after a comma.
 */
#include "ui/dialog_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(DialogDescriptionTest, TextsNameTheShippedVersion) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // 0xab shows the padding to four digits. The two no-reader forms differ on purpose of the
    // test: 0xffff before the first look, ffff for a reported version.
    const Case cases[] = {
        {DialogCaption(), "Gallowind FW Upgrade Tool ver.1148"},
        {InitialVersionText(), "Current FW Version: 0xffff\n New FW Version: 1148"},
        {VersionText(0x1140), "Current FW Version: 1140\n New FW Version: 1148"},
        {VersionText(0xab), "Current FW Version: 00ab\n New FW Version: 1148"},
        {VersionText(0xffff), "Current FW Version: ffff\n New FW Version: 1148"},
        {StartAccessibleDescription(),
         "Asks for confirmation, then writes firmware version 1148 to the reader"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

// The resource script's lines, white space folded, each dialog's from its DIALOGEX line to
// its END.
class ResourceScript {
  public:
    ResourceScript() {
        // A file that cannot be opened gives no lines and no error here; the test's check that
        // Lines() is not empty catches it.
        std::ifstream file(VELQUIN_DIALOG_RC);
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream words(line);
            std::string word;
            std::string folded;
            while (words >> word) {
                // Indentation goes and runs of blanks shrink to one, inside quoted strings too. An
                // indented END thus becomes exactly "END", which Dialog compares with.
                folded += (folded.empty() ? "" : " ") + word;
            }
            lines_.push_back(folded);
        }
    }

    std::vector<std::string> Dialog(const std::string& name) const {
        std::vector<std::string> block;
        bool inside = false;
        for (const auto& line : lines_) {
            // Once set, inside stays true until END stops the loop. A name that opens no dialog
            // leaves the block empty, which the test asserts against.
            inside = inside || line.starts_with(name + " DIALOGEX ");
            if (inside) {
                block.push_back(line);
            }
            if (inside && line == "END") {
                break;
            }
        }
        return block;
    }

    const std::vector<std::string>& Lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

std::string Quoted(const char* text) {
    return "\"" + std::string(text) + "\"";
}

std::string Numbers(const TemplateRect& rect) {
    return std::to_string(rect.x) + ", " + std::to_string(rect.y) + ", " +
           std::to_string(rect.width) + ", " + std::to_string(rect.height);
}

// Whether `line` holds the rectangle's four numbers, and no longer ones.
bool HoldsRect(const std::string& line, const TemplateRect& rect) {
    // The leading comma and blank keep the first number whole: for 7, 80, 173, 24 a line with 17
    // as its x does not match, and the check after the last number turns away 240.
    const std::string numbers = ", " + Numbers(rect);
    const auto at = line.find(numbers);
    // When nothing was found this sum is meaningless, so the return tests at first and does not
    // index the line.
    const auto after = at + numbers.size();
    return at != std::string::npos && (after == line.size() || line[after] == ',');
}

// The first line of `lines` that holds `needle`; empty when none does.
std::string LineWith(const std::vector<std::string>& lines, const std::string& needle) {
    for (const auto& line : lines) {
        if (line.find(needle) != std::string::npos) {
            return line;
        }
    }
    return {};
}

TEST(DialogDescriptionTest, TheNativeTemplatesAgreeWithTheDescription) {
    const ResourceScript script;
    ASSERT_FALSE(script.Lines().empty()) << VELQUIN_DIALOG_RC;

    struct Dialog {
        const char* name;
        TemplateRect rect;
        const char* caption;
    };
    for (const Dialog& d : {Dialog{"IDD_UPGRADE_DIALOG", kDialogTemplateRect, kBoxCaption},
                            Dialog{"IDD_ABOUTBOX", kAboutTemplateRect, kAboutCaption}}) {
        SCOPED_TRACE(d.name);
        const auto block = script.Dialog(d.name);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block.front(), std::string(d.name) + " DIALOGEX " + Numbers(d.rect));
        EXPECT_EQ(LineWith(block, "CAPTION \""), "CAPTION " + Quoted(d.caption));
    }

    struct Control {
        const char* dialog;
        std::string needle;
        TemplateRect rect;
    };
    // The needles take in the comma after the text or identifier, so a longer identifier that
    // merely begins the same is not picked.
    const Control controls[] = {
        {"IDD_UPGRADE_DIALOG", Quoted(kStartText) + ", IDC_START,", kStartRect},
        {"IDD_UPGRADE_DIALOG", "IDC_PROGRESS,", kProgressRect},
        {"IDD_ABOUTBOX", "IDR_MAINFRAME,", kAboutIconRect},
        {"IDD_ABOUTBOX", Quoted(kAboutNameText) + ",", kAboutNameRect},
        {"IDD_ABOUTBOX", Quoted(kAboutNoticeText) + ",", kAboutNoticeRect},
        {"IDD_ABOUTBOX", Quoted(kAboutOkText) + ", IDOK,", kAboutOkRect},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.needle);
        const std::string line = LineWith(script.Dialog(c.dialog), c.needle);
        ASSERT_FALSE(line.empty());
        EXPECT_TRUE(HoldsRect(line, c.rect)) << line;
    }

    // Searched in the whole script, since this string is not looked for in a dialog's block; the
    // blank ends the name.
    EXPECT_EQ(LineWith(script.Lines(), "IDS_ABOUTBOX "), "IDS_ABOUTBOX " + Quoted(kAboutMenuText));
}

}  // namespace

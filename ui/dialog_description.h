#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/centre_window.h"

// What the upgrade dialog and its About box are, whichever toolkit shows them: captions,
// texts, rectangles, fonts and colours. Each face maps this onto its widgets; a text the
// dialog shows is written here and nowhere else. The native template (velquin_dialog.rc)
// cannot read C++, so a test holds it to these values.

// A rectangle of a dialog template, in dialog units.
struct TemplateRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A colour as the system writes one: 0x00BBGGRR.
using LabelColour = std::uint32_t;

// One of the coloured labels the dialog creates when it opens.
struct LabelDescription {
    int controlId;
    // In pixels of the dialog's client area, not in dialog units.
    ScreenRect rect;
    // Null for the version line, which is made (LabelText).
    const char* text;
    // The face the control is given; null: the system's default font.
    const char* face;
    // The label's own font (SetLabelFont): height, width and weight as in a LOGFONT.
    int fontHeight;
    int fontWidth;
    int fontWeight;
    LabelColour colour;
    // For screen readers.
    const char* accessibleDescription;
};

// The template's caption, which the dialog's boxes bear too.
inline constexpr const char* kBoxCaption = "Kestavon FW Upgrade";
inline constexpr TemplateRect kDialogTemplateRect{0, 0, 187, 130};
inline constexpr TemplateRect kStartRect{75, 105, 40, 20};
inline constexpr TemplateRect kProgressRect{7, 80, 173, 24};
inline constexpr const char* kStartText = "START";
inline constexpr const char* kProgressAccessibleName = "Update progress";
inline constexpr const char* kProgressAccessibleDescription =
    "How much of the firmware update is done";
inline constexpr const char* kAboutMenuText = "&About Tarnwick...";

inline constexpr int kTitleLabelId = 1002;
inline constexpr int kVersionLabelId = 1003;
inline constexpr int kPromptLabelId = 1004;
inline constexpr int kNoticeLabelId = 1005;

inline constexpr LabelColour kTitleColour = 0xAD5FAF;
inline constexpr LabelColour kPromptColour = 0xC88D2B;

// In the order they are created; the indices name them.
inline constexpr std::size_t kTitleLabel = 0;
inline constexpr std::size_t kVersionLabel = 1;
inline constexpr std::size_t kPromptLabel = 2;
inline constexpr std::size_t kNoticeLabel = 3;
inline constexpr std::array<LabelDescription, 4> kLabels{{
    {kTitleLabelId,
     {0, 5, 270, 30},
     "Kestavon Firmware Upgrade",
     "Arial",
     -17,
     0,
     600,
     kTitleColour,
     "Title"},
    {kVersionLabelId,
     {0, 40, 270, 75},
     nullptr,
     "Arial",
     0,
     0,
     400,
     0,
     "The firmware version of the attached reader (ffff: no reader) and the version this tool "
     "writes"},
    {kPromptLabelId,
     {0, 90, 270, 120},
     "Press \"START\" to upgrade FW",
     "Arial",
     0,
     0,
     400,
     kPromptColour,
     "How to start the update"},
    {kNoticeLabelId,
     {0, 110, 270, 130},
     "Please make sure there are no cards in your device",
     nullptr,
     -10,
     0,
     400,
     kPromptColour,
     "Before the update"},
}};

// The About box.
inline constexpr const char* kAboutCaption = "About Tarnwick";
inline constexpr TemplateRect kAboutTemplateRect{0, 0, 170, 62};
inline constexpr TemplateRect kAboutIconRect{14, 14, 21, 20};
inline constexpr const char* kAboutNameText = "Tarnwick, Version 1.0";
inline constexpr TemplateRect kAboutNameRect{42, 14, 114, 8};
inline constexpr const char* kAboutNoticeText = "Copyright (C) 2026 Tarnwick";
inline constexpr TemplateRect kAboutNoticeRect{42, 26, 114, 8};
inline constexpr const char* kAboutOkText = "OK";
inline constexpr TemplateRect kAboutOkRect{113, 41, 50, 14};

// The window's caption once it has opened, naming the version this tool writes.
std::string DialogCaption();
// The version line for the reader's version as reported (0xFFFF: no reader).
std::string VersionText(unsigned readerVersion);
// The version line before any reader has been looked for.
std::string InitialVersionText();
// The text a label shows when the dialog opens.
std::string LabelText(const LabelDescription& label);
// What START does, for screen readers.
std::string StartAccessibleDescription();

#include "ui/dialog_description.h"

#include <cstdio>

#include "firmware/image_generator.h"

namespace {

// `format` takes the version this tool writes as %04x: versions read as hexadecimal digits,
// 0x1148 is version "1148".
std::string WithShippedVersion(const char* format) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(firmware::kShippedVersion));
    return text;
}

std::string VersionLine(const std::string& current) {
    return "Current FW Version: " + current + WithShippedVersion("\n New FW Version: %04x");
}

}  // namespace

std::string DialogCaption() {
    return WithShippedVersion("Gallowind FW Upgrade Tool ver.%04x");
}

std::string VersionText(unsigned readerVersion) {
    char current[16];
    std::snprintf(current, sizeof current, "%04x", readerVersion);
    return VersionLine(current);
}

std::string InitialVersionText() {
    // Before the first look the line names no reader in C's way, unlike the worker's reports.
    return VersionLine("0xffff");
}

std::string LabelText(const LabelDescription& label) {
    return label.text != nullptr ? label.text : InitialVersionText();
}

std::string StartAccessibleDescription() {
    return WithShippedVersion(
        "Asks for confirmation, then writes firmware version %04x to the reader");
}

/*
 * Answers the image command from the already loaded setup.image alone, filling both the JSON
 * object and the plain text, between which PrintResult is told to choose by --json.
 */
#include "app/ctl/commands.h"

namespace ctl {

CommandResult RunImage(const Setup& setup) {
    CommandResult result;
    result.json = {{"format_version", kFormatVersion},
                   {"command", "image"},
                   {"image", ImageJson(setup.image)},
                   {"exit_code", kExitOk}};
    result.text = "version: " + VersionText(setup.image.version) +
                  "\nsize: " + std::to_string(setup.image.size) +
                  "\nsha256: " + setup.image.sha256 + "\n";
    return result;
}

}  // namespace ctl

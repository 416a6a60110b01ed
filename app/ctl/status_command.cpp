/*
 * Reports the reader, the firmware image and whether an update is needed, without changing the
 * reader. A library problem or a running update ends the look early, and the reader then stays at
 * its defaults, as if absent. The JSON is built with the same keys on each path, with a message
 * added when there is a problem.
 */
#include "app/ctl/commands.h"

#include "app/ctl/reader_state.h"
#include "platform/update_lock.h"

namespace ctl {
namespace {

std::string ReaderText(const ReaderState& reader) {
    if (!reader.present) {
        return "reader: none\n";
    }
    if (!reader.statusRead) {
        return "reader: present\nmode: unknown (its status cannot be read)\n";
    }
    // "0x", four hex digits and the terminator take 7 of the 8 bytes, since the ID has 16 bits.
    char productId[8];
    std::snprintf(productId, sizeof productId, "0x%04x", reader.productId);
    return std::string("reader: present\nmode: ") +
           (reader.romCode ? "ROM code (0000)" : "flash code") + "\nproduct ID: " + productId +
           "\nfirmware: " + VersionText(reader.version) +
           "\nscheme: " + std::to_string(static_cast<int>(reader.scheme)) + "\n";
}

}  // namespace

CommandResult RunStatus(const Setup& setup) {
    CommandResult result;
    ReaderState reader;
    std::string problem;
    if (!setup.libraryProblem.empty()) {
        result.exitCode = kExitLibrary;
        problem = setup.libraryProblem;
    } else {
        // As a poll of the dialog: the lock is held shared while the reader is looked at,
        // and a reader that another process is updating is left alone.
        platform::UpdateLock lock;
        // Only a running update stops the look; with any other result, even when the lock was not
        // taken, the reader is still read.
        if (lock.TryLock(platform::UpdateLock::Mode::kShared) ==
            platform::UpdateLock::Result::kUpdateRunning) {
            result.exitCode = kExitLocked;
            problem = "another process is updating a reader";
        } else {
            reader = LookAtReader();
            if (!reader.present) {
                // No message is set here: the text says "reader: none" and the exit code tells the
                // rest.
                result.exitCode = kExitNoReader;
            }
        }
    }
    // An unreadable status or ROM code asks for an update whatever the version. Otherwise only an
    // older version does: 0x0102 against an image of 0x0103 says yes, while an equal or newer one
    // says no.
    const bool updateNeeded = reader.present && (!reader.statusRead || reader.romCode ||
                                                 reader.version < setup.image.version);
    result.json = {{"format_version", kFormatVersion}, {"command", "status"},
                   {"reader", ReaderJson(reader)},     {"scheme", SchemeJson(reader)},
                   {"image", ImageJson(setup.image)},  {"update_needed", updateNeeded},
                   {"exit_code", result.exitCode}};
    if (!problem.empty()) {
        result.json["message"] = problem;
        result.text = problem + "\n";
    } else {
        result.text = ReaderText(reader);
    }
    result.text += "image: " + VersionText(setup.image.version) + " (" +
                   std::to_string(setup.image.size) + " bytes, SHA-256 " + setup.image.sha256 +
                   ")\n";
    // Left out without a reader, where a "no" would read as if its firmware were current.
    if (reader.present) {
        result.text += std::string("update needed: ") + (updateNeeded ? "yes" : "no") + "\n";
    }
    return result;
}

}  // namespace ctl

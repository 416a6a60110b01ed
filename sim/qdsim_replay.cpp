/*
 * Carries out the replay command in one of two ways: it puts a state into replay of a record, or
 * it compares two records without touching a state. RunReplay parses the arguments and picks the
 * way, and both load their files through LoadRecord, which bounds the size, reads the bytes and
 * parses them against the hash of the simulator's own image. Failures travel up as a message in an
 * error string and end in Fail, which prints it and yields exit code 2. The state's path is asked
 * for only once the record has been accepted, so a refused record leaves no state behind.
 */
#include "sim/qdsim_replay.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/file_read.h"
#include "platform/sha256.h"
#include "sim/number_text.h"
#include "sim/record.h"
#include "sim/state_file.h"
#include "sim/state_store.h"
#include "sim/text_excerpt.h"

namespace sim {
namespace {

// Returns the exit code so that callers can write return Fail(...). The value 2 has to stay apart
// from 1, which Check uses for records that differ.
int Fail(const std::string& message) {
    std::cerr << "qdsim: replay: " << message << '\n';
    return 2;
}

// Gives 64 lowercase hex digits, or an empty string when the digest cannot be computed; LoadRecord
// tests for that before it compares anything with the hash.
std::string ImageSha256() {
    const auto digest = platform::Sha256(RecordImage());
    std::string hex;
    if (!digest) {
        return hex;
    }
    for (const std::uint8_t byte : *digest) {
        // Two hex digits and the terminating null that snprintf writes.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

// The raw text is kept beside the parsed form because StartReplay takes both.
struct LoadedRecord {
    std::string text;
    Record record;
};

// The record at `name`, or nothing with the message why it is not one.
std::optional<LoadedRecord> LoadRecord(const std::string& name, std::string* error) {
    const std::filesystem::path path = store::PathFromUtf8(name);
    // With an error code, file_size does not throw. A failure here is passed over on purpose,
    // since the read below tells a missing file from one that cannot be read.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kLargestRecord) {
        *error =
            name + ": larger than a record can be (" + std::to_string(kLargestRecord) + " bytes)";
        return std::nullopt;
    }
    platform::FileBytes bytes;
    // The limit is given again because the size seen above may be out of date by now, and
    // file_size may have given none.
    const platform::FileReadResult read = platform::ReadRegularFile(name, kLargestRecord, bytes);
    if (read != platform::FileReadResult::kRead) {
        *error = name + (read == platform::FileReadResult::kMissing
                             ? ": no such file"
                             : ": cannot be read (not a regular file, or over 4 MiB)");
        return std::nullopt;
    }
    LoadedRecord loaded;
    loaded.text.assign(bytes.data.get(), bytes.size);
    const std::string image = ImageSha256();
    if (image.empty()) {
        *error = "the SHA-256 of the simulator's image cannot be computed here";
        return std::nullopt;
    }
    // ParseRecord gets the image's hash along with the text, so a record made for another image is
    // refused here, with the parser's reason put after the file's name.
    std::string message;
    auto record = ParseRecord(loaded.text, image, &message);
    if (!record) {
        *error = name + ": " + message;
        return std::nullopt;
    }
    loaded.record = std::move(*record);
    return loaded;
}

// Stops at the first difference and returns 1; agreement returns 0, and a record that does not
// load returns 2. The record made against the replay comes first, in the arguments as in the
// printed output.
int Check(const std::string& againstName, const std::string& originalName) {
    std::string error;
    const auto replayed = LoadRecord(againstName, &error);
    if (!replayed) {
        return Fail(error);
    }
    const auto original = LoadRecord(originalName, &error);
    if (!original) {
        return Fail(error);
    }
    const auto& a = replayed->record.calls;
    const auto& b = original->record.calls;
    // Runs to the longer length, so a record that merely stops early still differs. With 5 calls
    // against 6, the first five may match, and i = 5 is then reported as call 6.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // Both bounds are tested before SameCall, as one of the lists may already have ended.
        if (i < a.size() && i < b.size() && SameCall(a[i], b[i])) {
            continue;
        }
        auto side = [&](const std::string& name, const std::vector<RecordedCall>& calls) {
            return "  " + name + ": " +
                   (i < calls.size() ? DescribeAnswer(calls[i]) : "no call (the record has ended)");
        };
        std::cout << "the records differ at call " << i + 1 << ":\n"
                  << side(againstName, a) << '\n'
                  << side(originalName, b) << '\n';
        return 1;
    }
    // Reaching this point means that each index was present in both lists, so the lengths are
    // equal and one count serves for both.
    std::cout << "the records agree: " << a.size() << " calls\n";
    return 0;
}

}  // namespace

// The speed range and the exit codes are written out by hand here, while RunReplay checks against
// kFastestReplay, so a change to one needs the other changed too.
std::string ReplayHelp() {
    return "usage: qdsim replay [--speed N] RECORD\n"
           "       qdsim replay --check RECORD2 RECORD\n"
           "  Makes the reader answer the tool as the update record RECORD says: each call the\n"
           "  record holds, made with the same arguments, gets the recorded result and outputs\n"
           "  after the recorded time divided by N (1 to 1000000, default 1). A call that departs\n"
           "  from the record fails, and so does every later one; status names it. reset ends\n"
           "  the replay. A record of another image than the simulator's is refused.\n"
           "  --check compares RECORD2, made against the replay, with RECORD call by call\n"
           "  (operation, arguments, result, outputs; not times) and prints the first\n"
           "  difference (exit 1) or that they agree (exit 0).\n";
}

int RunReplay(const std::vector<std::string>& args,
              const std::function<std::filesystem::path(std::string*)>& statePath) {
    std::uint32_t speed = 1;
    std::optional<std::string> check;
    std::vector<std::string> records;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--speed" || arg == "--check") {
            if (i + 1 >= args.size()) {
                return Fail(arg + " needs a value");
            }
            // Taking the value here moves i past it, so a value that begins with a dash is not
            // mistaken for an option.
            const std::string& value = args[++i];
            if (arg == "--check") {
                check = value;
            } else if (!ParseDecimal(value, speed) || speed < 1 || speed > kFastestReplay) {
                return Fail("--speed takes 1 to 1000000, not " + Excerpt(value));
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Fail("unknown option " + Excerpt(arg));
        } else {
            // A lone "-" ends up here as well, as a record name, because an option needs at least
            // one character after the dash.
            records.push_back(arg);
        }
    }
    if (records.size() != 1) {
        return Fail(records.empty() ? "needs a RECORD (see qdsim replay --help)"
                                    : "unexpected argument " + Excerpt(records[1]));
    }
    // Comparing comes before the checks on the name and before statePath is called: it stores
    // nothing, so it needs neither a storable name nor a state.
    if (check) {
        return Check(*check, records[0]);
    }
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61, fall below
    // 0x20 and make an accented name look like control characters.
    const bool printable = std::none_of(records[0].begin(), records[0].end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (!printable || records[0].size() > 4096) {
        return Fail("a RECORD name of control characters or over 4096 bytes is not kept: " +
                    Excerpt(records[0]));
    }
    std::string error;
    auto loaded = LoadRecord(records[0], &error);
    if (!loaded) {
        return Fail(error);
    }
    const std::filesystem::path path = statePath(&error);
    if (path.empty()) {
        return Fail(error);
    }
    // Counted now because the next line moves the record out of loaded. The text is a separate
    // member and remains usable for StartReplay.
    const std::size_t calls = loaded->record.calls.size();
    auto record = std::make_shared<const Record>(std::move(loaded->record));
    if (!StartReplay(path, loaded->text, std::move(record), records[0], speed, &error)) {
        return Fail(error);
    }
    std::cout << "replaying " << records[0] << ": " << calls << " calls, speed " << speed << '\n';
    return 0;
}

}  // namespace sim

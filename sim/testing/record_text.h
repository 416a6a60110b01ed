/*
 * Builds a whole update record as text: a header, numbered calls and a result, each one JSON
 * object ended by "\n", so the pieces join by plain concatenation. By default the header carries
 * the hash of RecordImage(), computed when it is built, so the two agree. A test can vary one line
 * and keep the rest. The helpers check nothing: call numbers, handles and order are up to the
 * caller.
 */
#pragma once

// Small update records written line by line for the tests of the record reader and replay.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "sim/record.h"

namespace sim::testing {

// Each digest byte becomes two lowercase digits, so 0x0a gives "0a" and the 32 bytes give 64
// characters.
inline std::string ImageSha256() {
    std::string hex;
    // Held here: a range over the temporary's value would outlive the temporary.
    const platform::Sha256Digest digest = platform::Sha256(RecordImage()).value();
    for (const std::uint8_t byte : digest) {
        // Two digits and the null that snprintf adds.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

// The one hash goes into both the image and the library entry, so another value changes both.
inline std::string HeaderLine(const std::string& sha256 = ImageSha256()) {
    const nlohmann::json header = {
        {"type", "header"},
        {"format", "velquin-record"},
        {"format_version", 1},
        {"tool", "velquinctl"},
        {"tool_version", "1.4.0"},
        {"build", "2026-12-18 RelWithDebInfo"},
        {"image", {{"version", "1148"}, {"size", 131072}, {"sha256", sha256}}},
        {"library",
         {{"path", "libQdCRLib.so"}, {"size", 1}, {"sha256", sha256}, {"file_version", nullptr}}},
        {"os", "linux"},
        {"arch", "x86_64"},
        {"started", "2026-12-18T05:53:55Z"},
    };
    return header.dump() + "\n";
}

// The start time comes from `n` alone: call 2 starts at 2000 us even if call 1 took 20000.
inline std::string CallLine(int n, const std::string& op, const nlohmann::json& args,
                            std::int64_t result, std::int64_t tookUs,
                            const nlohmann::json& out = nullptr) {
    nlohmann::json call = {{"type", "call"}, {"n", n},           {"t_us", n * 1000}, {"op", op},
                           {"args", args},   {"result", result}, {"took_us", tookUs}};
    // A call without output has no "out" key at all, rather than a null one.
    if (!out.is_null()) {
        call["out"] = out;
    }
    return call.dump() + "\n";
}

// Only the outcome varies. The 6 calls match SmallUpdateCalls(), so a call added there changes the
// count here.
inline std::string ResultLine(const std::string& outcome = "updated") {
    return nlohmann::json{{"type", "result"},        {"outcome", outcome},
                          {"attempts", 1},           {"scheme", 2},
                          {"seconds", 1.5},          {"calls", 6},
                          {"from_version", "1140"},  {"to_version", "1148"},
                          {"reader_after", "flash"}, {"text", "result: updated"}}
               .dump() +
           "\n";
}

// The status block of a scheme-2 reader in ROM code, as hex.
inline const char* kRomStatusHex = "01000105000000000000000000000180";

// An update of one block, cut short: open, status, erase, write, read back with byte 17
// differing, close.
inline std::string SmallUpdateCalls() {
    // Handle 3 is the open call's result and the later calls pass it, so they must change
    // together.
    return CallLine(1, "QDOpenVktUsbStor", {{"index", 0}}, 3, 20000, {{"index", 0}}) +
           CallLine(2, "QDReadStatus", {{"handle", 3}, {"length", 16}}, 1, 2000,
                    {{"bytes", kRomStatusHex}}) +
           CallLine(3, "QDEraseFlash2", {{"handle", 3}, {"mode", 1}, {"reserved", 0}}, 1, 600000) +
           CallLine(4, "QDWriteFlash2",
                    {{"handle", 3}, {"address", 40960}, {"count", 4096}, {"dataSize", 4096}}, 1,
                    40000) +
           CallLine(5, "QDReadFlash2",
                    {{"handle", 3}, {"address", 40960}, {"count", 4096}, {"bufferSize", 4096}}, 1,
                    12000, {{"differs", {{17, "7e"}}}}) +
           CallLine(6, "QDClose", {{"handle", 3}}, 1, 2000);
}

inline std::string SmallUpdate() {
    return HeaderLine() + SmallUpdateCalls() + ResultLine();
}

}  // namespace sim::testing

#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/ctl/image_info.h"
#include "app/ctl/reader_state.h"

namespace ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNoReader = 2;
inline constexpr int kExitLocked = 3;
inline constexpr int kExitLibrary = 4;
inline constexpr int kExitRefusedOlder = 5;
inline constexpr int kExitUsage = 64;

inline constexpr int kFormatVersion = 1;

// What a command found or did: its JSON object (with "exit_code" last but one field set by
// Finish) and the same for a person, one or more lines.
struct CommandResult {
    nlohmann::ordered_json json;
    std::string text;
    int exitCode = kExitOk;
};

// {"version": "1148", "size": 131072, "sha256": "..."}
nlohmann::ordered_json ImageJson(const ImageInfo& image);
// {"present": true, "mode": "flash"|"rom"|"unknown", "product_id": "0x0120", "version":
// "1140"}, or {"present": false}.
nlohmann::ordered_json ReaderJson(const ReaderState& reader);
// 0, 1, 2, or null without a reader whose status could be read.
nlohmann::ordered_json SchemeJson(const ReaderState& reader);

// Prints the result on standard output: the JSON object, or the text.
void PrintResult(const CommandResult& result, bool json);

}  // namespace ctl

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "reader/update_course.h"

// The first and the last line of an update's record (docs/record-format.md), each with its
// line break.

// What ran the update and on what: this program, the image it writes (g_pImageData), the
// device library at `libraryPath`, the system, and the start in UTC.
std::string RecordHeaderLine(const std::string& tool, const std::filesystem::path& libraryPath);

std::string RecordResultLine(const UpdateCourse::Result& course,
                             std::optional<std::uint16_t> toVersion, std::chrono::microseconds took,
                             std::int64_t calls);

/*
 * Builds the record's opening and closing JSON lines by hand, each as one string that the helpers
 * append to. The header line gathers its facts at the moment of the call: it reads the image
 * globals, reads and digests the library file, and takes the system clock, so the globals must be
 * filled beforehand. The result line depends on its arguments alone. A value that cannot be had
 * becomes a bare null, so the set of keys stays the same.
 */
#include "reader/record_header.h"

#include <cstdio>
#include <span>
#include <vector>

#include "platform/file_read.h"
#include "platform/file_version.h"
#include "platform/sha256.h"
#include "platform/utc_time.h"
#include "reader/process_globals.h"
#include "reader/reader_identity.h"
#include "reader/record_lines.h"
#include "reader/tool_version.h"

namespace {

// A device library is far smaller: a bigger file is not read, and its size and digest are null.
constexpr std::size_t kMaxLibraryBytes = 64 * 1024 * 1024;

// Appends a whole JSON value either way: a quoted hex string, or an unquoted null when no digest
// could be made.
void AppendDigest(std::string& line, std::span<const std::uint8_t> bytes) {
    if (const auto digest = platform::Sha256(bytes)) {
        record_lines::AppendHex(line, digest->data(), digest->size());
    } else {
        line += "null";
    }
}

std::string VersionText(std::optional<std::uint16_t> version) {
    if (!version) {
        return "null";
    }
    // Two quotes, four hex digits and the terminator take 7 of the 8 bytes, and 16 bits never need
    // a fifth digit. Version 0x0102 gives "0102", with its leading zero kept.
    char text[8];
    std::snprintf(text, sizeof text, "\"%04x\"", *version);
    return text;
}

std::string PathText(const std::filesystem::path& path) {
    // u8string() gives UTF-8 on each platform, while string() on Windows would convert to the
    // narrow code page. Its characters are char8_t, hence the copy into a plain string.
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Appends the member without a leading comma, so the caller must have written one.
void AppendLibrary(std::string& line, const std::filesystem::path& path) {
    line += R"("library":{"path":)";
    record_lines::AppendString(line, PathText(path));
    platform::FileBytes bytes;
    if (platform::ReadRegularFile(PathText(path), kMaxLibraryBytes, bytes) !=
        platform::FileReadResult::kRead) {
        line += R"(,"size":null,"sha256":null)";
    } else {
        line += R"(,"size":)" + std::to_string(bytes.size) + R"(,"sha256":)";
        AppendDigest(line,
                     std::span<const std::uint8_t>(
                         reinterpret_cast<const std::uint8_t*>(bytes.data.get()), bytes.size));
    }
    // Looked up from the path, apart from the read above, so a version can appear even where size
    // and digest are null.
    line += R"(,"file_version":)";
    if (const auto version = platform::FileVersion(path)) {
        record_lines::AppendString(line, *version);
    } else {
        line += "null";
    }
    line += '}';
}

const char* Os() {
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
}

const char* Arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "x86";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

}  // namespace

std::string RecordHeaderLine(const std::string& tool, const std::filesystem::path& libraryPath) {
    std::string line = R"({"type":"header","format":"velquin-record","format_version":1,"tool":)";
    record_lines::AppendString(line, tool);
    line += R"(,"tool_version":)";
    record_lines::AppendString(line, kToolVersion);
    line += R"(,"build":)";
    record_lines::AppendString(line, kToolBuild);

    // A null image or a length of zero or less counts as 0 bytes. Without this check a negative
    // length would turn into a huge size, and the digest would run far past the image.
    const std::size_t imageSize = g_pImageData != nullptr && g_nImageLength > 0
                                      ? static_cast<std::size_t>(g_nImageLength)
                                      : 0;
    line += R"(,"image":{"version":)" + VersionText(ImageVersion(g_pImageData, g_nImageLength)) +
            R"(,"size":)" + std::to_string(imageSize) + R"(,"sha256":)";
    AppendDigest(line, std::span<const std::uint8_t>(g_pImageData, imageSize));
    line += "},";
    AppendLibrary(line, libraryPath);
    line += R"(,"os":")" + std::string(Os()) + R"(","arch":")" + Arch() + R"(","started":")" +
            platform::IsoUtcText(std::chrono::system_clock::now(), false) + "\"}\n";
    return line;
}

std::string RecordResultLine(const UpdateCourse::Result& course,
                             std::optional<std::uint16_t> toVersion, std::chrono::microseconds took,
                             std::int64_t calls) {
    char seconds[32];
    // Microseconds to seconds, rounded to three decimals: 1234567 becomes 1.235.
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(took.count()) / 1e6);
    std::string line = R"({"type":"result","outcome":")";
    line += course.updated ? "updated" : "failed";
    // `readerAfter` goes between quotes as it is, so it must hold nothing that JSON needs escaped;
    // the free text after it goes through AppendString.
    line += R"(","attempts":)" + std::to_string(course.attempts) + R"(,"scheme":)" +
            (course.scheme ? std::to_string(*course.scheme) : "null") + R"(,"seconds":)" + seconds +
            R"(,"calls":)" + std::to_string(calls) + R"(,"from_version":)" +
            VersionText(course.fromVersion) + R"(,"to_version":)" + VersionText(toVersion) +
            R"(,"reader_after":")" + course.readerAfter + R"(","text":)";
    record_lines::AppendString(line, course.text);
    line += "}\n";
    return line;
}

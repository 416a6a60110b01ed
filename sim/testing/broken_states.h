#pragma once

// Broken states of the simulated reader, for the tests of each face that reads one (the
// shared library, qdsim): every case breaks a fresh state in its own way and says which file
// the message names and what it says; a snapshot shows that nothing was changed.

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/temp_files.h"
#include "sim/state_file.h"

namespace sim::testing {

namespace fs = std::filesystem;

// What stands at one path, as far as a test can tell that it changed.
struct Entry {
    fs::file_type type = fs::file_type::not_found;
    std::uint64_t identity = 0;  // the inode, or the file index on Windows
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // the file system's clock
    std::string bytes;          // a regular file's bytes, up to 1 MiB
    std::string target;         // a link's target
    bool operator==(const Entry&) const = default;
};

// Which file stands at the path, not following a link.
inline std::uint64_t Identity(const fs::path& path) {
#ifdef _WIN32
    const HANDLE file = ::CreateFileW(
        path.wstring().c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file != INVALID_HANDLE_VALUE) {
        ::GetFileInformationByHandle(file, &info);
        ::CloseHandle(file);
    }
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
#endif
}

inline Entry Look(const fs::path& path) {
    Entry entry;
    std::error_code error;
    entry.type = fs::symlink_status(path, error).type();
    if (entry.type == fs::file_type::not_found || entry.type == fs::file_type::none) {
        return entry;
    }
    entry.identity = Identity(path);
    if (entry.type == fs::file_type::symlink) {
        entry.target = fs::read_symlink(path, error).string();
        return entry;
    }
    entry.modified = fs::last_write_time(path, error).time_since_epoch().count();
    if (entry.type == fs::file_type::regular) {
        entry.size = fs::file_size(path, error);
        if (entry.size <= (1 << 20)) {
            entry.bytes = testing_files::ReadFileBytes(path);
        }
    }
    return entry;
}

// The state's files: "" (the text), ".flash", ".calls", ".lock".
inline std::map<std::string, Entry> Snapshot(const fs::path& state) {
    std::map<std::string, Entry> files;
    for (const char* suffix : {"", ".flash", ".calls", ".lock"}) {
        files[suffix] = Look(state.string() + suffix);
    }
    return files;
}

inline bool MakeState(const fs::path& state, int scheme = 2) {
    SimulatedReader fresh;
    MakeFresh(fresh, scheme);
    std::string unreadable;
    std::string error;
    return ReplaceState(state, fresh, &unreadable, &error);
}

struct BrokenState {
    std::string name;
    std::function<void(const fs::path& state)> breakIt;
    std::string file;  // the file the message names: "" for the text, ".calls"
    std::string message;
};

#ifndef _WIN32
// Replaces the entry at `path` by a FIFO.
inline void Fifo(const fs::path& path) {
    fs::remove(path);
    ::mkfifo(path.c_str(), 0600);
}
#endif

// How the system says that a file is not there.
#ifdef _WIN32
inline constexpr const char* kNoSuchFile = "(error 2)";
#else
inline constexpr const char* kNoSuchFile = "No such file";
#endif

inline void SetLine(const fs::path& state, const std::string& key, const std::string& line) {
    std::string text = testing_files::ReadFileBytes(state);
    const std::size_t at = text.find("\n" + key + " ") + 1;
    text.replace(at, text.find('\n', at) - at, line);
    testing_files::WriteFileBytes(state, text);
}

// Sets the 32-bit field at `at` of the calls file's head.
inline void SetCallsHead(const fs::path& state, std::size_t at, std::uint32_t value) {
    const fs::path calls = state.string() + ".calls";
    std::string bytes = testing_files::ReadFileBytes(calls);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
    testing_files::WriteFileBytes(calls, bytes);
}

inline std::vector<BrokenState> BrokenStates() {
    auto text = [](std::string bytes) {
        return [bytes](const fs::path& state) { testing_files::WriteFileBytes(state, bytes); };
    };
    std::vector<BrokenState> cases = {
        {"empty", text(""), "", "is empty, not a simulated reader state"},
        {"another file", text("#!/bin/sh\n"), "", "not a simulated reader state"},
        {"an older state", text("qdsim-state 1\nplugged 1\nflash ffff\n"), "",
         "another qdsim version"},
        {"a directory",
         [](const fs::path& state) {
             fs::remove(state);
             fs::create_directory(state);
         },
         "", "is a directory, not a regular file"},
        {"200 MB", [](const fs::path& state) { fs::resize_file(state, 200'000'000); }, "",
         "is too large for a reader's state (200000000 bytes, at most 65536)"},
        {"a negative time",
         [](const fs::path& state) { SetLine(state, "away", "away 1 0 -5 0 flash"); }, "",
         "bad away: 'away 1 0 -5 0 flash'"},
        {"a long line",
         [](const fs::path& state) {
             SetLine(state, "plugged", "plugged " + std::string(60'000, 'x'));
         },
         "", "bad plugged: 'plugged xxxxxxxx"},
        {"the log-limit line of old",
         [](const fs::path& state) {
             testing_files::WriteFileBytes(state,
                                           testing_files::ReadFileBytes(state) + "log-limit -1\n");
         },
         "", "unknown key 'log-limit -1'"},
        {"a handle past the last",
         [](const fs::path& state) { SetCallsHead(state, 24, 0x7FFFFFFF); }, ".calls",
         "next handle 2147483647"},
        {"an unbounded ring", [](const fs::path& state) { SetCallsHead(state, 12, 0xFFFFFFFF); },
         ".calls", "a ring of 4294967295 calls (1 to 100000)"},
        {"no calls", [](const fs::path& state) { fs::remove(state.string() + ".calls"); }, ".calls",
         kNoSuchFile},
    };
#ifndef _WIN32
    // What only POSIX lets anyone put there (wine makes no link: see state_file_win32_test).
    cases.insert(
        cases.end(),
        {
            {"a FIFO", Fifo, "", "is a FIFO, not a regular file"},
            {"a link to /dev/zero",
             [](const fs::path& state) {
                 fs::remove(state);
                 fs::create_symlink("/dev/zero", state);
             },
             "", "is a symbolic link, not a regular file"},
            {"a link to a good state",
             [](const fs::path& state) {
                 const fs::path elsewhere = state.parent_path() / "elsewhere.state";
                 fs::rename(state, elsewhere);
                 fs::create_symlink(elsewhere, state);
             },
             "", "is a symbolic link, not a regular file"},
            {"a FIFO for the calls", [](const fs::path& state) { Fifo(state.string() + ".calls"); },
             ".calls", "is a FIFO, not a regular file"},
        });
#endif
    return cases;
}

}  // namespace sim::testing

#pragma once

// Broken states of the simulated reader, for the tests of each face that reads one (the
// shared library, qdsim): every case breaks a fresh state in its own way and says which file
// the message names and what it says; a snapshot shows that nothing was changed.

#include <sys/stat.h>
#include <unistd.h>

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
    mode_t type = 0;  // S_IFREG, S_IFLNK ... (0: nothing)
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::string bytes;          // a regular file's bytes, up to 1 MiB
    std::string target;         // a link's target
    bool operator==(const Entry&) const = default;
};

inline Entry Look(const fs::path& path) {
    Entry entry;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return entry;
    }
    entry.type = info.st_mode & S_IFMT;
    entry.inode = info.st_ino;
    entry.size = info.st_size;
    entry.modified = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode) && info.st_size <= (1 << 20)) {
        entry.bytes = testing_files::ReadFileBytes(path);
    }
    if (S_ISLNK(info.st_mode)) {
        entry.target = fs::read_symlink(path).string();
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

// Replaces the entry at `path` by a FIFO, a directory or a link.
inline void Fifo(const fs::path& path) {
    fs::remove(path);
    ::mkfifo(path.c_str(), 0600);
}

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
    return {
        {"empty", text(""), "", "is empty, not a simulated reader state"},
        {"another file", text("#!/bin/sh\n"), "", "not a simulated reader state"},
        {"an older state", text("qdsim-state 1\nplugged 1\nflash ffff\n"), "",
         "another qdsim version"},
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
        {"a FIFO for the calls", [](const fs::path& state) { Fifo(state.string() + ".calls"); },
         ".calls", "is a FIFO, not a regular file"},
        {"no calls", [](const fs::path& state) { fs::remove(state.string() + ".calls"); }, ".calls",
         "No such file"},
    };
}

}  // namespace sim::testing

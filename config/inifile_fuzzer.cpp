// Load and Save of arbitrary file contents. Beyond the sanitizers' checks: whatever was read,
// the saved file reads back to its end, and saving what that gives is stable from then on
// except for the two shapes the layout cannot keep (see the round-trip test); where the
// rewrite keeps every line of the file, the second round gives the same bytes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/inifile.h"
#include "config/rewrite_keeps_lines.h"

namespace {

const std::string kPrefix = "inifile-fuzz-";

// A memory file system where there is one: saving syncs the file, which costs a disk.
std::filesystem::path Scratch() {
    return std::filesystem::path(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
}

// libFuzzer may end the process without running exit handlers, so each run removes the
// folders of runs that are no longer alive, and keeps its files in a folder of its own.
void RemoveFoldersOfEndedRuns() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Scratch(), error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        RemoveFoldersOfEndedRuns();
        auto path = Scratch() / (kPrefix + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

const std::string& InputPath() {
    static const std::string path = (Folder() / "in.ini").string();
    return path;
}

const std::string& OutputPath() {
    static const std::string path = (Folder() / "out.ini").string();
    return path;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Load reports lines it stops at on standard output; that would drown the fuzzer's own.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(Folder(), error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteFile(InputPath(), data, size);
    CIniFile ini(InputPath());
    ini.Load();
    ini.SetFilePath(OutputPath());
    if (!ini.Save()) {
        std::abort();
    }
    std::string first = ini.Serialize();

    CIniFile again(OutputPath());
    again.Load();
    if (again.LastLoadStatus() != CIniFile::LoadStatus::kComplete) {
        std::abort();  // a saved file never stops the reading
    }
    std::string second = again.Serialize();
    if (second.size() > first.size()) {
        std::abort();  // a second round can only drop bytes
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\x1A'));
    if (ini.LastLoadStatus() == CIniFile::LoadStatus::kComplete &&
        RewriteKeepsEveryLine(text, first) && second != first) {
        std::abort();  // the rewrite that exit processing would make has lost something
    }
    return 0;
}

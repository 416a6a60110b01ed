#pragma once

// Runs qdsim of the build for the tests of the shared simulated reader, with a temporary
// state file of its own: through the shell on POSIX (Shell() runs any command line), as a
// child process on Windows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text_win32.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/temp_files.h"

namespace sim::testing {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

using testing_files::ReadFileBytes;

class StateDirectory {
  public:
    std::filesystem::path Directory() const { return directory_.Path(); }
    std::filesystem::path State() const { return Directory() / "reader.state"; }
    // Where the user's own states would go, for the tests that use no QDSIM_STATE.
    std::filesystem::path DefaultPlace() const { return Directory() / "default-place"; }

#ifdef _WIN32
    static std::string Quoted(const std::filesystem::path& path) {
        return "\"" + path.string() + "\"";
    }

    // qdsim.exe with this command line tail (no quoting added), QDSIM_STATE naming this state
    // (or, without `nameState`, as this process has it); its line ends as "\n".
    Outcome Qdsim(const std::string& arguments, bool nameState = true) const {
        const std::wstring program = std::filesystem::path(VELQUIN_BUILD_DIR "/qdsim.exe");
        std::wstring commandLine = L"\"" + program + L"\" " + platform::WideFromUtf8(arguments);
        const std::wstring before = Variable(L"QDSIM_STATE");
        if (nameState) {
            ::SetEnvironmentVariableW(L"QDSIM_STATE", State().wstring().c_str());
        }
        // Under wine a process now and then cannot be started for a moment while the suite
        // starts and ends many at once. Only a start that failed is tried again: a qdsim that
        // ran is never run twice, and the last failure's reason is what the test sees.
        Outcome outcome;
        for (int attempt = 1; !RunOnce(program, commandLine, outcome) && attempt < 3; ++attempt) {
            ::Sleep(200);
        }
        ::SetEnvironmentVariableW(L"QDSIM_STATE", before.empty() ? nullptr : before.c_str());
        return outcome;
    }

    // qdsim.exe with QDSIM_STATE set but empty, and the default place for a state
    // (%LOCALAPPDATA%) in DefaultPlace().
    Outcome QdsimWithEmptyStateVariable(const std::string& arguments) const {
        const std::wstring before = Variable(L"LOCALAPPDATA");
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", DefaultPlace().wstring().c_str());
        ::SetEnvironmentVariableW(L"QDSIM_STATE", L"");
        Outcome outcome = Qdsim(arguments, false);
        ::SetEnvironmentVariableW(L"QDSIM_STATE", nullptr);
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", before.empty() ? nullptr : before.c_str());
        return outcome;
    }
#else
    // `command` runs in the shell with QDSIM_STATE naming this state and VELQUIN_LOCK_DIR this
    // private directory, so a tool it starts never takes the machine's update lock.
    Outcome Shell(const std::string& command) const {
        const auto out = Directory() / "out.txt";
        const auto err = Directory() / "err.txt";
        const std::string line = "export QDSIM_STATE='" + State().string() +
                                 "' VELQUIN_LOCK_DIR='" + Directory().string() + "'; ( " + command +
                                 " ) >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(line.c_str());
        Outcome outcome;
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = ReadFileBytes(out);
        outcome.err = ReadFileBytes(err);
        return outcome;
    }
    // Ended after a minute: a qdsim that hangs exits with 124.
    Outcome Qdsim(const std::string& arguments) const {
        return Shell(std::string("timeout 60 '") + VELQUIN_BUILD_DIR + "/qdsim' " + arguments);
    }
    // qdsim with QDSIM_STATE set but empty, and the default place for a state
    // ($XDG_STATE_HOME) in DefaultPlace().
    Outcome QdsimWithEmptyStateVariable(const std::string& arguments) const {
        return Shell("QDSIM_STATE= XDG_STATE_HOME='" + DefaultPlace().string() + "' timeout 60 '" +
                     VELQUIN_BUILD_DIR + "/qdsim' " + arguments);
    }
    static std::string Quoted(const std::filesystem::path& path) {
        return "'" + path.string() + "'";
    }
#endif

  private:
#ifdef _WIN32
    static std::wstring Variable(const wchar_t* name) {
        wchar_t value[32768];
        const DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
        return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
    }

    // "\r\n", as the C runtime writes a line end to a file in text mode, as "\n".
    static std::string LineEnds(std::string text) {
        for (std::size_t at = text.find("\r\n"); at != std::string::npos;
             at = text.find("\r\n", at)) {
            text.erase(at, 1);
        }
        return text;
    }

    // One start of qdsim.exe, its output collected in this directory; false, with the reason in
    // `outcome.err`, if it could not be started.
    bool RunOnce(const std::wstring& program, std::wstring commandLine, Outcome& outcome) const {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        auto create = [&](const char* name) {
            return ::CreateFileW((Directory() / name).wstring().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        const HANDLE out = create("out.txt");
        const HANDLE err = create("err.txt");
        outcome = Outcome{};
        PROCESS_INFORMATION process{};
        if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
            outcome.err =
                "could not create the output files: error " + std::to_string(::GetLastError());
        } else {
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdOutput = out;
            startup.hStdError = err;
            if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process)) {
                outcome.err =
                    "could not start qdsim.exe: error " + std::to_string(::GetLastError());
            }
        }
        for (const HANDLE file : {out, err}) {
            if (file != INVALID_HANDLE_VALUE) {
                ::CloseHandle(file);
            }
        }
        if (process.hProcess == nullptr) {
            return false;
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        outcome.code = static_cast<int>(code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        outcome.out = LineEnds(ReadFileBytes(Directory() / "out.txt"));
        outcome.err = LineEnds(ReadFileBytes(Directory() / "err.txt"));
        return true;
    }
#endif

    testing_files::TempDir directory_;
};

}  // namespace sim::testing

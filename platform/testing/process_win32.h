#pragma once
// Windows tests: runs a program as a child process and collects what it wrote.

#include <windows.h>

#include <filesystem>
#include <string>

namespace testing_process {

struct ProcessRun {
    DWORD exitCode = static_cast<DWORD>(-1);
    std::string output;  // standard output and standard error
};

// Runs `program` with the command line tail as it stands (no quoting added) in `directory`,
// its standard output and error going to one pipe, and waits for its end. The output is read
// until the program has ended and the pipe holds no more, not until the pipe's end: a process
// the program started may keep the pipe open for long after (wine hands its desktop process,
// started by the first program that needs the desktop, that program's standard error).
inline ProcessRun RunProcess(const std::filesystem::path& program, const std::wstring& tail,
                             const std::filesystem::path& directory, DWORD creationFlags = 0) {
    ProcessRun run;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        return run;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::wstring commandLine = L"\"" + program.wstring() + L"\" " + tail;
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         creationFlags, nullptr, directory.wstring().c_str(), &startup, &process);
    ::CloseHandle(writeEnd);
    if (started) {
        char buffer[4096];
        for (bool ended = false; !ended;) {
            // Looks at the pipe at least every 10 ms, so that a full pipe never stops the
            // program.
            ended = ::WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
            DWORD available = 0;
            while (::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) &&
                   available > 0) {
                DWORD got = 0;
                if (!::ReadFile(readEnd, buffer,
                                available < sizeof buffer ? available : sizeof buffer, &got,
                                nullptr) ||
                    got == 0) {
                    break;
                }
                run.output.append(buffer, got);
            }
        }
        ::GetExitCodeProcess(process.hProcess, &run.exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(readEnd);
    return run;
}

// A program that says "held" on its standard output once it holds a lock, and keeps the lock
// until it is ended from outside; ended at the latest when this object goes.
class HolderProcess {
  public:
    // Starts the program with the command line tail and waits until it says "held" (or ends).
    HolderProcess(const std::filesystem::path& program, const std::wstring& tail) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
            return;
        }
        ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        std::wstring commandLine = L"\"" + program.wstring() + L"\" " + tail;
        if (::CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             0, nullptr, nullptr, &startup, &process_)) {
            ::CloseHandle(writeEnd);
            char said[4] = {};
            DWORD got = 0;
            holding_ = ::ReadFile(readEnd, said, sizeof said, &got, nullptr) &&
                       std::string(said, got) == "held";
        } else {
            ::CloseHandle(writeEnd);
        }
        ::CloseHandle(readEnd);
    }
    ~HolderProcess() { End(); }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    bool Holding() const { return holding_; }
    // Its process id, kept by the system for no other process while this object lives.
    DWORD Id() const { return process_.dwProcessId; }

    // Ends the process the hard way (nothing of it runs any more) and waits for its end.
    void End() {
        if (process_.hProcess != nullptr) {
            ::TerminateProcess(process_.hProcess, 9);
            ::WaitForSingleObject(process_.hProcess, INFINITE);
            ::CloseHandle(process_.hThread);
            ::CloseHandle(process_.hProcess);
            process_ = {};
        }
        holding_ = false;
    }

  private:
    PROCESS_INFORMATION process_{};
    bool holding_ = false;
};

}  // namespace testing_process

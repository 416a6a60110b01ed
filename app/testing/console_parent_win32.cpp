// console_parent.exe PROGRAM [COMMAND-LINE-TAIL]
// Starts a GUI program the way a console shell does and returns its exit code: the command
// line is the quoted program followed by the tail exactly as given, the child gets this
// process's standard handles, and it starts without a console of its own (Windows gives a
// GUI program none; wine would hand it ours), so that it must attach to ours.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        return 120;
    }
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    if (argc == 3) {
        commandLine += L" ";
        commandLine += argv[2];
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                          nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "console_parent: CreateProcessW failed with error %lu\n",
                     static_cast<unsigned long>(::GetLastError()));
        return 121;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 122;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}

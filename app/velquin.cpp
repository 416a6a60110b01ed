#include <clocale>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include "app/command_line.h"
#include "app/dialog_loader.h"
#include "app/general.h"
#include "app/velquin_app.h"
#include "platform/executable_path.h"
#include "platform/process_command_line.h"
#include "platform/trace.h"
#include "reader/embedded_image.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/traced_library.h"

bool g_bSilentMode = false;
int g_nRetCode = 0;

CVelquinApp theApp;

namespace {

// A line of standard error as a sentence of its own for a box.
std::string AsSentence(std::string line) {
    if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') {
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
    }
    return line + ".";
}

}  // namespace

std::wstring TrimWhiteSpace(std::wstring text) {
    const auto isSpace = [](wchar_t ch) { return std::iswspace(static_cast<wint_t>(ch)) != 0; };
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    return text.substr(begin, end - begin);
}

void CVelquinApp::SetArguments(int argc, char** argv, InteractiveFace face) {
    m_argc = argc;
    m_argv = argv;
    m_face = face;
    m_lpCmdLine = platform::CommandLineAfterProgramName(argc, argv);
}

bool CVelquinApp::InitInstance() {
    // Without the image nothing else starts.
    if (!CopyEmbeddedImage()) {
        return false;
    }

    const std::wstring commandLine = TrimWhiteSpace(m_lpCmdLine);

    // Only the dialog reaches the reader, so only this mode loads its library. A library that
    // cannot serve ends the tool before the dialog, as a missing DLL the system loads would:
    // standard error says why, and so does a box, for a person who started the tool from a
    // desktop and sees no standard error. Like that failed import, it comes before the
    // configuration, so that such a start touches no file.
    if (commandLine.empty()) {
        const LoadedReaderLibrary loaded =
            LoadReaderLibrary(platform::ExecutableDirectory() / kReaderLibraryFileName);
        if (loaded.problem) {
            const std::string problem = loaded.problem->Describe();
            std::fprintf(stderr, "%s: %s\n", platform::ApplicationName().c_str(), problem.c_str());
            m_face.showStartupFailure(m_argc, m_argv, AsSentence(problem));
            m_nDefaultExitCode = 1;
            return false;
        }
        SetLibrary(WithCallTrace(loaded.library));
    }

    LoadConfig();

    g_pReaderDevice = new CReaderDevice();

    if (!commandLine.empty()) {
        RunCommandLine(commandLine);
        return true;
    }

    if (m_face.runDialog(m_argc, m_argv) == -1) {
        VQ_TRACE("Warning: dialog creation failed, so application is terminating unexpectedly.\n");
        TraceDialogControlsHint();
        m_nDefaultExitCode = 1;
    }
    return false;
}

int CVelquinApp::ExitInstance() {
    ReleaseGlobals();
    const int defaultExitCode = m_nDefaultExitCode;
    if (g_bSilentMode) {
        wchar_t line[64];
        // "slience" is deliberate: the line is the tool's own, and is read as it stands.
        std::swprintf(line, sizeof(line) / sizeof(line[0]), L"slience ret code is %d\n",
                      g_nRetCode);
        ConsolePrint(line, false, kColorKeep);
        return g_nRetCode;
    }
    return defaultExitCode;
}

int VelquinMain(int argc, char** argv, InteractiveFace face) {
    // Only the character set matters: it converts the arguments and the log's text.
    std::setlocale(LC_CTYPE, "");
    theApp.SetArguments(argc, argv, face);
    // A false start-up skips the message loop; a true one finds no main window and ends it
    // at once. Exit processing follows either way.
    theApp.InitInstance();
    return theApp.ExitInstance();
}

#pragma once

#include <string>

#include "config/configini.h"

// TRUE once command-line mode runs; exit processing then prints and returns g_nRetCode.
extern bool g_bSilentMode;
// The exit code of command-line mode.
extern int g_nRetCode;

// What interactive mode shows.
struct InteractiveFace {
    // Runs the upgrade dialog modally (it sets and clears g_pMainDlg itself) and returns the
    // modal result, -1 when the dialog could not be created.
    int (*runDialog)(int argc, char** argv);
    // Tells the person, in an error box of its own, why the dialog cannot serve; returns
    // once the box is answered, or at once where no box can be shown.
    void (*showStartupFailure)(int argc, char** argv, const std::string& text);
};

// Removes the leading and trailing characters that iswspace classifies as white space.
std::wstring TrimWhiteSpace(std::wstring text);

// The application: start-up copies the firmware image and creates the shared objects,
// then the trimmed command line picks the run mode; exit processing tears it all down.
class CVelquinApp : public CConfigIni {
  public:
    CVelquinApp() = default;
    virtual ~CVelquinApp() = default;
    CVelquinApp(const CVelquinApp&) = delete;
    CVelquinApp& operator=(const CVelquinApp&) = delete;

    // The process's arguments and what runs the dialog.
    void SetArguments(int argc, char** argv, InteractiveFace face);

    // False when the image is missing or empty, and after interactive mode.
    virtual bool InitInstance();
    // Returns the process exit code.
    virtual int ExitInstance();

  private:
    int m_argc = 0;
    char** m_argv = nullptr;
    InteractiveFace m_face{};
    std::wstring m_lpCmdLine;
    // What the process returns when command-line mode did not run.
    int m_nDefaultExitCode = 0;
};

extern CVelquinApp theApp;

// Runs the application (start-up, then exit processing) and returns the process exit code.
int VelquinMain(int argc, char** argv, InteractiveFace face);

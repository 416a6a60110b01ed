#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ctl/commands.h"
#include "app/ctl/help.h"
#include "app/ctl/options.h"
#include "app/ctl/terminal.h"
#include "platform/executable_path.h"
#include "platform/file_size_limit.h"
#include "platform/termination_hold.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/tool_version.h"
#include "reader/traced_library.h"

namespace {

int Usage(const std::string& problem) {
    std::fprintf(stderr, "velquinctl: %s\nTry 'velquinctl --help' for more information.\n",
                 problem.c_str());
    return ctl::kExitUsage;
}

// The device library, loaded by the tool's rules: from the executable's own directory.
std::string LoadLibrary() {
    const LoadedReaderLibrary loaded =
        LoadReaderLibrary(platform::ExecutableDirectory() / kReaderLibraryFileName);
    if (loaded.problem) {
        return loaded.problem->Describe();
    }
    SetLibrary(WithCallTrace(loaded.library));
    return "";
}

int Run(const ctl::Options& options) {
    if (options.help) {
        std::fputs(ctl::HelpText(options.command), stdout);
        return ctl::kExitOk;
    }
    if (options.version) {
        std::printf("velquinctl %s\n", kToolVersion);
        return ctl::kExitOk;
    }
    // The terminal's character set, for the commands' output; help and version need none.
    std::setlocale(LC_CTYPE, "");
    // No one is there to answer: nothing starts without the answer given beforehand.
    if (options.command == ctl::Command::kUpdate && !options.yes &&
        !ctl::StandardInputIsTerminal()) {
        return Usage(
            "update: standard input is no terminal to ask on; give --yes to update "
            "without asking");
    }

    if (options.command == ctl::Command::kRecords) {
        const ctl::CommandResult result = ctl::RunRecords();
        ctl::PrintResult(result, options.json);
        return result.exitCode;
    }
    // The file is made before anything touches the reader: a name that cannot serve is a
    // mistake of the command line.
    ctl::RecordFile recordFile;
    if (options.recordFile) {
        std::string problem;
        if (!recordFile.Create(*options.recordFile, problem)) {
            return Usage("update: --record: " + problem);
        }
    }

    ctl::Setup setup;
    setup.recordFile = &recordFile;
    setup.image = ctl::LoadEmbeddedImage();
    if (!setup.image.present) {
        std::fputs("velquinctl: this program carries no firmware image\n", stderr);
        return ctl::kExitFailed;
    }
    ctl::CommandResult result;
    if (options.command == ctl::Command::kImage) {
        result = ctl::RunImage(setup);
    } else {
        setup.libraryProblem = LoadLibrary();
        g_pReaderDevice = new CReaderDevice();
        result = options.command == ctl::Command::kStatus ? ctl::RunStatus(setup)
                                                          : ctl::RunUpdate(options, setup);
        ReleaseReaderDevice();
    }
    ctl::PrintResult(result, options.json);
    delete[] g_pImageData;
    g_pImageData = nullptr;
    return result.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    platform::FailWritesPastTheFileSizeLimit();
    const ctl::ParsedOptions parsed =
        ctl::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    const int exitCode = parsed.error.empty() ? Run(parsed.options) : Usage(parsed.error);
    // A request to end the process that the update held back is carried out now, after the
    // result, as the dialog carries it out after its update.
    platform::EndIfTerminationPending();
    return exitCode;
}

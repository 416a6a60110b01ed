#include "app/command_line.h"

#include <algorithm>
#include <vector>

#include "app/general.h"
#include "app/velquin_app.h"
#include "app/write_log.h"
#include "platform/ascii_case.h"
#include "reader/reader_device.h"

namespace {

constexpr wchar_t kUsage[] =
    L"usage:\n"
    L"-w : Write the data in the binary file to FLASH.(Only exist one hub)\n"
    L"-checkflash : check flash,According to obtain the IC FW calculate ChenckSUM compare FW "
    L"binary file\n"
    L"-showver : Show Current Hub ver\n"
    L"-h                                   : Show help information.\n";

constexpr wchar_t kFindDeviceFail[] = L"Find Device Fail error code 2\n";
constexpr wchar_t kArgIsError[] = L"arg is error\n";

}  // namespace

std::unique_ptr<std::wstring[]> SplitString(std::wstring str, wchar_t chSep, int* pnCount) {
    // One pass over the text: a command line of megabytes splits in linear time.
    std::vector<std::wstring> tokens;
    std::size_t begin = 0;
    while (begin < str.size()) {
        const std::size_t end = std::min(str.find(chSep, begin), str.size());
        if (end > begin) {
            tokens.emplace_back(str, begin, end - begin);
        }
        begin = end + 1;
    }
    *pnCount = static_cast<int>(tokens.size());
    if (*pnCount < 1) {
        return nullptr;
    }
    auto array = std::make_unique<std::wstring[]>(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        array[i] = std::move(tokens[i]);
    }
    return array;
}

int RunCommandLine(std::wstring strCmdLine) {
    // Logged before the console is taken; never shown on it.
    WriteLog(L"Cmd Line :" + LoggableText(strCmdLine) + L"\n");

    g_bSilentMode = true;
    g_nRetCode = 0;

    // A process started from a terminal already shares it: standard output is the console.
    g_hConsoleOut = platform::StandardOutputHandle();

    // Start-up passes a trimmed line that is not empty, so there is a first argument; a
    // line without one reads as an unknown argument.
    int count = 0;
    const std::unique_ptr<std::wstring[]> arguments = SplitString(strCmdLine, L' ', &count);
    const std::wstring first = count > 0 ? arguments[0] : std::wstring();
    if (platform::EqualsIgnoringAsciiCase(first, L"-h")) {
        g_nRetCode = 0;
        ConsolePrint(kUsage, false, kColorBrightGreen);
    } else if (platform::EqualsIgnoringAsciiCase(first, L"-w")) {
        // No device is ever looked for in this mode.
        ConsolePrint(kFindDeviceFail, false, kColorBrightRed);
        WriteLog(kFindDeviceFail);
        g_nRetCode = 2;
    } else if (platform::EqualsIgnoringAsciiCase(first, L"-showver") ||
               platform::EqualsIgnoringAsciiCase(first, L"-checkflash")) {
        // Accepted; nothing to do.
    } else {
        ConsolePrint(kArgIsError, false, kColorBrightRed);
        WriteLog(kArgIsError);
    }

    // Exit processing then finds nothing left to release.
    ReleaseReaderDevice();
    return 0;
}

#include "config/configini.h"

#include <filesystem>
#include <new>
#include <optional>

#include "config/inifile.h"
#include "platform/directory_search.h"
#include "platform/executable_path.h"
#include "platform/file_attributes.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"

CIniFile* g_pIniFile = nullptr;

namespace {

// Whether exit processing may write the model back. Not when an existing file could not be
// read or its reading stopped early: the model then holds only part of it, and saving
// would replace the user's file with that part.
bool g_bSaveAtExit = false;

}  // namespace

void GetExeDir(std::string& dir) {
    const std::filesystem::path directory = platform::ExecutableDirectory();
    dir = directory.empty() ? std::string() : (directory / "").string();
}

void CConfigIni::LoadConfig() {
    if (g_pIniFile == nullptr) {
        g_pIniFile = new (std::nothrow) CIniFile(std::string());
        if (g_pIniFile == nullptr) {
            return;
        }
    }
    g_bSaveAtExit = false;
    std::string dir;
    GetExeDir(dir);
    if (dir.empty()) {
        return;  // the executable's directory is unknown; the current one is never used
    }
    std::string path = dir + "config.ini";
    if (!platform::EntryExists(path)) {
        // File names ignore letter case where the tool comes from: "CONFIG.INI" is
        // "config.ini" too. Either way, several candidates give the first in name order.
        std::optional<std::string> name = platform::FindFirstMatch(dir, "config.ini");
        if (!name) {
            name = platform::FindFirstMatch(dir, "*.ini");
        }
        if (name) {
            path = dir + *name;
        }
    }
    if (platform::IsReadOnly(path)) {
        platform::ClearReadOnly(path);
    }
    g_pIniFile->SetFilePath(path);
    g_pIniFile->Load();
    CIniFile::LoadStatus status = g_pIniFile->LastLoadStatus();
    g_bSaveAtExit =
        status == CIniFile::LoadStatus::kComplete || status == CIniFile::LoadStatus::kMissing;
}

void CConfigIni::ReleaseGlobals() {
    if (g_pIniFile == nullptr) {
        return;
    }
    if (g_bSaveAtExit) {
        // Never with less than the file held, nor over a change made while the tool ran.
        g_pIniFile->SaveKeepingTheFile();
    }
    delete g_pIniFile;
    g_pIniFile = nullptr;
    g_bSaveAtExit = false;

    ReleaseReaderDevice();

    delete[] g_pImageData;
    g_pImageData = nullptr;
    g_nImageLength = 0;
}

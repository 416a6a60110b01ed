#pragma once

#include <string>

class CIniFile;

// The one INI object; null before LoadConfig and after ReleaseGlobals.
extern CIniFile* g_pIniFile;

// The executable's own directory, with its trailing separator (a backslash on Windows);
// empty when it is unknown.
void GetExeDir(std::string& dir);

// Finds the tool's INI file beside the executable and loads it at start-up; saves it and
// frees the process-wide objects at exit.
class CConfigIni {
  public:
    static void LoadConfig();
    static void ReleaseGlobals();
};

// A library that imports its companion DLL, so that the system loads the companion with it.
extern "C" __declspec(dllimport) int CompanionValue();

extern "C" __declspec(dllexport) int ValueFromCompanion() {
    return CompanionValue();
}

// A DLL that a device library brings along and loads from its own folder. Built twice: the
// real one answers 1148, a decoy of the same name (COMPANION_VALUE 666) another value.
#ifndef COMPANION_VALUE
#define COMPANION_VALUE 1148
#endif

extern "C" __declspec(dllexport) int CompanionValue() {
    return COMPANION_VALUE;
}

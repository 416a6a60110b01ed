// state_lock_holder.exe STATE
// Takes the lock of the reader's state STATE as every visit does, says "held" on standard
// output and keeps the lock until the process is ended from outside; with anything else on
// its command line it ends at once. The other process of the state store's Windows tests.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/state_store.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 120;
    }
    const std::filesystem::path state = argv[1];
    std::string error;
    const auto directory = sim::store::Directory::Open(state.parent_path(), false, &error);
    const auto lock =
        directory ? directory->TakeLock(state.filename().string() + ".lock", &error) : std::nullopt;
    if (!lock) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 121;
    }
    std::fputs("held", stdout);
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}

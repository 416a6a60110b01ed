// lock_holder.exe named NAME | update exclusive|shared
// Takes the named lock or the update lock, says "held" on standard output and keeps the lock
// until the process is ended from outside; the other process of the lock tests.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/named_lock.h"
#include "platform/update_lock.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 120;
    }
    const std::string kind = argv[1];
    const std::string argument = argv[2];
    platform::NamedLock named(argument);
    platform::UpdateLock update;
    if (kind == "named") {
        if (!named.Lock()) {
            return 121;
        }
    } else if (kind == "update" && (argument == "exclusive" || argument == "shared")) {
        const auto mode = argument == "exclusive" ? platform::UpdateLock::Mode::kExclusive
                                                  : platform::UpdateLock::Mode::kShared;
        if (update.TryLock(mode) != platform::UpdateLock::Result::kTaken) {
            return 122;
        }
    } else {
        return 120;
    }
    std::fputs("held", stdout);
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}

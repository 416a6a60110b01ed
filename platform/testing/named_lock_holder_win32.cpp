// named_lock_holder.exe NAME: takes the named lock, says "held" on standard output and
// keeps the lock until the process is ended from outside.
#include <windows.h>

#include <cstdio>

#include "platform/named_lock.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 120;
    }
    platform::NamedLock lock(argv[1]);
    if (!lock.Lock()) {
        return 121;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}

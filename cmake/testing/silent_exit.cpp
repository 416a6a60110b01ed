// A Windows program that dies without a word, for wine_run_test.sh: it marks its start in the
// file named by its last argument and ends with status 3, writing nothing.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    std::FILE* mark = std::fopen(argv[argc - 1], "a");
    if (mark == nullptr) {
        return 2;
    }
    std::fputs("started\n", mark);
    std::fclose(mark);
    ExitProcess(3);
}

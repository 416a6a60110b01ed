// A reader library that ends the tool at start, as a crash or a sanitizer's report at
// start-up would: the tool loads it before its window opens, and on loading it marks the
// start in the file named by ABORTING_READER_MARK and aborts without a word. Only the
// end-to-end test of the harness uses it.
#include <cstdio>
#include <cstdlib>

namespace {

[[gnu::constructor]] void AbortOnLoad() {
    if (const char* path = std::getenv("ABORTING_READER_MARK")) {
        if (std::FILE* mark = std::fopen(path, "a")) {
            std::fputs("started\n", mark);
            std::fclose(mark);
        }
    }
    std::abort();
}

}  // namespace

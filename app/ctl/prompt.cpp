/*
 * Prints a question, flushes it so that it shows before the wait, and judges the one line read
 * back.
 */
#include "app/ctl/prompt.h"

#include <cctype>

namespace ctl {

bool AskYesNo(const std::string& question, std::FILE* out, std::FILE* in) {
    std::fprintf(out, "%s [y/N] ", question.c_str());
    std::fflush(out);
    std::string answer;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
        // Whitespace is dropped anywhere in the line, so " Y es" still counts as yes.
        if (c != '\r' && !std::isspace(c)) {
            answer += static_cast<char>(std::tolower(c));
        }
    }
    return answer == "y" || answer == "yes";
}

}  // namespace ctl

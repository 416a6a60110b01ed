#pragma once

#include <cstdio>
#include <string>

namespace ctl {

// Asks `question` followed by " [y/N] " on `out` and reads one line from `in`: true only
// for "y" or "yes" (any case). End of input answers no.
bool AskYesNo(const std::string& question, std::FILE* out, std::FILE* in);

}  // namespace ctl

#pragma once

#include <string_view>

// Whether writing `saved` (what Save writes for a model) over a file whose text reading gave
// `read` keeps every line of the file: both hold the same lines in the same order, once the
// layout that Save normalises is set aside. That layout is
//   - line ends: LF, CR LF, a CR that the reading drops before them, or none at the end;
//   - blank lines, which Save neither keeps nor needs, and the empty lines it adds itself;
//   - blanks (spaces, tabs) in front of a key header or a ";" comment, and after a header's
//     "]".
// Anything else the rewrite would change (text the model cannot hold, a line moved, a "#"
// written as ";", a "=" dropped, a header added) means it does not keep the file.
bool RewriteKeepsEveryLine(std::string_view read, std::string_view saved);

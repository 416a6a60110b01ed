#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

// Untrusted text as a message may quote it: in single quotes, at most `most` characters once
// backslashes, quotes and anything unprintable are escaped (\xNN), "..." after the quote
// when cut.
std::string Excerpt(std::string_view text, std::size_t most = 40);

}  // namespace sim

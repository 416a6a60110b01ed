#pragma once

// qdsim replay: puts the reader of a state into replay of an update record, or compares two
// records call by call.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sim {

std::string ReplayHelp();

// The exit code: 0 done (or the records agree), 1 the records differ, 2 bad input or a
// record refused. `statePath` names the state, or gives the message why there is none.
int RunReplay(const std::vector<std::string>& args,
              const std::function<std::filesystem::path(std::string*)>& statePath);

}  // namespace sim

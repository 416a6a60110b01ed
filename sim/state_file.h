#pragma once

// The simulated reader's state file, shared by every process that loads libQdCRLib.so and
// by qdsim: loaded, changed and saved under an exclusive lock, so that the reader persists
// like a device and several processes can act on it.

#include <filesystem>
#include <functional>
#include <string>

#include "sim/simulated_reader.h"

namespace sim {

// The call log the state file keeps (the latest calls).
inline constexpr std::size_t kStateLogLimit = 1000;

// QDSIM_STATE if set, else $XDG_STATE_HOME/velquin/qdsim.state, else
// ~/.local/state/velquin/qdsim.state.
std::filesystem::path StatePath();

// A state that does not exist yet: a plugged scheme-2 reader running flash code 0x1140,
// with a real reader's latency.
void MakeFresh(SimulatedReader& reader, int scheme = 2, std::uint16_t version = kFreshVersion);

// Locks the state (a ".lock" file beside it), loads it (fresh if missing), runs `change`,
// saves it (replacing the file whole) and unlocks. False, with a message, when the state
// cannot be read or written; the file is then left as it was.
bool WithState(const std::filesystem::path& path,
               const std::function<void(SimulatedReader&)>& change, std::string* error);

}  // namespace sim

#pragma once

// The simulated reader's state, shared by every process that loads libQdCRLib.so and by
// qdsim, in four files of one directory:
//   STATE        the state as text (everything but what follows), replaced in one step
//   STATE.flash  the 128 KiB flash, read only by calls that need it, programmed in place
//   STATE.calls  the call counters and the latest calls (calls_file.h), updated in place
//   STATE.lock   the lock every visit holds
// A visit locks, loads, runs its change and writes back only what changed, so a call that
// changes nothing but the handles and the log writes its log record and the counters beside
// it, and nothing else.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulated_reader.h"

namespace sim {

// The calls the state keeps (the latest ones).
inline constexpr std::uint32_t kStateLogLimit = 1000;
// The state's text is never longer (its faults are bounded, so it stays far below).
inline constexpr std::uint64_t kLargestStateText = 64 * 1024;

// QDSIM_STATE if set, else the user's default place for it (store::DefaultStatePath()).
// Empty, with a message, when QDSIM_STATE is set but empty (no place is guessed for it), when
// it names a bench of several readers, or when the user has no place of their own.
std::filesystem::path StatePath(std::string* error);

// Separates the states of a bench in QDSIM_STATE, as in PATH.
#ifdef _WIN32
inline constexpr char kStateListSeparator = ';';
#else
inline constexpr char kStateListSeparator = ':';
#endif

// The readers the library presents: each state that QDSIM_STATE names, in bus order, else
// the one of StatePath. Empty, with a message, when a name in the list is empty or there is
// no state at all.
std::vector<std::filesystem::path> StatePaths(std::string* error);

// Makes the reader a fresh one: plugged, of this scheme, running flash code of this version,
// with a real reader's latency, no faults, no handles, an empty log.
void MakeFresh(SimulatedReader& reader, int scheme = 2, std::uint16_t version = kFreshVersion);

// What a visit does when no state exists yet.
enum class IfMissing {
    kCreate,  // starts from a fresh reader (and makes the directory when it is missing)
    kFail,    // fails, and makes nothing at all
};

// Locks the state, loads it, runs `change`, writes back what changed and unlocks. False,
// with a message that names the file, when the state cannot be read or written; nothing is
// written then.
bool WithState(const std::filesystem::path& path,
               const std::function<void(SimulatedReader&)>& change, std::string* error,
               IfMissing ifMissing = IfMissing::kCreate);

// Replaces the state by `fresh` (its text, flash, handles and log), also one that cannot be
// read: `unreadable` then says what was wrong with it. `fresh` is another reader than the one
// it replaces: its serial number is the next after that one's (1 after a state that cannot
// be read or is missing). A symbolic link or a directory in the place of one of the files is
// refused.
bool ReplaceState(const std::filesystem::path& path, SimulatedReader& fresh,
                  std::string* unreadable, std::string* error);

// Puts the reader into replay of `record` (parsed from `recordText`, which the state keeps
// beside it in STATE.replay): from its first call on, the state answers as the record says.
bool StartReplay(const std::filesystem::path& path, const std::string& recordText,
                 std::shared_ptr<const Record> record, const std::string& recordName,
                 std::uint32_t speed, std::string* error);

struct StateLog {
    std::uint64_t logged = 0;  // calls logged since the log was last cleared
    std::vector<Call> calls;   // the latest of them, oldest first
};

// The latest `most` calls of the state's log (the fault text names only the faults' kinds).
// Neither makes a state where there is none.
std::optional<StateLog> ReadStateLog(const std::filesystem::path& path, std::size_t most,
                                     std::string* error);
bool ClearStateLog(const std::filesystem::path& path, std::string* error);

}  // namespace sim

/*
 * Keeps a simulated reader on disk between processes, as a text file with its flash, call log,
 * replay record and lock beside it. The functions that touch a state go through a StateVisit,
 * whose Begin has to succeed first, since it opens the directory and takes the lock the visit then
 * holds. WithState and StartReplay load the reader, change it and save what differs; if there is
 * no state yet they build a fresh reader and write it whole. The flash is fetched late, through a
 * callback into the visit, so the visit must outlive the reader. Both ways of saving write the
 * text last. StatePath and StatePaths find where the state lives.
 */
#include "sim/state_file.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "sim/calls_file.h"
#include "sim/state_store.h"

namespace sim {
namespace {

// Returns false so that a caller can report and leave in one statement. The error pointer may be
// null, and the message is then dropped.
bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

// The record a replaying state holds, parsed once per process for as long as its text stays
// the same: every call of a replay visits it.
std::shared_ptr<const Record> ParsedRecord(const std::string& text, std::string* error) {
    static std::mutex mutex;
    static std::string lastText;
    static std::shared_ptr<const Record> last;
    std::lock_guard lock(mutex);
    // Only the latest record is kept, and the whole text is compared. Visits still holding an
    // older record keep it alive through their shared pointer when another takes its place here.
    if (last && text == lastText) {
        return last;
    }
    // Its image was checked when the replay began.
    auto record = ParseRecord(text, {}, error);
    if (!record) {
        return nullptr;
    }
    lastText = text;
    last = std::make_shared<const Record>(std::move(*record));
    return last;
}

// One locked visit of the state's files.
class StateVisit {
  public:
    // Opens the directory and takes the lock. Without a state there, kFail makes nothing.
    bool Begin(const std::filesystem::path& path, IfMissing ifMissing, std::string* error) {
        path_ = path;
        name_ = path.filename().string();
        // A path that ends in a separator has an empty file name, and the companion files could
        // not be named after it.
        if (path.empty() || name_.empty()) {
            return Fail(error, "no place for the reader's state: set QDSIM_STATE");
        }
        const bool create = ifMissing == IfMissing::kCreate;
        const std::string none =
            "no reader state at " + path.string() + " (qdsim reset makes one there)";
        std::string message;
        directory_ = store::Directory::Open(path.parent_path(), create, &message);
        if (!directory_) {
            // When nothing may be created, a directory that does not open is reported as a missing
            // state, with the hint how to make one.
            return Fail(error, create ? message : none);
        }
        // Looked up before the lock is taken, so that a visit which may not create anything leaves
        // no lock file behind.
        if (!create && Missing()) {
            return Fail(error, none);
        }
        lock_ = directory_->TakeLock(name_ + ".lock", error);
        if (!lock_) {
            return false;
        }
        // Looks again under the lock, because another process could have removed the state while
        // this one was waiting.
        return create || !Missing() || Fail(error, none);
    }

    bool Missing() const { return directory_->Kind(name_) == store::EntryKind::kMissing; }
    // Why the flash could not be read, when a call needed it; empty otherwise.
    const std::string& FlashError() const { return flashError_; }

    // The text and the call counters; the flash only when a call needs it.
    // `missing` tells whether it failed because there is no state.
    bool Load(SimulatedReader& reader, std::string* error, bool* missing = nullptr) {
        auto file = directory_->OpenFile(name_, kLargestStateText, error, missing);
        if (!file) {
            return false;
        }
        // An empty file gets a message of its own before the text is handed to the parser.
        if (file->Size() == 0) {
            return Fail(error, path_.string() + " is empty, not a simulated reader state");
        }
        text_.assign(file->Size(), '\0');
        std::string message;
        if (!file->ReadAt(0, text_.data(), text_.size(), error)) {
            return false;
        }
        if (!reader.Restore(text_, &message)) {
            return Fail(error, path_.string() + ": " + message);
        }
        // This must follow Restore, because only the restored reader can say whether it is
        // replaying and needs its record.
        if (!LoadCallsHead(error) || !LoadReplay(reader, error)) {
            return false;
        }
        reader.SetCallCounters(head_.counters);
        // The log starts empty, so what it holds when the visit is saved are the calls of this
        // visit alone.
        reader.ClearLog();
        reader.SetLogLimit(0);
        // The callback can only return a bool, so the reason for a failure is kept in flashError_,
        // where Save and ReplaceState look for it.
        reader.SetFlashSource([this](std::size_t offset, std::uint8_t* bytes, std::size_t count) {
            return OpenFlash(&flashError_) && flash_->ReadAt(offset, bytes, count, &flashError_);
        });
        return true;
    }

    bool LoadReplay(SimulatedReader& reader, std::string* error) {
        if (!reader.ReplayNeedsRecord()) {
            return true;
        }
        const std::string name = path_.string() + ".replay";
        auto file = Open(name_ + ".replay", kLargestRecord, error);
        if (!file) {
            return false;
        }
        std::string text(file->Size(), '\0');
        std::string message;
        if (!file->ReadAt(0, text.data(), text.size(), error)) {
            return false;
        }
        const auto record = ParsedRecord(text, &message);
        if (!record) {
            return Fail(error, name + ": " + message);
        }
        // A refused record leaves the replay in place, so GetReplay still has a value and the
        // message can give both numbers of calls.
        if (!reader.SetReplayRecord(record)) {
            return Fail(error, name + " is not the record the state replays (" +
                                   std::to_string(record->calls.size()) + " calls, not " +
                                   std::to_string(reader.GetReplay()->total) + ")");
        }
        return true;
    }

    // Puts the record's text beside the state, before the text that names it.
    bool WriteReplay(const std::string& text, std::string* error) {
        // Clears away temporaries that an interrupted replacement may have left under this name.
        directory_->RemoveStaleTemporaries(name_ + ".replay");
        return directory_->Replace(name_ + ".replay", text, error);
    }

    bool LoadCallsHead(std::string* error) {
        calls_ = Open(name_ + ".calls", CallsFileSize(kMostLoggedCalls), error);
        if (!calls_ || !OnlyName(*calls_, ".calls", error)) {
            return false;
        }
        // The file may be shorter than the head, so no more than its size is read and the decoder
        // judges what came.
        std::string bytes(std::min<std::uint64_t>(calls_->Size(), kCallsHeadSize), '\0');
        std::string message;
        if (!calls_->ReadAt(0, bytes.data(), bytes.size(), error)) {
            return false;
        }
        if (!DecodeCallsHead(bytes, head_, &message)) {
            return Fail(error, path_.string() + ".calls: " + message);
        }
        // The size must fit the capacity exactly, because the offsets of the records are computed
        // from the capacity and would otherwise point outside the file.
        if (calls_->Size() != CallsFileSize(head_.capacity)) {
            return Fail(error, path_.string() + ".calls: " + std::to_string(calls_->Size()) +
                                   " bytes, but a ring of " + std::to_string(head_.capacity) +
                                   " calls takes " + std::to_string(CallsFileSize(head_.capacity)));
        }
        return true;
    }

    // Writes back what the visit changed: the flash bytes, the calls, then the text.
    bool Save(SimulatedReader& reader, std::string* error) {
        // After a failed read the reader has worked on erased bytes in place of the real flash.
        // Nothing is written then, so the files stay as they were.
        if (!flashError_.empty()) {
            return Fail(error, flashError_);
        }
        const FlashChange change = reader.TakeFlashChange();
        if (!change.Empty()) {
            const std::vector<std::uint8_t> bytes = reader.FlashPart(change.begin, change.end);
            if (!OpenFlash(error) ||
                !flash_->WriteAt(change.begin, bytes.data(), bytes.size(), error)) {
                return false;
            }
        }
        const std::vector<Call> calls = reader.Log();
        const CallCounters counters = reader.GetCallCounters();
        if (!calls.empty() || counters != head_.counters) {
            // Calls that later ones of the same visit would overwrite are skipped. With a ring of
            // 100 and 130 new calls, writing starts at call 30.
            const std::size_t first =
                calls.size() - std::min<std::size_t>(calls.size(), head_.capacity);
            for (std::size_t i = first; i < calls.size(); ++i) {
                const std::uint64_t index = head_.logged + i;
                const std::string record = EncodeCallRecord(calls[i], index);
                if (!calls_->WriteAt(RecordOffset(index), record.data(), record.size(), error)) {
                    return false;
                }
            }
            // The total counts the skipped calls too, so that indexes go on without a gap. The
            // head is written after the records, so it does not count a call whose record is not
            // there yet.
            head_.logged += calls.size();
            head_.counters = counters;
            if (!WriteHead(error)) {
                return false;
            }
        }
        const std::string text = reader.Serialize();
        // An unchanged text is left alone, which spares a visit that only made calls the
        // replacement of the file.
        return text == text_ || ReplaceText(text, error);
    }

    // Writes a whole new state: flash, calls (with the visit's calls), text.
    bool SaveWhole(const SimulatedReader& reader, std::string* error) {
        // Windows replaces no file that is open, not even in this process.
        calls_.reset();
        flash_.reset();
        directory_->RemoveStaleTemporaries(name_);
        const std::vector<std::uint8_t> flash = reader.Flash();
        CallsHead head;
        head.capacity = kStateLogLimit;
        head.counters = reader.GetCallCounters();
        std::string calls = EncodeCallsHead(head);
        // The ring is filled up to its full size at once, since loading demands exactly that size
        // even when few calls are stored.
        calls.resize(CallsFileSize(head.capacity), '\0');
        const std::vector<Call> log = reader.Log();
        for (std::size_t i = log.size() - std::min<std::size_t>(log.size(), head.capacity);
             i < log.size(); ++i) {
            calls.replace(RecordOffset(i, head.capacity), kCallRecordSize,
                          EncodeCallRecord(log[i], i));
        }
        head.logged = log.size();
        // The count is known only now, so the head is encoded again and laid over the first one.
        calls.replace(0, EncodeCallsHead(head).size(), EncodeCallsHead(head));
        // The chain stops at the first failure. The text comes last because its presence is what
        // makes a state exist, so a first save cut short does not pass for a state.
        return directory_->Replace(
                   name_ + ".flash",
                   std::string_view(reinterpret_cast<const char*>(flash.data()), flash.size()),
                   error) &&
               directory_->Replace(name_ + ".calls", calls, error) &&
               directory_->Replace(name_, reader.Serialize(), error);
    }

    // Refuses a link or a directory in the place of one of the state's files.
    bool Replaceable(std::string* error) const {
        for (const std::string& name : {name_, name_ + ".flash", name_ + ".calls"}) {
            const store::EntryKind kind = directory_->Kind(name);
            if (kind == store::EntryKind::kSymbolicLink || kind == store::EntryKind::kDirectory) {
                return Fail(error, directory_->PathOf(name).string() + " is " +
                                       std::string(store::EntryKindName(kind)) +
                                       "; it is not replaced (remove it first)");
            }
        }
        return true;
    }

    std::optional<StateLog> ReadLog(std::size_t most, std::string* error) {
        if (!LoadCallsHead(error)) {
            return std::nullopt;
        }
        StateLog log;
        log.logged = head_.logged;
        // The ring holds at most its capacity, whatever the total says. With 130 calls logged, a
        // capacity of 100 and 20 asked for, this gives 100 and the loop runs from 110 to 129,
        // oldest first.
        const std::uint64_t kept = std::min<std::uint64_t>(head_.logged, head_.capacity);
        for (std::uint64_t index = head_.logged - std::min<std::uint64_t>(kept, most);
             index < head_.logged; ++index) {
            std::string record(kCallRecordSize, '\0');
            Call call;
            std::string message;
            if (!calls_->ReadAt(RecordOffset(index), record.data(), record.size(), error)) {
                return std::nullopt;
            }
            if (!DecodeCallRecord(record, index, call, &message)) {
                Fail(error, path_.string() + ".calls: " + message);
                return std::nullopt;
            }
            log.calls.push_back(std::move(call));
        }
        return log;
    }

    bool ClearLog(std::string* error) {
        if (!LoadCallsHead(error)) {
            return false;
        }
        // Only the count goes back to 0. The old records stay in the file, unreachable until new
        // calls overwrite them, and the call counters in the head are kept.
        head_.logged = 0;
        return WriteHead(error);
    }

  private:
    std::optional<store::File> Open(const std::string& name, std::uint64_t largest,
                                    std::string* error) const {
        return directory_->OpenFile(name, largest, error);
    }

    // A file written in place has no other name, so no other file is written through it.
    bool OnlyName(const store::File& file, const char* suffix, std::string* error) const {
        return file.Links() == 1 ||
               Fail(error,
                    path_.string() + suffix + " has " + std::to_string(file.Links()) +
                        " names (hard links); a file written in place must have only its own");
    }

    bool OpenFlash(std::string* error) {
        // Opened once in a visit, whether a read or Save needs it first.
        if (flash_) {
            return true;
        }
        flash_ = Open(name_ + ".flash", kFlashSize, error);
        if (!flash_ || !OnlyName(*flash_, ".flash", error)) {
            // A file that was refused must not stay in flash_, or the next call would take it for
            // one already checked.
            flash_.reset();
            return false;
        }
        if (flash_->Size() != kFlashSize) {
            // Taken before the file is closed, since the message still needs it.
            const std::string size = std::to_string(flash_->Size());
            flash_.reset();
            return Fail(error, path_.string() + ".flash holds " + size + " bytes, not " +
                                   std::to_string(kFlashSize));
        }
        return true;
    }

    std::uint64_t RecordOffset(std::uint64_t index) const {
        return RecordOffset(index, head_.capacity);
    }
    static std::uint64_t RecordOffset(std::uint64_t index, std::uint32_t capacity) {
        // Old records are overwritten in turn: with a capacity of 100, call 230 takes slot 30,
        // where call 130 was. The capacity must not be 0.
        return kCallsHeadSize + index % capacity * kCallRecordSize;
    }

    bool WriteHead(std::string* error) {
        const std::string bytes = EncodeCallsHead(head_);
        return calls_->WriteAt(0, bytes.data(), bytes.size(), error);
    }

    bool ReplaceText(const std::string& text, std::string* error) {
        directory_->RemoveStaleTemporaries(name_);
        return directory_->Replace(name_, text, error);
    }

    std::filesystem::path path_;
    std::string name_;
    std::optional<store::Directory> directory_;
    // Declared after the directory and before the files: members are destroyed in reverse order,
    // so the files close first, then the lock goes, then the directory.
    std::optional<store::Lock> lock_;
    // The text as it was loaded, which Save compares with the new one.
    std::string text_;
    std::optional<store::File> calls_;
    std::optional<store::File> flash_;
    CallsHead head_;
    std::string flashError_;
};

}  // namespace

std::filesystem::path StatePath(std::string* error) {
    if (const std::optional<std::filesystem::path> state = store::StateVariable()) {
        // After the message an empty value passes the next test and is returned as it is, and an
        // empty path is how callers recognize failure.
        if (state->empty()) {
            Fail(error, "QDSIM_STATE is set but empty: name the state file, or unset it");
        }
        if (state->native().find(kStateListSeparator) != std::filesystem::path::string_type::npos) {
            Fail(error, "QDSIM_STATE names several readers: name one of them with --state");
            return {};
        }
        return *state;
    }
    std::filesystem::path path = store::DefaultStatePath();
    if (path.empty()) {
        Fail(error, "no place for the reader's state: set QDSIM_STATE");
    }
    return path;
}

std::vector<std::filesystem::path> StatePaths(std::string* error) {
    const std::optional<std::filesystem::path> state = store::StateVariable();
    // With no variable or a single name the work is left to StatePath, which also supplies the
    // default place.
    if (!state ||
        state->native().find(kStateListSeparator) == std::filesystem::path::string_type::npos) {
        std::filesystem::path path = StatePath(error);
        return path.empty() ? std::vector<std::filesystem::path>{}
                            : std::vector<std::filesystem::path>{path};
    }
    std::vector<std::filesystem::path> paths;
    const auto& list = state->native();
    // The loop runs while the position is at most the size, so that a separator at the very end is
    // seen as an empty last name. For "a", a separator and nothing more, the size is 2, and
    // position 2 finds an end of 2.
    for (std::size_t at = 0; at <= list.size();) {
        // A search that finds nothing gives the largest possible number, which the minimum turns
        // into the end of the list.
        const std::size_t end = std::min(list.find(kStateListSeparator, at), list.size());
        if (end == at) {
            Fail(error, "QDSIM_STATE names an empty state among several");
            return {};
        }
        paths.emplace_back(list.substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

void MakeFresh(SimulatedReader& reader, int scheme, std::uint16_t version) {
    SimulatedReader fresh(scheme, version);
    fresh.SetLatency(Latency::Realistic());
    std::string ignored;
    // The text does not carry the flash, so that is copied separately, and the counters and the
    // log are reset by hand.
    reader.Restore(fresh.Serialize(), &ignored);
    reader.SetFlash(fresh.Flash());
    reader.SetCallCounters({});
    reader.ClearLog();
}

bool WithState(const std::filesystem::path& path,
               const std::function<void(SimulatedReader&)>& change, std::string* error,
               IfMissing ifMissing) {
    // Declared before the reader, so that it is destroyed after it: the reader's flash source
    // points into the visit.
    StateVisit visit;
    if (!visit.Begin(path, ifMissing, error)) {
        return false;
    }
    SimulatedReader reader{SimulatedReader::ErasedFlash{}};
    bool missing = false;
    if (visit.Load(reader, error, &missing)) {
        change(reader);
        return visit.Save(reader, error);
    }
    // Only a state that is not there may be made anew. One that exists but cannot be read is left
    // untouched, with the error already set.
    if (!missing || ifMissing == IfMissing::kFail) {
        return false;
    }
    MakeFresh(reader);
    change(reader);
    return visit.SaveWhole(reader, error);
}

bool StartReplay(const std::filesystem::path& path, const std::string& recordText,
                 std::shared_ptr<const Record> record, const std::string& recordName,
                 std::uint32_t speed, std::string* error) {
    StateVisit visit;
    if (!visit.Begin(path, IfMissing::kCreate, error)) {
        return false;
    }
    SimulatedReader reader{SimulatedReader::ErasedFlash{}};
    bool missing = false;
    std::string unreadable;
    // The error goes to a string of its own, because a missing state is no failure here and the
    // caller should not see a message for it.
    const bool loaded = visit.Load(reader, &unreadable, &missing);
    if (!loaded && !missing) {
        return Fail(error, unreadable + " (qdsim reset replaces it)");
    }
    // Written before the state's own files, so that a failure here leaves the state without a
    // replay whose record is missing.
    if (!visit.WriteReplay(recordText, error)) {
        return false;
    }
    if (!loaded) {
        MakeFresh(reader);
    }
    reader.StartReplay(std::move(record), recordName, speed);
    // Saving only the differences relies on the head and files that Load opened, so a state that
    // was not loaded has to be written whole.
    return loaded ? visit.Save(reader, error) : visit.SaveWhole(reader, error);
}

bool ReplaceState(const std::filesystem::path& path, SimulatedReader& fresh,
                  std::string* unreadable, std::string* error) {
    StateVisit visit;
    if (!visit.Begin(path, IfMissing::kCreate, error) || !visit.Replaceable(error)) {
        return false;
    }
    unreadable->clear();
    fresh.SetSerial(1);
    if (!visit.Missing()) {
        SimulatedReader old{SimulatedReader::ErasedFlash{}};
        // A state that cannot be loaded does not stop the replacement. The reason is passed on in
        // unreadable, and the serial stays 1.
        if (visit.Load(old, unreadable)) {
            // The serial moves on with each replacement of a readable state and starts again from
            // 1 after the last one.
            fresh.SetSerial(old.Serial() == kLastSerial ? 1 : old.Serial() + 1);
            old.Flash();  // read, so that a damaged flash is reported too
            *unreadable = visit.FlashError();
        }
    }
    return visit.SaveWhole(fresh, error);
}

std::optional<StateLog> ReadStateLog(const std::filesystem::path& path, std::size_t most,
                                     std::string* error) {
    StateVisit visit;
    if (!visit.Begin(path, IfMissing::kFail, error)) {
        return std::nullopt;
    }
    // Only the calls file is read, so the log can be shown even if the state's text is damaged.
    return visit.ReadLog(most, error);
}

bool ClearStateLog(const std::filesystem::path& path, std::string* error) {
    StateVisit visit;
    // The order matters: the calls file may be touched only after Begin holds the lock.
    return visit.Begin(path, IfMissing::kFail, error) && visit.ClearLog(error);
}

}  // namespace sim

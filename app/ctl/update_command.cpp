#include <chrono>
#include <cstdio>

#include "app/ctl/commands.h"
#include "app/ctl/lock_wait.h"
#include "app/ctl/progress_bar.h"
#include "app/ctl/prompt.h"
#include "app/ctl/reader_state.h"
#include "app/ctl/session_block.h"
#include "app/ctl/step_watch.h"
#include "app/ctl/terminal.h"
#include "platform/clock.h"
#include "platform/termination_hold.h"
#include "platform/update_lock.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/reader_update.h"
#include "reader/saved_update_record.h"

namespace ctl {
namespace {

// The update's own account, filled as it goes.
struct Run {
    const char* outcome = "failed";
    bool changed = false;
    ReaderState before;
    ReaderState after;
    bool readerKnown = false;
    int attempts = 0;
    const char* failedStep = nullptr;
    std::string message;
    std::string recordText;  // the update's record; empty when the reader was not programmed
    std::string recordPath;  // where it was saved; empty when it was not
};

// What to do after a failure, from the reader's state afterwards.
std::string NextStep(const ReaderState& after) {
    if (!after.present) {
        return "the reader is gone: plug it in again, then run the update again";
    }
    if (!after.statusRead) {
        return "the reader's status cannot be read: unplug it, plug it in again and run the "
               "update again";
    }
    if (after.romCode) {
        return "the reader is in ROM code (0000): run the update again";
    }
    return "the reader still runs its firmware " + VersionText(after.version) +
           ": run the update again";
}

std::string Plural(int count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Programs the reader: the lock is held, the person has agreed. Holds back requests to end the
// process while the reader is programmed, as the dialog's worker does. The bar goes to a
// terminal only, and never into JSON output.
void Program(Run& run, const ImageInfo& image, bool json) {
    const bool showProgress = !json && StandardOutputIsTerminal();
    ProgressBar bar(stdout);
    const ReaderLibrary unwatched = Library();
    WatchUpdateSteps([&](UpdateStep step) {
        if (showProgress) {
            bar.ShowStep(step);
        }
    });
    g_pMainDlg = showProgress ? &bar : nullptr;

    platform::HoldTermination();
    BlockSessionEnd();
    // Over the steps' watch, which it puts back when it ends.
    SavedUpdateRecord record("velquinctl");
    const ReaderUpdate update = UpdateReader();
    const ReaderUpdateEnd end = update.end;
    g_pReaderDevice->Close();
    SavedUpdateRecord::Saved saved = record.End(update);
    run.recordText = std::move(saved.finished.text);
    run.recordPath = std::move(saved.path);
    UnblockSessionEnd();

    g_pMainDlg = nullptr;
    SetLibrary(unwatched);
    if (showProgress) {
        bar.Finish();
    }
    const StepRecord& steps = UpdateSteps();
    run.attempts = std::max(1, steps.attempts);
    run.changed = end == ReaderUpdateEnd::kUpdated || steps.furthest >= UpdateStep::kErase;
    run.after = LookAtReader();
    if (update.anotherReader) {
        run.failedStep = StepName(std::max(steps.current, UpdateStep::kOpen));
        run.message =
            "another reader was found during the update: it was left alone, and the "
            "update failed; leave one reader attached";
        return;
    }
    if (end == ReaderUpdateEnd::kUpdated) {
        run.outcome = "updated";
        run.message = "updated the reader from " + VersionText(run.before.version) + " to " +
                      VersionText(image.version);
        return;
    }
    run.failedStep = end == ReaderUpdateEnd::kOpenFailed      ? StepName(UpdateStep::kOpen)
                     : end == ReaderUpdateEnd::kRomCodeFailed ? StepName(UpdateStep::kReset)
                                                              : StepName(FailedStep(steps));
    run.message = std::string("the update failed at the ") + run.failedStep + " step after " +
                  Plural(run.attempts, "attempt") + "; " + NextStep(run.after);
}

void Decide(Run& run, const Options& options, const ImageInfo& image) {
    const ReaderState& before = run.before;
    const bool runsFirmware = before.statusRead && !before.romCode;
    if (runsFirmware && before.version == image.version && !options.force) {
        run.outcome = "up_to_date";
        run.after = before;
        run.message = "the reader runs " + VersionText(before.version) +
                      ", the image's version, already: nothing done (--force writes it again)";
        return;
    }
    if (runsFirmware && before.version > image.version && !options.allowOlder) {
        run.outcome = "refused_older";
        run.after = before;
        run.message = "the reader runs " + VersionText(before.version) +
                      ", newer than the image's " + VersionText(image.version) +
                      ": not updated (--allow-older writes the older firmware)";
        return;
    }
    if (!options.yes) {
        std::FILE* out = options.json ? stderr : stdout;
        if (!AskYesNo("Update the reader from " + VersionText(before.version) + " to " +
                          VersionText(image.version) + "?",
                      out, stdin)) {
            run.outcome = "declined";
            run.after = before;
            run.message = "not updated: the answer was not yes";
            return;
        }
    }
    Program(run, image, options.json);
}

int ExitCodeOf(const std::string& outcome) {
    if (outcome == "updated" || outcome == "up_to_date") {
        return kExitOk;
    }
    if (outcome == "no_reader") {
        return kExitNoReader;
    }
    if (outcome == "locked") {
        return kExitLocked;
    }
    if (outcome == "library_unavailable") {
        return kExitLibrary;
    }
    if (outcome == "refused_older") {
        return kExitRefusedOlder;
    }
    return kExitFailed;
}

// Writes the record into the file of --record FILE, or removes that file when no record came
// of the run. A file that cannot be written changes nothing of the update's outcome.
void WriteRecordFile(RecordFile* file, const std::string& text) {
    if (file == nullptr || !file->IsOpen()) {
        return;
    }
    if (text.empty()) {
        file->Discard();
        return;
    }
    if (const std::string problem = file->Write(text); !problem.empty()) {
        std::fprintf(stderr, "velquinctl: the record was not written: %s\n", problem.c_str());
    }
}

// Takes the machine-wide lock (waiting as --wait says), then looks at the reader and updates
// it if that is what is asked. The lock is left for the caller to release.
void UpdateUnderLock(Run& run, const Options& options, const ImageInfo& image,
                     platform::UpdateLock& lock) {
    using LockResult = platform::UpdateLock::Result;
    switch (TakeUpdateLock(lock, options.waitSeconds)) {
        case LockResult::kTaken:
            run.readerKnown = true;
            run.before = LookAtReader();
            if (!run.before.present) {
                run.outcome = "no_reader";
                run.message = "no reader found: plug one in";
            } else if (g_pReaderDevice->CountReaders() > 1) {
                // Which of them is meant cannot be told, and a reset or an erase of the
                // wrong one would take its firmware away.
                run.failedStep = StepName(UpdateStep::kOpen);
                run.after = run.before;
                run.message =
                    "more than one reader is attached: none is touched; leave one "
                    "reader attached";
            } else {
                Decide(run, options, image);
            }
            break;
        case LockResult::kUnavailable:
            run.failedStep = "lock";
            run.message =
                "no machine-wide update lock (" + lock.Problem() + "): the reader is not touched";
            break;
        case LockResult::kUpdateRunning:
        case LockResult::kPollsRunning:
            run.outcome = "locked";
            run.failedStep = "lock";
            run.message =
                (lock.Holder() > 0 ? "another process (PID " + std::to_string(lock.Holder()) + ")"
                                   : std::string("another process")) +
                " is updating a reader: not updated (--wait SECONDS waits for it)";
            break;
    }
}

// The run's result as JSON and as text; `tookMs`: how long it took.
CommandResult ResultOf(const Run& run, const ImageInfo& image, long long tookMs) {
    CommandResult result;
    result.exitCode = ExitCodeOf(run.outcome);
    result.json = {{"format_version", kFormatVersion},
                   {"command", "update"},
                   {"outcome", run.outcome},
                   {"changed", run.changed},
                   {"exit_code", result.exitCode},
                   {"message", run.message},
                   {"image", ImageJson(image)},
                   {"reader_before", ReaderJson(run.before)},
                   {"reader_after", ReaderJson(run.readerKnown ? run.after : run.before)},
                   {"scheme", SchemeJson(run.before)},
                   {"attempts", run.attempts},
                   {"failed_step",
                    run.failedStep != nullptr ? nlohmann::ordered_json(run.failedStep) : nullptr},
                   {"duration_ms", tookMs},
                   {"record", run.recordPath.empty() ? nlohmann::ordered_json(nullptr)
                                                     : nlohmann::ordered_json(run.recordPath)}};
    result.text = run.message + "\n";
    if (run.attempts > 0) {
        char line[160];
        std::snprintf(line, sizeof line, "scheme %d, %s, %.1f s\n",
                      static_cast<int>(run.before.scheme), Plural(run.attempts, "attempt").c_str(),
                      static_cast<double>(tookMs) / 1000.0);
        result.text += line;
    }
    if (run.attempts > 0) {
        const ReaderState& after = run.after;
        result.text += !after.present      ? "reader afterwards: none\n"
                       : !after.statusRead ? "reader afterwards: status unreadable\n"
                       : after.romCode     ? "reader afterwards: ROM code (0000)\n"
                                           : "reader afterwards: flash code, firmware " +
                                             VersionText(after.version) + "\n";
    }
    if (!run.recordPath.empty()) {
        result.text += "record: " + run.recordPath + "\n";
    }
    return result;
}

}  // namespace

CommandResult RunUpdate(const Options& options, const Setup& setup) {
    platform::Clock& clock = platform::CurrentClock();
    const std::chrono::microseconds start = clock.Now();
    Run run;
    platform::UpdateLock lock;
    if (!setup.libraryProblem.empty()) {
        run.outcome = "library_unavailable";
        run.failedStep = "library";
        run.message = setup.libraryProblem;
    } else {
        UpdateUnderLock(run, options, setup.image, lock);
    }
    lock.Unlock();
    // A request to end the process that came during the update stays pending until the
    // result is out: the caller prints it, then carries the request out.
    if (run.attempts > 0) {
        platform::ReleaseTermination();
    }

    WriteRecordFile(setup.recordFile, run.recordText);

    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count();
    return ResultOf(run, setup.image, took);
}

}  // namespace ctl

/*
 * Follows the course of an update by standing between its caller and the reader library. Each
 * wrapped call is matched to a step, the step is noted and announced, the call goes on to the
 * saved library, and its result is judged and returned unchanged. The state is global because the
 * library table holds plain functions, so it describes one update at a time and stays readable
 * after the table is taken out.
 */
#include "app/ctl/step_watch.h"

#include "reader/reader_library.h"

namespace ctl {
namespace {

ReaderLibrary g_watched = FailingReaderLibrary();
std::function<void(UpdateStep)> g_changed;
StepRecord g_record;
// Whether the latest call that belongs to a step was a flash read; calls of step kNone leave it
// alone.
bool g_lastWasRead = false;

// How each operation counts: its step (kNone: it belongs to no step, such as an open or a
// status read) and whether only exactly 1 is success (else any nonzero value).
#define VQ_STEP_OPERATIONS(X)                            \
    X(QDOpenVktUsbStor, UpdateStep::kNone, false)        \
    X(QDOpenUsbDisk, UpdateStep::kNone, false)           \
    X(QDClose, UpdateStep::kNone, false)                 \
    X(QDInquiry, UpdateStep::kNone, false)               \
    X(QDReadStatus, UpdateStep::kNone, false)            \
    X(QDPpStatus, UpdateStep::kNone, false)              \
    X(QDDmGetPID, UpdateStep::kNone, false)              \
    X(QDReadMem, UpdateStep::kNone, false)               \
    X(QDWriteMem, UpdateStep::kNone, false)              \
    X(QDSwReset, UpdateStep::kReset, true)               \
    X(QDResetRom, UpdateStep::kReset, true)              \
    X(QDDmResetRom, UpdateStep::kReset, true)            \
    X(QDDmResetFlash, UpdateStep::kRestart, true)        \
    X(QDRst2FlashCode, UpdateStep::kRestart, true)       \
    X(QDEraseFlash, UpdateStep::kErase, true)            \
    X(QDEraseFlash2, UpdateStep::kErase, true)           \
    X(QDDmEraseFlash, UpdateStep::kErase, true)          \
    X(QDWriteFlash, UpdateStep::kWrite, false)           \
    X(QDWriteFlash2, UpdateStep::kWrite, false)          \
    X(QDReadFlash, UpdateStep::kVerify, true)            \
    X(QDReadFlash2, UpdateStep::kVerify, true)           \
    X(QDDmWriteFlashWithRetry, UpdateStep::kWrite, true) \
    X(QDDmVerifyFlashWithRetry, UpdateStep::kVerify, true)

void Enter(UpdateStep step) {
    if (step == g_record.current) {
        return;
    }
    // Only the change from erase to write opens an attempt: erase, write, erase, write counts 2.
    // What earlier attempts noted is cleared, so the record speaks of the latest one.
    if (step == UpdateStep::kWrite && g_record.current == UpdateStep::kErase) {
        ++g_record.attempts;
        g_record.firstFailure = UpdateStep::kNone;
        g_record.furthest = UpdateStep::kNone;
    }
    g_record.current = step;
    // Relies on the enumerators being ordered as the update runs.
    if (step > g_record.furthest) {
        g_record.furthest = step;
    }
    if (g_changed) {
        g_changed(step);
    }
}

// A flash read after a write reads that write back: it belongs to the write. Only a second
// read in a row starts the read-back pass.
UpdateStep StepOfCall(UpdateStep step, bool isFlashRead) {
    if (!isFlashRead) {
        g_lastWasRead = false;
        return step;
    }
    // Write, read, write, read, read gives four times kWrite and then kVerify. A read while the
    // current step is not kWrite is kVerify at once.
    const bool readBack = g_lastWasRead || g_record.current != UpdateStep::kWrite;
    g_lastWasRead = true;
    return readBack ? UpdateStep::kVerify : UpdateStep::kWrite;
}

template <typename Function>
struct Watched;
template <typename Result, typename... Args>
struct Watched<Result(QDAPI*)(Args...)> {
    // Operation, step and success rule are template arguments, so each table entry gets its own
    // plain function with the signature the library expects.
    template <LibraryOperation<Result(QDAPI*)(Args...)> ReaderLibrary::*operation, UpdateStep step,
              bool exactlyOne, bool isFlashRead>
    static Result QDAPI Call(Args... args) {
        const UpdateStep callStep =
            step == UpdateStep::kNone ? UpdateStep::kNone : StepOfCall(step, isFlashRead);
        if (callStep != UpdateStep::kNone) {
            // Entered before the call, so the step shows while a long operation is still running.
            Enter(callStep);
        }
        const Result result = (g_watched.*operation)(args...);
        // A result of 2 fails an operation that must return exactly 1, but passes for the others.
        const bool failed = exactlyOne ? result != 1 : result == 0;
        if (callStep != UpdateStep::kNone && failed && g_record.firstFailure == UpdateStep::kNone) {
            g_record.firstFailure = callStep;
        }
        return result;
    }
};

// Compares the prefix only, so QDReadFlash2 matches too; a shorter name stops at its terminator.
// It is constexpr because the answer becomes a template argument.
constexpr bool IsFlashRead(const char* name) {
    const char* read = "QDReadFlash";
    for (int i = 0; read[i] != 0; ++i) {
        if (name[i] != read[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

void WatchUpdateSteps(std::function<void(UpdateStep)> changed) {
    // Saved before SetLibrary replaces it. The caller must put the old library back before
    // watching again: otherwise the wrappers would be saved as their own target and call
    // themselves without end.
    g_watched = Library();
    g_changed = std::move(changed);
    g_record = StepRecord{};
    g_lastWasRead = false;
    ReaderLibrary watched;
#define VQ_WATCH_OPERATION(operation, step, exactlyOne)                                     \
    watched.operation =                                                                     \
        &Watched<decltype(&::operation)>::Call<&ReaderLibrary::operation, step, exactlyOne, \
                                               IsFlashRead(#operation)>;
    VQ_STEP_OPERATIONS(VQ_WATCH_OPERATION)
#undef VQ_WATCH_OPERATION
    SetLibrary(watched);
}

const StepRecord& UpdateSteps() {
    return g_record;
}

UpdateStep FailedStep(const StepRecord& record) {
    if (record.firstFailure != UpdateStep::kNone) {
        return record.firstFailure;
    }
    // Without a failed call, the furthest step stands for the failure; when no step was seen at
    // all, kErase is named.
    return record.furthest != UpdateStep::kNone ? record.furthest : UpdateStep::kErase;
}

}  // namespace ctl

/*
 * Records an update by standing between its caller and the device library. The constructor swaps
 * in a table of wrappers, generated from one macro list; a wrapper forwards its call to the
 * earlier table, times it, writes a JSON line and tells an UpdateCourse what happened. Trace lines
 * come in through a tap and share the text, the scratch line and the mutex with the calls. Lines
 * go to the text until it nears its limit and from then on to a short queue of the latest ones.
 * End detaches both hooks, then joins the text, a note of what was left out, the queue and the
 * result line.
 */
#include "reader/update_record.h"

#include <charconv>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <mutex>
#include <tuple>
#include <type_traits>

#include "platform/clock.h"
#include "platform/trace.h"
#include "reader/library_arguments.h"
#include "reader/process_globals.h"
#include "reader/reader_identity.h"
#include "reader/reader_library.h"
#include "reader/record_header.h"
#include "reader/record_lines.h"
#include "reader/update_course.h"

namespace {

// What a call wrote for the tool, as the record keeps it.
enum class Out {
    kNone,
    kIndex,      // (index): the index after the call
    kProductId,  // (handle, productId)
    kBytes,      // (handle, buffer, length): all the buffer
    kMemBytes,   // (handle, address, count, buffer, bufferSize): count bytes
    kDiffers,    // the same arguments: the runs that differ from the image
};

// What a call tells about the update's course (update_course.h).
enum class Course {
    // Still reported to the course, through OtherCall.
    kNone,
    kOpen,
    kStatus,
    kProductId,
    kReset,
    kRestart,
    kErase,
    kWrite,
    kRead,
    kDm
};

// The Out kind fixes which argument positions Output reads, and the Course kind those that Follow
// reads, so a row has to suit the operation's parameter list.
#define VQ_RECORDED_OPERATIONS(X)                       \
    X(QDOpenVktUsbStor, Out::kIndex, Course::kOpen)     \
    X(QDOpenUsbDisk, Out::kIndex, Course::kOpen)        \
    X(QDClose, Out::kNone, Course::kNone)               \
    X(QDInquiry, Out::kBytes, Course::kNone)            \
    X(QDReadStatus, Out::kBytes, Course::kStatus)       \
    X(QDPpStatus, Out::kBytes, Course::kNone)           \
    X(QDDmGetPID, Out::kProductId, Course::kProductId)  \
    X(QDReadMem, Out::kMemBytes, Course::kNone)         \
    X(QDWriteMem, Out::kNone, Course::kNone)            \
    X(QDSwReset, Out::kBytes, Course::kReset)           \
    X(QDResetRom, Out::kBytes, Course::kReset)          \
    X(QDDmResetRom, Out::kNone, Course::kReset)         \
    X(QDDmResetFlash, Out::kNone, Course::kRestart)     \
    X(QDRst2FlashCode, Out::kNone, Course::kRestart)    \
    X(QDEraseFlash, Out::kNone, Course::kErase)         \
    X(QDEraseFlash2, Out::kNone, Course::kErase)        \
    X(QDDmEraseFlash, Out::kNone, Course::kErase)       \
    X(QDWriteFlash, Out::kNone, Course::kWrite)         \
    X(QDWriteFlash2, Out::kNone, Course::kWrite)        \
    X(QDReadFlash, Out::kDiffers, Course::kRead)        \
    X(QDReadFlash2, Out::kDiffers, Course::kRead)       \
    X(QDDmWriteFlashWithRetry, Out::kNone, Course::kDm) \
    X(QDDmVerifyFlashWithRetry, Out::kNone, Course::kDm)

// A string literal cannot be a template argument but a named constant array can, so the names are
// made into arrays for Recorded::Call to take.
#define VQ_NAMES(operation, arguments)                    \
    constexpr char kOperation_##operation[] = #operation; \
    constexpr char kArguments_##operation[] = arguments;
VQ_LIBRARY_ARGUMENT_NAMES(VQ_NAMES)
#undef VQ_NAMES

// The last calls kept while a record is over its length: at most this many lines, in at most
// an eighth of the record.
constexpr std::size_t kKeptLines = 256;
// Room for the omitted and result lines.
constexpr std::size_t kTailBytes = 4096;

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run out
// of room. It writes no terminator, hence the append by range.
void AppendNumber(std::string& line, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, end);
}

// The next argument's name from "name,name,...".
std::string_view NextName(const char*& names) {
    const char* end = std::strchr(names, ',');
    const std::string_view name =
        end == nullptr ? std::string_view(names) : std::string_view(names, end - names);
    // Steps past the comma, or onto the terminator after the last name, so that one call too many
    // yields an empty name. From "handle,productId" the first call returns "handle" and leaves
    // names at "productId".
    names = end == nullptr ? names + name.size() : end + 1;
    return name;
}

}  // namespace

// The global pointer and the trace tap both refer to this object, so it has to stay at one address
// until both are detached.
struct UpdateRecording::State {
    ReaderLibrary previous;
    ReaderLibrary recording;
    platform::Clock* clock = nullptr;
    std::chrono::microseconds start{0};
    std::size_t maxBytes = kMaxBytes;

    std::mutex mutex;
    std::string text;
    std::string line;  // the line being written, its room kept from call to call
    // Also the last number given out; calls whose lines were dropped are included.
    std::int64_t calls = 0;
    UpdateCourse course;

    struct Kept {
        std::string line;
        std::int64_t n = 0;  // 0: a trace line
    };
    // Stays set once set: a later short line that still fitted the text would otherwise land ahead
    // of older lines waiting in the queue.
    bool omitting = false;
    std::deque<Kept> kept;
    // The sum of the line sizes in kept, adjusted at every push and pop.
    std::size_t keptBytes = 0;
    std::int64_t omittedCalls = 0;
    // Means something only while omittedCalls is not 0.
    std::int64_t omittedFrom = 0;

    std::int64_t Since(std::chrono::microseconds time) const { return (time - start).count(); }

    // Leaves room for the queue and the closing lines. With maxBytes 12288 the reserve is 1536 +
    // 4096 = 5632 and the limit 6656. A maxBytes no larger than the reserve gives 0 instead of
    // wrapping round, and then all lines after the header go to the queue.
    std::size_t MainLimit() const {
        const std::size_t reserved = maxBytes / 8 + kTailBytes;
        return maxBytes > reserved ? maxBytes - reserved : 0;
    }

    // A whole line, its line break included; n: the call's number, 0 for a trace line.
    void Add(const std::string& whole, std::int64_t n) {
        if (!omitting && text.size() + whole.size() <= MainLimit()) {
            text += whole;
            return;
        }
        omitting = true;
        kept.push_back({whole, n});
        keptBytes += whole.size();
        // Drops the oldest lines until both limits hold. A single line longer than an eighth of
        // the record drops itself, which leaves the queue empty.
        while (!kept.empty() && (keptBytes > maxBytes / 8 || kept.size() > kKeptLines)) {
            // Calls enter and leave the queue in number order, so the first number and the count
            // describe one unbroken run: from 41 with 3 omitted means 41, 42 and 43. Dropped trace
            // lines are not counted.
            if (kept.front().n != 0) {
                omittedFrom = omittedCalls == 0 ? kept.front().n : omittedFrom;
                ++omittedCalls;
            }
            keptBytes -= kept.front().line.size();
            kept.pop_front();
        }
    }

    void Trace(std::string_view source, int lineNumber, std::string_view traced) {
        // The calls are in the record already, each with more than its trace line says.
        if (source == "traced_library") {
            return;
        }
        const std::int64_t at = Since(clock->Now());
        // The JSON line brings its own line break, so the one that ends the traced text is taken
        // off.
        if (!traced.empty() && traced.back() == '\n') {
            traced.remove_suffix(1);
        }
        std::lock_guard lock(mutex);
        line.assign(R"({"type":"trace","t_us":)");
        AppendNumber(line, at);
        line += R"(,"source":)";
        record_lines::AppendString(line, source);
        line += R"(,"line":)";
        AppendNumber(line, lineNumber);
        line += R"(,"text":)";
        record_lines::AppendString(line, traced);
        line += "}\n";
        Add(line, 0);
    }
};

namespace {

// Set before the recording table is installed and cleared after it is taken out, so a wrapper
// called through Library() finds it set.
UpdateRecording::State* g_state = nullptr;

// A plain value is written as a number and a null pointer as null. A pointer that is not null is
// left out, since an address says nothing to a reader of the record, except "index", whose earlier
// value is an input.
template <typename T>
void AppendArgument(std::string& line, std::string_view name, bool& first, T value,
                    std::uint32_t indexBefore) {
    // Called only when something is written, so first tells the first name written from the later
    // ones and a skipped pointer leaves no stray comma.
    const auto open = [&] {
        line += first ? "\"" : ",\"";
        first = false;
        line += name;
        line += "\":";
    };
    if constexpr (std::is_pointer_v<T>) {
        if (value == nullptr) {
            open();
            line += "null";
        } else if (name == "index") {
            open();
            // The call may have overwritten the index by now, so the copy taken before it is used.
            AppendNumber(line, indexBefore);
        }
    } else {
        open();
        AppendNumber(line, value);
    }
}

// A null buffer writes nothing, so the line has no "out" at all.
void AppendBytes(std::string& line, const std::uint8_t* buffer, std::uint32_t size) {
    if (buffer != nullptr) {
        line += R"(,"out":{"bytes":)";
        record_lines::AppendHex(line, buffer, size);
        line += '}';
    }
}

template <typename Function>
struct Recorded;
// Takes an operation's type apart into result and arguments, so that one Call serves all
// signatures in the list.
template <typename Result, typename... Args>
struct Recorded<Result(QDAPI*)(Args...)> {
    // All that tells one operation from another is a template argument, so each instance is an
    // ordinary function whose address fits its slot in the table.
    template <LibraryOperation<Result(QDAPI*)(Args...)> ReaderLibrary::*operation, const char* name,
              const char* argumentNames, Out out, Course course>
    static Result QDAPI Call(Args... args) {
        UpdateRecording::State& state = *g_state;
        // Lets Output and Follow pick arguments by position. Pointers are copied, not what they
        // point to, so after the call they lead to what it wrote.
        const std::tuple<Args...> arguments{args...};
        std::uint32_t indexBefore = 0;
        // Decided at compile time, because the first argument of the other operations is not an
        // index pointer and could not be dereferenced.
        if constexpr (out == Out::kIndex) {
            indexBefore = std::get<0>(arguments) != nullptr ? *std::get<0>(arguments) : 0;
        }
        const auto start = state.clock->Now();
        // Made without the mutex: a line traced during the call goes through Trace, which takes
        // the same mutex and would wait for ever on this thread.
        const Result result = (state.previous.*operation)(args...);
        const auto took = state.clock->Now() - start;

        std::lock_guard lock(state.mutex);
        std::string& line = state.line;
        line.assign(R"({"type":"call","n":)");
        // Numbered under the lock that also covers Add, so the order of the lines matches their
        // numbers.
        AppendNumber(line, ++state.calls);
        line += R"(,"t_us":)";
        AppendNumber(line, state.Since(start));
        line += R"(,"op":")";
        line += name;
        line += R"(","args":{)";
        // Advanced by the fold below, which runs from left to right. A name is taken even for an
        // argument that is then skipped, so the names stay in step.
        const char* names = argumentNames;
        bool first = true;
        (AppendArgument(line, NextName(names), first, args, indexBefore), ...);
        line += R"(},"result":)";
        AppendNumber(line, result);
        line += R"(,"took_us":)";
        AppendNumber(line, took.count());
        Output<out>(line, arguments);
        line += "}\n";
        state.Add(line, state.calls);
        // Done whether or not the line was kept, so the result does not depend on the record's
        // length.
        Follow<course>(state.course, name, arguments, result);
        return result;
    }

    // The result is not looked at, so a failed call's buffer is recorded as it stands.
    template <Out kind>
    static void Output(std::string& line, const std::tuple<Args...>& arguments) {
        if constexpr (kind == Out::kIndex || kind == Out::kProductId) {
            const std::uint32_t* value = std::get < kind == Out::kIndex ? 0 : 1 > (arguments);
            if (value != nullptr) {
                line += kind == Out::kIndex ? R"(,"out":{"index":)" : R"(,"out":{"productId":)";
                AppendNumber(line, *value);
                line += '}';
            }
        } else if constexpr (kind == Out::kBytes) {
            AppendBytes(line, std::get<1>(arguments), std::get<2>(arguments));
        } else if constexpr (kind == Out::kMemBytes) {
            // A count of 1 with a buffer of 4 records 1 byte; a count above the buffer's size is
            // cut to that size, so nothing past it is read.
            AppendBytes(line, std::get<3>(arguments),
                        std::min(std::get<2>(arguments), std::get<4>(arguments)));
        } else if constexpr (kind == Out::kDiffers) {
            const std::uint8_t* buffer = std::get<3>(arguments);
            if (buffer != nullptr) {
                line += R"(,"out":{"differs":)";
                // The read's address places the buffer within the image. A negative image length
                // is passed as 0, as the cast would turn it into a huge size.
                record_lines::AppendDiffers(
                    line, buffer, std::min(std::get<2>(arguments), std::get<4>(arguments)),
                    std::get<1>(arguments), g_pImageData,
                    g_nImageLength > 0 ? static_cast<std::size_t>(g_nImageLength) : 0);
                line += '}';
            }
        }
    }

    template <Course kind>
    static void Follow(UpdateCourse& state, const char* name, const std::tuple<Args...>& arguments,
                       Result result) {
        using Step = UpdateCourse::Step;
        if constexpr (kind == Course::kOpen) {
            state.Open(result);
        } else if constexpr (kind == Course::kStatus) {
            state.Status(result, std::get<1>(arguments), std::get<2>(arguments));
        } else if constexpr (kind == Course::kProductId) {
            state.ProductId(result, std::get<1>(arguments));
        } else if constexpr (kind == Course::kReset || kind == Course::kRestart ||
                             kind == Course::kErase) {
            // Anything but 1 counts as failed here, while the packet calls below fail only on 0.
            state.StepCall(kind == Course::kReset     ? Step::kReset
                           : kind == Course::kRestart ? Step::kRestart
                                                      : Step::kErase,
                           name, 0, result != 1);
        } else if constexpr (kind == Course::kWrite) {
            state.FlashWrite(name, std::get<1>(arguments), std::get<2>(arguments),
                             std::get<3>(arguments), result);
        } else if constexpr (kind == Course::kRead) {
            state.FlashRead(name, std::get<1>(arguments), std::get<2>(arguments),
                            std::get<3>(arguments), result);
        } else if constexpr (kind == Course::kDm) {
            // The packet's first byte is its number; a packet that did not go counts as failed.
            const std::uint8_t* packet = std::get<1>(arguments);
            // A null or empty packet is not read and counts as number 0.
            const std::uint32_t number =
                packet != nullptr && std::get<2>(arguments) > 0 ? packet[0] : 0;
            // Both packet operations share one Course kind, so the name decides: only
            // QDDmVerifyFlashWithRetry contains "Verify".
            state.StepCall(std::strstr(name, "Verify") != nullptr ? Step::kVerify : Step::kWrite,
                           name, number, result == 0);
        } else {
            state.OtherCall();
        }
    }
};

}  // namespace

UpdateRecording::UpdateRecording(Header header) : state_(std::make_unique<State>()) {
    State& state = *state_;
    // Has to be read before SetLibrary below; taken later it would be the recording table, and a
    // wrapper would call itself without end.
    state.previous = Library();
    state.clock = &platform::CurrentClock();
    state.start = state.clock->Now();
    state.maxBytes = header.maxBytes;
    // About a successful update's record, so that it seldom grows while the update runs.
    state.text.reserve(64 * 1024);
    state.text += RecordHeaderLine(header.tool, header.libraryPath);
    g_state = &state;

// decltype only asks for the declared function's type, so the library function itself is neither
// called nor needed by the linker here.
#define VQ_RECORD_OPERATION(operation, out, course)                                                \
    state.recording.operation =                                                                    \
        &Recorded<decltype(&::operation)>::Call<&ReaderLibrary::operation, kOperation_##operation, \
                                                kArguments_##operation, out, course>;
    VQ_RECORDED_OPERATIONS(VQ_RECORD_OPERATION)
#undef VQ_RECORD_OPERATION
    SetLibrary(state.recording);
    platform::SetTraceTap([&state](std::string_view source, int line, std::string_view text) {
        state.Trace(source, line, text);
    });
}

UpdateRecording::~UpdateRecording() {
    // Null once End has run; restoring again could undo a table installed since.
    if (state_ != nullptr) {
        platform::SetTraceTap({});
        SetLibrary(state_->previous);
        g_state = nullptr;
    }
}

UpdateRecording::Finished UpdateRecording::End(const ReaderUpdate& update) {
    // The text is put together below without the mutex, so both sources of new lines are detached
    // first.
    platform::SetTraceTap({});
    SetLibrary(state_->previous);
    g_state = nullptr;

    State& state = *state_;
    const auto took = state.clock->Now() - state.start;
    const std::optional<std::uint16_t> toVersion = ImageVersion(g_pImageData, g_nImageLength);
    const UpdateCourse::Result course = state.course.Finish(update, toVersion, took);

    std::string& text = state.text;
    // Stands between the text and the queue, where the dropped calls were. If only trace lines
    // were dropped, there is no such line.
    if (state.omittedCalls > 0) {
        text += R"({"type":"omitted","calls":)";
        AppendNumber(text, state.omittedCalls);
        text += R"(,"from_n":)";
        AppendNumber(text, state.omittedFrom);
        text += "}\n";
    }
    for (const State::Kept& kept : state.kept) {
        text += kept.line;
    }
    text += RecordResultLine(course, toVersion, took, state.calls);

    // text refers into the state, so it is moved out before the reset destroys it.
    Finished finished{std::move(text), course.text, course.updated};
    state_.reset();
    // The tap is gone by now, so the summary reaches the trace without becoming a trace line of
    // the record.
    VQ_TRACE("%s\n", finished.summaryLine.c_str());
    return finished;
}

/*
 * Wraps a library table in a second one whose operations call the first, time the call and trace
 * it with named arguments. The compiler makes one wrapper per operation from its function type,
 * its table member and its signature text. The wrappers are plain functions with no object behind
 * them, so they find the real library through the shared `g_traced`, which must be set before a
 * wrapper is called.
 */
#include "reader/traced_library.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/trace.h"
#include "reader/library_arguments.h"

namespace {

// One table for the whole process: wrapping another library redirects the wrappers handed out
// earlier as well.
ReaderLibrary g_traced = FailingReaderLibrary();  // the library the traced table calls

// Named arrays rather than bare literals, because a string literal cannot be a template argument.
#define VQ_SIGNATURE(operation, arguments) \
    constexpr char kName_##operation[] = #operation "(" arguments;
VQ_LIBRARY_ARGUMENT_NAMES(VQ_SIGNATURE)
#undef VQ_SIGNATURE

// The next argument's name from "name,name,..." (after the opening parenthesis).
std::string NextName(const char*& names) {
    // From "handle,address" it returns "handle" and leaves `names` at "address"; the last name
    // leaves it at the terminator, so a further call would return an empty name.
    const char* end = std::strchr(names, ',');
    std::string name = end == nullptr ? std::string(names) : std::string(names, end);
    names = end == nullptr ? names + std::strlen(names) : end + 1;
    return name;
}

void Append(std::string& line, const char*& names, std::int32_t value) {
    line += NextName(names) + "=" + std::to_string(value);
}

// The name decides the format: 4096 is shown as address=0x1000, but as size=4096.
void Append(std::string& line, const char*& names, std::uint32_t value) {
    const std::string name = NextName(names);
    char text[16];
    std::snprintf(text, sizeof text, name == "address" ? "0x%" PRIx32 : "%" PRIu32, value);
    line += name + "=" + text;
}

// An index or a product ID: the value, as it is after the call.
void Append(std::string& line, const char*& names, const std::uint32_t* value) {
    const std::string name = NextName(names);
    line += value == nullptr ? name + "=null" : name + "=" + std::to_string(*value);
}

// A buffer: its name only, never its bytes.
void Append(std::string& line, const char*& names, const std::uint8_t* buffer) {
    line += NextName(names);
    if (buffer == nullptr) {
        line += "=null";
    }
}

template <typename Function>
struct Traced;
// Splits the function type into result and arguments, so that Call has exactly the signature and
// calling convention the table expects.
template <typename Result, typename... Args>
struct Traced<Result(QDAPI*)(Args...)> {
    template <LibraryOperation<Result(QDAPI*)(Args...)> ReaderLibrary::*operation,
              const char* signature>
    static Result QDAPI Call(Args... args) {
        platform::Clock& clock = platform::CurrentClock();
        const auto start = clock.Now();
        const Result result = (g_traced.*operation)(args...);
        // Taken before the text is built, so formatting does not count towards the duration.
        const auto took = clock.Now() - start;

        const char* open = std::strchr(signature, '(');
        std::string line(signature, open + 1);
        const char* names = open + 1;
        bool first = true;
        (
            [&] {
                if (!first) {
                    line += ", ";
                }
                first = false;
                // The argument's type picks the overload, and each one consumes a name. The comma
                // fold runs left to right, which keeps names and values paired, provided the
                // signature lists them in parameter order.
                Append(line, names, args);
            }(),
            ...);
        // The duration is in microseconds, so 1234 prints as 1.234 ms.
        VQ_TRACE("%s) = %" PRId32 " in %.3f ms\n", line.c_str(), static_cast<std::int32_t>(result),
                 static_cast<double>(took.count()) / 1000.0);
        return result;
    }
};

}  // namespace

ReaderLibrary TracedReaderLibrary(const ReaderLibrary& library) {
    // `library` must not itself be a traced table: its wrappers would then call themselves through
    // `g_traced` without end.
    g_traced = library;
    ReaderLibrary traced;
#define VQ_TRACE_OPERATION(operation, arguments) \
    traced.operation =                           \
        &Traced<decltype(&::operation)>::Call<&ReaderLibrary::operation, kName_##operation>;
    VQ_LIBRARY_ARGUMENT_NAMES(VQ_TRACE_OPERATION)
#undef VQ_TRACE_OPERATION
    return traced;
}

ReaderLibrary WithCallTrace(const ReaderLibrary& library) {
    // Decided once, when the table is made; with tracing off the calls go straight to the library.
    return platform::TraceRequested() ? TracedReaderLibrary(library) : library;
}

#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The most arguments a foreign call takes.
inline constexpr std::size_t kMaxForeignArguments = 5;

// Calls a function of a library built apart from this program, with `count` arguments of
// one machine word each (32-bit integers and pointers), and returns its 32-bit result. On
// 32-bit x86 such a library may have been built for __cdecl, where the caller takes the
// arguments off the stack, or for __stdcall, where the function does: the call puts the
// stack pointer back itself, so either works. Elsewhere there is one C convention.
std::int32_t CallForeign(void* function, const std::uintptr_t* arguments, std::size_t count);

}  // namespace platform

// 32-bit x86: a foreign function that breaks the calling rules, by returning with EBX, ESI,
// EDI or EBP changed or with the direction flag set, leaves its caller as it was: the
// registers a C caller keeps values in, its stack pointer, and a clear direction flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/foreign_call.h"

// What the probe saw right after its foreign call.
struct ProbeSeen {
    std::uint32_t ebx, esi, edi, ebp, esp, eflags;
};

extern "C" {
ProbeSeen g_probeSeen __asm__("velquin_probe_seen") = {};
// The probe's stack pointer before its call, by which it finds its way back.
std::uint32_t g_probeStack __asm__("velquin_probe_stack") = 0;

// Calls the thunk behind CallForeign(function, arguments, count) itself, so that no compiled
// function in between keeps EBX, ESI, EDI or EBP for it, with those holding the values below,
// and notes them, the stack pointer and the flags in g_probeSeen as the call left them.
std::int32_t Probe(void* function, const std::uintptr_t* arguments,
                   std::size_t count) __asm__("velquin_probe");

// Functions of a careless library: each returns its first argument and breaks one rule, in
// the __cdecl shape (ret) or the __stdcall one (ret $n).
std::int32_t ClobberEbx(std::int32_t) __asm__("velquin_clobber_ebx");
std::int32_t ClobberEsi(std::int32_t) __asm__("velquin_clobber_esi");
std::int32_t ClobberEdi(std::int32_t) __asm__("velquin_clobber_edi");
std::int32_t ClobberEbpStdcall(std::int32_t) __asm__("velquin_clobber_ebp_stdcall");
std::int32_t SetDirectionFlag(std::int32_t) __asm__("velquin_set_direction_flag");
// Built for two arguments, called with one: all of it, and eight bytes taken off the stack.
std::int32_t ClobberAllStdcallTwo(std::int32_t) __asm__("velquin_clobber_all_stdcall_two");
// Built for eight arguments, called with one: all of it, and 32 bytes taken off the stack.
std::int32_t ClobberAllStdcallEight(std::int32_t) __asm__("velquin_clobber_all_stdcall_eight");
}

constexpr std::uint32_t kEbx = 0x0B0B0B0B, kEsi = 0x05E5E5E5, kEdi = 0x0D1D1D1D, kEbp = 0x0BEBEBEB;
constexpr std::uint32_t kDirectionFlag = 0x400;

__asm__(R"(
    .text
    .globl velquin_probe
velquin_probe:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, velquin_probe_stack
    pushl 28(%esp)
    pushl 28(%esp)
    pushl 28(%esp)
    movl $0x0B0B0B0B, %ebx
    movl $0x05E5E5E5, %esi
    movl $0x0D1D1D1D, %edi
    movl $0x0BEBEBEB, %ebp
    call velquin_call_restoring_stack
    movl %ebx, velquin_probe_seen
    movl %esi, velquin_probe_seen+4
    movl %edi, velquin_probe_seen+8
    movl %ebp, velquin_probe_seen+12
    movl %esp, velquin_probe_seen+16
    pushfl
    popl velquin_probe_seen+20
    cld
    movl velquin_probe_stack, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl velquin_clobber_ebx, velquin_clobber_esi, velquin_clobber_edi
    .globl velquin_clobber_ebp_stdcall, velquin_set_direction_flag
    .globl velquin_clobber_all_stdcall_two, velquin_clobber_all_stdcall_eight
velquin_clobber_ebx:
    movl $0xBAD0000B, %ebx
    movl 4(%esp), %eax
    ret
velquin_clobber_esi:
    movl $0xBAD0005E, %esi
    movl 4(%esp), %eax
    ret
velquin_clobber_edi:
    movl $0xBAD000D1, %edi
    movl 4(%esp), %eax
    ret
velquin_clobber_ebp_stdcall:
    movl $0xBAD000BE, %ebp
    movl 4(%esp), %eax
    ret $4
velquin_set_direction_flag:
    std
    movl 4(%esp), %eax
    ret
velquin_clobber_all_stdcall_two:
    movl 4(%esp), %eax
    movl $0xBAD0000B, %ebx
    movl $0xBAD0005E, %esi
    movl $0xBAD000D1, %edi
    movl $0xBAD000BE, %ebp
    std
    ret $8
velquin_clobber_all_stdcall_eight:
    movl 4(%esp), %eax
    movl $0xBAD0000B, %ebx
    movl $0xBAD0005E, %esi
    movl $0xBAD000D1, %edi
    movl $0xBAD000BE, %ebp
    std
    ret $32
)");

namespace {

// A foreign function that makes a foreign call of its own, as a library's callback may.
std::int32_t CallsForeignWithin(std::int32_t value) {
    const std::uintptr_t arguments[] = {static_cast<std::uintptr_t>(value)};
    return platform::CallForeign(reinterpret_cast<void*>(&ClobberAllStdcallTwo), arguments, 1);
}

struct ClobberCase {
    const char* name;
    std::int32_t (*function)(std::int32_t);
};

TEST(ForeignCallOnX86, ARuleBreakingFunctionLeavesTheCallersRegistersAndStack) {
    const ClobberCase cases[] = {
        {"EBX", &ClobberEbx},
        {"ESI", &ClobberEsi},
        {"EDI", &ClobberEdi},
        {"EBP, __stdcall", &ClobberEbpStdcall},
        {"direction flag", &SetDirectionFlag},
        {"all, __stdcall built for two", &ClobberAllStdcallTwo},
        {"all, __stdcall built for eight", &ClobberAllStdcallEight},
        {"a foreign call within", &CallsForeignWithin},
    };
    std::int32_t value = 100;
    for (const ClobberCase& c : cases) {
        const std::uintptr_t arguments[] = {static_cast<std::uintptr_t>(++value)};
        g_probeSeen = {};
        EXPECT_EQ(Probe(reinterpret_cast<void*>(c.function), arguments, 1), value) << c.name;
        EXPECT_EQ(g_probeSeen.ebx, kEbx) << c.name;
        EXPECT_EQ(g_probeSeen.esi, kEsi) << c.name;
        EXPECT_EQ(g_probeSeen.edi, kEdi) << c.name;
        EXPECT_EQ(g_probeSeen.ebp, kEbp) << c.name;
        // The probe's three arguments to CallForeign are still on its stack.
        EXPECT_EQ(g_probeSeen.esp, g_probeStack - 12) << c.name;
        EXPECT_EQ(g_probeSeen.eflags & kDirectionFlag, 0u) << c.name;
    }
}

// A thread's calls, one after another, each find their own frame again.
TEST(ForeignCallOnX86, CallsInARowEachReturnTheirOwnResult) {
    std::vector<std::int32_t> results;
    for (std::int32_t i = 0; i < 1000; ++i) {
        const std::uintptr_t arguments[] = {static_cast<std::uintptr_t>(i)};
        results.push_back(
            platform::CallForeign(reinterpret_cast<void*>(&ClobberAllStdcallTwo), arguments, 1) +
            platform::CallForeign(reinterpret_cast<void*>(&ClobberEbx), arguments, 1));
    }
    for (std::int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(results[static_cast<std::size_t>(i)], 2 * i);
    }
}

}  // namespace

// 32-bit x86: a library's function may take its arguments off the stack itself (__stdcall)
// or leave that to the caller (__cdecl), and a library's file does not say which. Nor can a
// library of unknown build be trusted to keep the registers that the calling rules make it
// keep. The call below copies the arguments onto a fresh, 16-byte aligned stack area below
// some headroom, so that a function taking off more than it was given still leaves the frame
// alone, and calls. Afterwards it trusts no register: it clears the direction flag, finds its
// frame again through a thread-local slot, and from there sets back the stack pointer and
// EBX, ESI, EDI and EBP. ECX and EDX are zero at the call, so a function that expects
// arguments in registers (__fastcall) reads zeros rather than whatever was there.
#include "platform/foreign_call.h"

namespace {

// The frame of the innermost foreign call of this thread.
thread_local void* t_callFrame = nullptr;

}  // namespace

#ifdef _WIN32
#define VQ_THUNK_HELPER extern "C" [[gnu::used]]
#else
// Hidden, so that the thunk reaches it by a plain call, not through the PLT.
#define VQ_THUNK_HELPER extern "C" [[gnu::used, gnu::visibility("hidden")]]
#endif

// The thunk's slot, for the thunk only; a plain C function, which keeps EBX, ESI, EDI, EBP.
VQ_THUNK_HELPER void** VelquinForeignCallFrameSlot() __asm__("velquin_foreign_call_frame_slot");
VQ_THUNK_HELPER void** VelquinForeignCallFrameSlot() {
    return &t_callFrame;
}

// CallForeign(function, arguments, count) with the C convention.
extern "C" std::int32_t VelquinCallRestoringStack(
    void* function, const std::uintptr_t* arguments,
    std::size_t count) __asm__("velquin_call_restoring_stack");

// The frame: the caller's EBP at 0(%ebp), then EBX, ESI, EDI, and at -16(%ebp) the slot's
// value before this call (a call made from within a foreign function nests). Below them 64
// bytes of headroom, then the arguments.
__asm__(R"(
    .text
    .p2align 4
    .globl velquin_call_restoring_stack
velquin_call_restoring_stack:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $4, %esp
    andl $-16, %esp
    call velquin_foreign_call_frame_slot
    movl (%eax), %ecx
    movl %ecx, -16(%ebp)
    movl %ebp, (%eax)
    movl 16(%ebp), %ecx
    movl 12(%ebp), %esi
    leal -80(%ebp), %esp
    leal 0(,%ecx,4), %eax
    subl %eax, %esp
    andl $-16, %esp
    movl %esp, %edi
    cld
    rep movsl
    xorl %ecx, %ecx
    xorl %edx, %edx
    call *8(%ebp)
    cld
    movl %eax, %esi
    andl $-16, %esp
    call velquin_foreign_call_frame_slot
    movl (%eax), %ebp
    movl -16(%ebp), %ecx
    movl %ecx, (%eax)
    movl %esi, %eax
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace platform {

std::int32_t CallForeign(void* function, const std::uintptr_t* arguments, std::size_t count) {
    if (count > kMaxForeignArguments) {
        return 0;
    }
    return VelquinCallRestoringStack(function, arguments, count);
}

}  // namespace platform

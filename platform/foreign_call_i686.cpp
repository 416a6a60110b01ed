// 32-bit x86: a library's function may take its arguments off the stack itself (__stdcall)
// or leave that to the caller (__cdecl), and a library's file does not say which. The call
// below copies the arguments onto a fresh, 16-byte aligned stack area, calls, and then sets
// the stack pointer back from its frame pointer (EBP, which every x86 convention keeps), so
// whatever the function took off the stack does not matter. ECX and EDX are zero at the
// call, so a function that expects arguments in registers (__fastcall) reads zeros rather
// than whatever was there.
#include "platform/foreign_call.h"

// CallForeign(function, arguments, count) with the C convention.
extern "C" std::int32_t VelquinCallRestoringStack(
    void* function, const std::uintptr_t* arguments,
    std::size_t count) __asm__("velquin_call_restoring_stack");

__asm__(R"(
    .text
    .p2align 4
    .globl velquin_call_restoring_stack
velquin_call_restoring_stack:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl 12(%ebp), %esi
    leal 0(,%ecx,4), %eax
    subl %eax, %esp
    andl $-16, %esp
    movl %esp, %edi
    cld
    rep movsl
    xorl %edx, %edx
    call *8(%ebp)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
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

@ Small functions the memory-guard tests call one by one, each doing one thing a program should
@ not (or should) do: a store of any width anywhere, a stack pointer moved for one instruction,
@ and a handler function whose address may be installed in a slot. Run as a program, `main`
@ writes to its own data, then once to the boot ROM, and then waits.

    .text
    .arm
    .global main, store32, store8, swing_sp, handler
    .type   main, %function
    .type   store32, %function
    .type   store8, %function
    .type   swing_sp, %function
    .type   handler, %function
main:
    ldr     r0, =counter
    str     r0, [r0]
    mov     r0, #0x100
    str     r0, [r0]
1:  b       1b

@ store32(addr, value), store8(addr, value)
store32:
    str     r1, [r0]
    bx      lr
store8:
    strb    r1, [r0]
    bx      lr

@ swing_sp(sp): the current mode's stack pointer is `sp` for one load (through another
@ register), then back.
swing_sp:
    mov     r2, sp
    mov     sp, r0
    ldr     r3, [r2]
    mov     sp, r2
    bx      lr

handler:
    subs    pc, lr, #4
    .ltorg

    .section .rodata
    .global table
table:
    .word   1, 2, 3, 4

    .data
    .global counter
counter:
    .word   0

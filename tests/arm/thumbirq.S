@ A Thumb loop that timer 0 interrupts every few hundred instructions, and an ARM handler that
@ acknowledges the interrupt and returns: for stepping over an interrupt's entry and return
@ in Thumb state.
    .syntax unified
    .text
    .arm
    .global main
main:
    ldr     r0, =0x0C7FFF18             @ pISR_IRQ: the boot ROM dispatches IRQs through it
    adr     r1, handler
    str     r1, [r0]
    ldr     r0, =0x01D50000             @ TCFG0: prescaler 0; TCFG1: divider 1/2
    mov     r1, #0
    str     r1, [r0]
    str     r1, [r0, #4]
    ldr     r1, =2000
    str     r1, [r0, #0xC]              @ TCNTB0
    mov     r1, #0xA                    @ TCON: manual update, auto reload
    str     r1, [r0, #8]
    mov     r1, #0x9                    @ TCON: start, auto reload
    str     r1, [r0, #8]
    ldr     r0, =0x01E00000
    mov     r1, #5                      @ INTCON: IRQ on, not vectored, FIQ off
    str     r1, [r0]
    ldr     r1, =0x03FFDFFF             @ INTMSK: only timer 0 (and the global bit) unmasked
    str     r1, [r0, #0xC]
    mrs     r1, cpsr
    bic     r1, r1, #0x80
    msr     cpsr_c, r1
    adr     r1, loop + 1
    bx      r1

    .thumb
    .global loop
    .thumb_func
loop:
    adds    r2, #1
    b       loop

    .arm
    .balign 4
    .global handler
handler:
    stmfd   sp!, {r0, r1}
    ldr     r0, =0x01E00024             @ I_ISPC: timer 0 served
    mov     r1, #(1 << 13)
    str     r1, [r0]
    ldmfd   sp!, {r0, r1}
    .global handler_return
handler_return:
    subs    pc, lr, #4
    .ltorg

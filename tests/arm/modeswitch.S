@ Switches between supervisor and IRQ mode on every pass of an endless loop that changes
@ nothing else: each pass repeats the last exactly, yet shows two mode changes.
    .equ MODE_IRQ, 0xD2                 @ IRQ mode, IRQ and FIQ masked
    .equ MODE_SVC, 0xD3                 @ supervisor mode, IRQ and FIQ masked

    .text
    .arm
    .global main
main:
1:  msr     cpsr_c, #MODE_IRQ
    msr     cpsr_c, #MODE_SVC
    b       1b

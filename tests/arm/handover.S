@ Checks the boot ROM's hand-over. `main` records the state it is entered in, installs recording
@ handlers in the exception slots and in the slot of source 13, and then raises each exception
@ with known values in r0..r12. Every handler records r0..r14, spsr and cpsr as it sees them
@ (17 words) and returns; the test reads the records. For IRQ and FIQ the test drives the core's
@ lines and releases them while the handler waits at its `*_hold` label.

    .equ SLOTS, 0x0C7FFF00
    .equ UNMAPPED, 0x0A000000

@ Record r0..r14, spsr and cpsr into `rec`, then restore r0..r12 from it.
    .macro RECORD rec
    str     r0, scratch
    ldr     r0, =\rec + 4
    stmia   r0, {r1-r14}
    ldr     r1, scratch
    str     r1, [r0, #-4]
    mrs     r1, spsr
    str     r1, [r0, #56]
    mrs     r1, cpsr
    str     r1, [r0, #60]
    ldr     r0, =\rec
    ldmia   r0, {r0-r12}
    .endm

    .macro KNOWN
    ldr     r0, =known
    ldmia   r0, {r0-r12}
    msr     cpsr_f, #0xA0000000         @ N and C set
    .endm

    .macro INSTALL slot, handler
    ldr     r0, =\slot
    ldr     r1, =\handler
    str     r1, [r0]
    .endm

    .text
    .arm
    .global main
main:
    ldr     r0, =entry_state
    mrs     r1, cpsr
    str     r1, [r0]
    str     sp, [r0, #4]

    INSTALL SLOTS + 0x04, h_undef
    INSTALL SLOTS + 0x08, h_swi
    INSTALL SLOTS + 0x0C, h_pabt
    INSTALL SLOTS + 0x10, h_dabt
    INSTALL SLOTS + 0x18, h_irq
    INSTALL SLOTS + 0x1C, h_fiq
    INSTALL SLOTS + 0x20 + 4 * 13, h_src13

    KNOWN
    .global t_undef
t_undef:
    .word   0xE7F000F0                  @ permanently undefined

    KNOWN
    .global t_swi
t_swi:
    swi     0x42

    KNOWN
    .global t_dabt
t_dabt:
    ldr     r0, [r12]                   @ r12 holds an address nothing answers

    KNOWN
    .global t_pabt
t_pabt:
    bx      r12
after_pabt:

    KNOWN
    msr     cpsr_c, #0x53               @ SVC, IRQ enabled
    .global irq_loop1
irq_loop1:
    b       irq_loop1
after_irq1:
    KNOWN
    msr     cpsr_c, #0x53
    .global irq_loop2
irq_loop2:
    b       irq_loop2
after_irq2:
    KNOWN
    msr     cpsr_c, #0x93               @ SVC, FIQ enabled
    .global fiq_loop
fiq_loop:
    b       fiq_loop
after_fiq:
    msr     cpsr_c, #0xD3
    .global finished
finished:
    b       finished

h_undef:
    RECORD  rec_undef
    movs    pc, lr
h_swi:
    RECORD  rec_swi
    movs    pc, lr
h_dabt:
    RECORD  rec_dabt
    subs    pc, lr, #4                  @ past the aborted load
h_pabt:
    RECORD  rec_pabt
    ldr     lr, =after_pabt
    movs    pc, lr
h_irq:
    RECORD  rec_irq
    .global irq_hold1
irq_hold1:
    ldr     lr, =after_irq1 + 4
    subs    pc, lr, #4
h_src13:
    RECORD  rec_src13
    .global irq_hold2
irq_hold2:
    ldr     lr, =after_irq2 + 4
    subs    pc, lr, #4
h_fiq:
    RECORD  rec_fiq
    .global fiq_hold
fiq_hold:
    ldr     lr, =after_fiq + 4
    subs    pc, lr, #4

scratch:
    .word   0
    .ltorg

    .data
    .global known
known:
    .word   0x10101010, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666
    .word   0x77777777, 0x88888888, 0x99999999, 0xAAAAAAAA, 0xBBBBBBBB, UNMAPPED

    .bss
    .global entry_state, rec_undef, rec_swi, rec_dabt, rec_pabt, rec_irq, rec_src13, rec_fiq
entry_state: .space 8
rec_undef:   .space 68
rec_swi:     .space 68
rec_dabt:    .space 68
rec_pabt:    .space 68
rec_irq:     .space 68
rec_src13:   .space 68
rec_fiq:     .space 68

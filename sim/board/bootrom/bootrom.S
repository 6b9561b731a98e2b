@ The S3CEV40's boot ROM, loaded at 0x00000000 on every reset.
@
@ It stops the watchdog (the chip leaves reset with it running, and a program that does not know
@ about it would be reset about 1.3 s later, for ever), sets up the memory controller and a stack
@ for every exception mode, hands every exception
@ and interrupt to the handler whose address the firmware stores in the slot table at the top of
@ SDRAM, and enters the loaded image in supervisor mode.
@
@ Every address it uses (sim/board/memmap.h holds the same numbers for the simulator):
@   0x00000000..0x0000001C  exception vectors: reset, undefined, SWI, prefetch abort, data abort,
@                           (reserved), IRQ, FIQ
@   0x00000020              entry point of the loaded image, written by the loader (bit 0 set:
@                           Thumb code; 0: nothing loaded, the ROM waits forever)
@   0x00000024              return trap: a branch to itself, the return address the test
@                           harness gives functions it calls
@   0x00000100 + 0x20 * n   entry of interrupt source n (n = 0..25, bit n of INTPND): dispatches
@                           through slot 0x0C7FFF20 + 4 * n. In vectored mode the interrupt
@                           controller turns the fetch at 0x18 into a branch to this entry.
@   0x01D30000              watchdog: WTCON, written 0 (stopped, no reset, no interrupt)
@   0x01C80000..0x01C80030  memory controller: BWSCON, BANKCON0..7, REFRESH, BANKSIZE, MRSRB6/7
@   0x0C7FFF00..0x0C7FFF1C  exception slots: pISR_RESET (unused here), pISR_UNDEF, pISR_SWI,
@                           pISR_PABORT, pISR_DABORT, (unnamed), pISR_IRQ, pISR_FIQ
@   0x0C7FFF20..0x0C7FFF84  interrupt source slots pISR_ADC .. pISR_USB
@   stacks, each full-descending from its top, all above the last recording (0x0C7DC1FF):
@     SVC 0x0C7FFF00 (64 KiB), IRQ 0x0C7EFF00 (16 KiB), FIQ 0x0C7EBF00 (4 KiB),
@     abort 0x0C7EAF00 (4 KiB), undefined 0x0C7E9F00 (4 KiB); lowest used byte 0x0C7E8F00
@
@ A dispatcher leaves the processor exactly as the exception left it: it borrows two words below
@ the mode's stack pointer to build the jump, and restores r0 and sp on the way out; mode, lr and
@ spsr are never touched, so the handler's own return resumes the interrupted code.

    .equ SLOTS,         0x0C7FFF00
    .equ pISR_UNDEF,    SLOTS + 0x04
    .equ pISR_SWI,      SLOTS + 0x08
    .equ pISR_PABORT,   SLOTS + 0x0C
    .equ pISR_DABORT,   SLOTS + 0x10
    .equ pISR_IRQ,      SLOTS + 0x18
    .equ pISR_FIQ,      SLOTS + 0x1C
    .equ pISR_SOURCES,  SLOTS + 0x20

    .equ STACK_SVC,     0x0C7FFF00
    .equ STACK_IRQ,     0x0C7EFF00
    .equ STACK_FIQ,     0x0C7EBF00
    .equ STACK_ABT,     0x0C7EAF00
    .equ STACK_UND,     0x0C7E9F00

    .equ MEMCTRL,       0x01C80000
    .equ WTCON,         0x01D30000

    .equ MODE_FIQ,      0x11
    .equ MODE_IRQ,      0x12
    .equ MODE_SVC,      0x13
    .equ MODE_ABT,      0x17
    .equ MODE_UND,      0x1B
    .equ NO_INT,        0xC0            @ I and F set

@ Jump to the address held in `slot`, leaving every register as it was.
    .macro DISPATCH slot
    sub     sp, sp, #4                  @ room for the handler's address
    stmfd   sp!, {r0}
    ldr     r0, 1f
    ldr     r0, [r0]
    str     r0, [sp, #4]
    ldmfd   sp!, {r0, pc}               @ r0 and sp restored, pc = handler
1:  .word   \slot
    .endm

    .text
    .arm
    .global _start
_start:
vectors:
    b       reset                       @ 0x00
    b       undef                       @ 0x04
    b       swi                         @ 0x08
    b       pabort                      @ 0x0C
    b       dabort                      @ 0x10
    b       .                           @ 0x14 reserved
    b       irq                         @ 0x18 (vectored mode: replaced by the controller)
    b       fiq                         @ 0x1C
entry_point:
    .word   0                           @ 0x20 written by the loader
return_trap:
    b       return_trap                 @ 0x24

undef:  DISPATCH pISR_UNDEF
swi:    DISPATCH pISR_SWI
pabort: DISPATCH pISR_PABORT
dabort: DISPATCH pISR_DABORT
irq:    DISPATCH pISR_IRQ
fiq:    DISPATCH pISR_FIQ

@ One entry per interrupt source, 0x20 bytes apart.
    .org    0x100
    .irp    n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25
    .balign 0x20
    DISPATCH (pISR_SOURCES + 4 * \n)
    .endr

reset:
    @ Watchdog off before anything else: a program that wants it enables it itself.
    ldr     r0, =WTCON
    mov     r1, #0
    str     r1, [r0]

    @ Memory controller: 13 words, in register order.
    ldr     r0, =MEMCTRL
    adr     r1, memcfg
    ldmia   r1!, {r2-r8}
    stmia   r0!, {r2-r8}
    ldmia   r1, {r2-r7}
    stmia   r0, {r2-r7}

    @ A stack for every exception mode, with interrupts masked throughout.
    msr     cpsr_c, #(MODE_UND | NO_INT)
    ldr     sp, =STACK_UND
    msr     cpsr_c, #(MODE_ABT | NO_INT)
    ldr     sp, =STACK_ABT
    msr     cpsr_c, #(MODE_FIQ | NO_INT)
    ldr     sp, =STACK_FIQ
    msr     cpsr_c, #(MODE_IRQ | NO_INT)
    ldr     sp, =STACK_IRQ
    msr     cpsr_c, #(MODE_SVC | NO_INT)
    ldr     sp, =STACK_SVC

    @ Enter the image in supervisor mode (bx: a Thumb entry point works too).
    ldr     r12, entry_point
    cmp     r12, #0
    beq     no_image
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    adr     lr, image_returned
    bx      r12
image_returned:
no_image:
    b       no_image

@ Bus widths and timing: ROM 16-bit on bank 0; the seven-segment latch (bank 1) and the keypad
@ (bank 3) with the slowest timing; SDRAM on banks 6 and 7, refresh on for 64 MHz.
memcfg:
    .word   0x11111110                  @ BWSCON
    .word   0x00000600                  @ BANKCON0 ROM
    .word   0x00007FFC                  @ BANKCON1 seven-segment latch
    .word   0x00000700                  @ BANKCON2
    .word   0x00007FFC                  @ BANKCON3 keypad
    .word   0x00000700                  @ BANKCON4
    .word   0x00000700                  @ BANKCON5
    .word   0x00018000                  @ BANKCON6 SDRAM, Trcd 2, 8-bit column
    .word   0x00018000                  @ BANKCON7 SDRAM
    .word   0x008C060E                  @ REFRESH enabled, count for 64 MHz
    .word   0x00000016                  @ BANKSIZE
    .word   0x00000020                  @ MRSRB6 CAS latency 2
    .word   0x00000020                  @ MRSRB7
    .ltorg

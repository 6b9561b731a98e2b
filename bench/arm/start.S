@ Start-up of the CPU benchmark: a stack, a call of bench_main (ARM or Thumb, through BX), and
@ SWI 0 with the checksum in r0 to tell the host program that the run is over.
    .syntax unified
    .arm
    .section .text.start, "ax"
    .global _start
_start:
    ldr     sp, =__stack_top
    ldr     r0, =bench_main
    mov     lr, pc
    bx      r0
    swi     0
1:  b       1b

@ A small program to single-step: ARM code that enters Thumb state with BX, returns to ARM
@ state with BX PC, and raises an SWI, whose step ends at the SWI vector.
    .syntax unified
    .text
    .arm
    .global main
main:
    mov     r0, #1                      @ +0
    adr     r1, thumb_part + 1          @ +4
    bx      r1                          @ +8
    .thumb
    .thumb_func
thumb_part:
    movs    r0, #2                      @ +12
    adds    r0, #3                      @ +14
    bx      pc                          @ +16: ARM state at +20
    nop                                 @ +18
    .arm
    .balign 4
arm_again:
    mov     r2, #7                      @ +20
    swi     0x42                        @ +24
after_swi:
    b       after_swi

@ Small endless loops for the fast-forward tests, one per label. Each sets up its own registers,
@ so two boards started at the same label run the same instructions.
    .equ SEGS, 0x02140000
    .equ TCNTB3, 0x01D50030
    .equ TCNTO3, 0x01D50038

    .text
    .arm
    .global main
    .type   main, %function
main:
    b       main

@ Stores the value already there on every pass: the passes repeat unchanged.
    .global same_store
same_store:
    ldr     r1, =cell
    mov     r0, #7
    str     r0, [r1]
1:  str     r0, [r1]
    b       1b

@ Flips a bit in memory and forgets it: the registers repeat, memory does not.
    .global toggle_store
toggle_store:
    ldr     r1, =cell
1:  ldr     r0, [r1]
    eor     r0, r0, #1
    str     r0, [r1]
    mov     r0, #0
    b       1b

@ Reads timer 3's count and throws it away.
    .global count_poll
count_poll:
    ldr     r1, =TCNTO3
1:  ldr     r0, [r1]
    mov     r0, #0
    b       1b

@ Reads timer 3's count buffer, which holds still, in the same way.
    .global buffer_poll
buffer_poll:
    ldr     r1, =TCNTB3
1:  ldr     r0, [r1]
    mov     r0, #0
    b       1b

@ Blanks the display on every pass.
    .global segs_blank
segs_blank:
    ldr     r1, =SEGS
    mov     r0, #0xFF
1:  strb    r0, [r1]
    b       1b

@ Shows a digit and blanks it again on every pass.
    .global segs_blink
segs_blink:
    ldr     r1, =SEGS
1:  mov     r0, #0x12
    strb    r0, [r1]
    mov     r0, #0xFF
    strb    r0, [r1]
    b       1b

@ Counts the word at r1 down to 0 through memory (every pass loads and stores it), then waits
@ for ever.
    .macro count_down_at_r1
1:  ldr     r3, [r1]
    sub     r3, r3, #1
    str     r3, [r1]
    ldr     r3, [r1]
    cmp     r3, #0
    bne     1b
2:  b       2b
    .endm

@ A software delay with its counter in memory, as a C compiler writes `volatile n; while (n)
@ n = n - 1;`, then an endless wait.
    .global delay_memory
delay_memory:
    ldr     r1, =cell
    ldr     r0, =500000
    str     r0, [r1]
    count_down_at_r1

@ The same with the counter in a register.
    .global delay_register
delay_register:
    ldr     r0, =1000000
1:  subs    r0, r0, #1
    bne     1b
2:  b       2b

@ Counts down and stores a second word as it goes: not a loop that can be counted.
    .global delay_two_words
delay_two_words:
    ldr     r1, =cell
    ldr     r0, =0x7FFFFFFF
    str     r0, [r1]
1:  ldr     r3, [r1]
    sub     r3, r3, #1
    str     r3, [r1]
    str     r3, [r1, #4]
    cmp     r3, #0
    bne     1b
2:  b       2b

@ Moves the stack pointer out of its mode's area, then loads through another register on every
@ pass: the passes repeat unchanged, each with the stray stack pointer.
    .global stack_away
stack_away:
    ldr     r1, =cell
    ldr     sp, =0x0C300000
1:  ldr     r0, [r1]
    b       1b

@ A delay loop counting in the stack pointer, from the top of the supervisor stack: it leaves
@ the area after 64 Ki passes.
    .global delay_sp
delay_sp:
    ldr     r1, =cell
    ldr     sp, =0x0C7FFF00
1:  ldr     r0, [r1]
    subs    sp, sp, #1
    bne     1b
2:  b       2b

@ A delay loop with its counter in handler slot 20, which the test sets first.
    .equ SLOT20, 0x0C7FFF70
    .global delay_slot
delay_slot:
    ldr     r1, =SLOT20
    count_down_at_r1

@ Waits for each of timer 3's interrupt requests (the line masked) by polling the pending
@ register, and clears each one: the polls between two requests repeat, but the first after
@ a clearing still holds the reading that saw the request.
    .equ TCON, 0x01D50008
    .equ INTPND, 0x01E00004
    .equ I_ISPC, 0x01E00024
    .global tick_poll
tick_poll:
    ldr     r1, =TCNTB3
    mov     r0, #20
    str     r0, [r1]            @ a request every 20 steps of the timer
    ldr     r1, =TCON
    mov     r0, #0x20000
    str     r0, [r1]
    mov     r0, #0x90000
    str     r0, [r1]
    ldr     r1, =INTPND
    ldr     r2, =I_ISPC
    mov     r3, #(1 << 10)      @ timer 3
1:  ldr     r0, [r1]
    tst     r0, r3
    beq     1b
    str     r3, [r2]
    b       1b

@ From a function: changes memory for a while, passes that cannot be jumped over, then waits in
@ a long software delay before it returns.
    .global work_then_delay
work_then_delay:
    bl      1f
2:  b       2b
1:  ldr     r1, =cell
    ldr     r2, =20000
3:  ldr     r0, [r1]
    eor     r0, r0, #1
    str     r0, [r1]
    subs    r2, r2, #1
    bne     3b
    ldr     r0, =4000000
4:  subs    r0, r0, #1
    bne     4b
    bx      lr

    .ltorg

    .data
    .global cell
cell:
    .word   0, 0

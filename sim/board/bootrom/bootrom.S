@ Placeholder boot ROM: spins at the reset vector.
    .text
    .arm
    .global _start
_start:
    b _start

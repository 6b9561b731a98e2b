/* The benchmark program: everything in one block of RAM at 0x0C000000, the stack at its top. */
ENTRY(_start)
MEMORY { ram (rwx) : ORIGIN = 0x0C000000, LENGTH = 1M }
SECTIONS {
  .text : { *(.text.start) *(.text*) *(.rodata*) } > ram
  .data : { *(.data*) } > ram
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > ram
  __stack_top = ORIGIN(ram) + LENGTH(ram);
}

/*
 * Image layout for the S3CEV40's SDRAM.
 *
 * One load segment at 0x0C100000: .text, .rodata, .data, .lcdbuffer, .bss, in
 * this order. The boot ROM's loader places it as linked and zero-fills what the
 * file does not hold, then enters main in supervisor mode. Nothing runs before
 * main: there is no start-up code, so static constructors and destructors are
 * refused at link time.
 *
 * The image must end below the pictures at 0x0C220000; the region below makes
 * the link fail if it grows into them.
 */
ENTRY(main)

MEMORY
{
    IMAGE (rwx) : ORIGIN = 0x0C100000, LENGTH = 0x0C220000 - 0x0C100000
}

PHDRS
{
    image PT_LOAD FLAGS(7);
}

SECTIONS
{
    _image_start = ORIGIN(IMAGE);
    _code_start  = _image_start;

    .text : ALIGN(4)
    {
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > IMAGE :image
    _code_end  = .;
    _data_start = _code_end;

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        /* Unwind tables that libgcc's helpers carry (never used: no exceptions). */
        *(.ARM.extab* .gnu.linkonce.armextab.*)
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
        . = ALIGN(4);
    } > IMAGE :image

    .data : ALIGN(4)
    {
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
    } > IMAGE :image

    /* Static constructors and destructors would need start-up code. */
    .init_array : { KEEP(*(.preinit_array*)) KEEP(*(.init_array*)) KEEP(*(.ctors*)) } > IMAGE :image
    .fini_array : { KEEP(*(.fini_array*)) KEEP(*(.dtors*)) } > IMAGE :image

    /* The LCD frame buffer: the controller addresses it within one 4 MiB bank. */
    .lcdbuffer : ALIGN(4)
    {
        *(.lcdbuffer .lcdbuffer.*)
        . = ALIGN(4);
    } > IMAGE :image

    .bss (NOLOAD) : ALIGN(4)
    {
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(4);
    } > IMAGE :image

    _data_end  = .;
    _image_end = .;
    end        = .;

    /* Read-only, initialised and zero-initialised data; the frame buffer is not counted. */
    _data_size  = SIZEOF(.rodata) + SIZEOF(.data) + SIZEOF(.bss);
    _code_size  = _code_end - _code_start;
    _total_size = _code_size + _data_size;

    ASSERT(SIZEOF(.init_array) == 0, "static constructors need start-up code the image does not have")
    ASSERT(SIZEOF(.fini_array) == 0, "static destructors are not supported")
    ASSERT(SIZEOF(.lcdbuffer) == 0 ||
           (ADDR(.lcdbuffer) >> 22) == ((ADDR(.lcdbuffer) + SIZEOF(.lcdbuffer) - 1) >> 22),
           "the frame buffer crosses a 4 MiB boundary")

    /DISCARD/ : { *(.note.gnu.build-id) }
}

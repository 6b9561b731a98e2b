// System services: start-up, default handlers and the fatal error, the banner,
// the heap and idle.
#include "system.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "uart.h"

// ---- Clocks ----
// Written once by sys_init; volatile so the stores stay in the image where a
// debugger (or a test) can read them.
static volatile uint32 clk_normal = CLKIN;   // PLL clock, Hz
static volatile uint32 clk_slow   = CLKIN;   // what slow mode would give, Hz

extern "C" {
uint32 mclk = CLKIN;
}

// ---- Image layout (linker script): each symbol's address is its value ----
extern "C" char _code_start[], _code_end[], _code_size[];
extern "C" char _data_start[], _data_end[], _data_size[];
extern "C" char _total_size[];
extern "C" char end[];

// ---- Heap ----
static char *heap_base = end;   // next free address, only grows

extern "C" void *getmem(uint32 nbytes)
{
    const uint32 p = ((uint32)heap_base + 3U) & ~3U;
    // The block must end at or below the pictures; a refused request reserves
    // nothing (not even the alignment).
    if (p > HEAP_LIMIT || nbytes > HEAP_LIMIT - p)
        return NULL;
    heap_base = (char *)(p + nbytes);
    return (void *)p;
}

extern "C" void sleep(void)
{
    CLKCON |= 0x4U;   // IDLE: the core stops until an interrupt request
}

// ---- Fatal error ----
static void fatal_delay(void)
{
    volatile uint32 i = 0;
    while (i <= 99999)
        i = i + 1;
}

// Reports msg on the console and flashes E and both LEDs until reset. Runs
// inside an exception handler: IRQ is masked there and FIQ is never enabled,
// so nothing interrupts the alarm.
[[noreturn]] static void fatalerror(const char *msg)
{
    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);
    PCONB = 0x14F;   // LED pins PB9, PB10 outputs, whatever a driver did
    for (;;) {
        SEGS = 0x70;     // E
        PDATB = 0;       // both LEDs lit
        fatal_delay();
        SEGS = 0xFF;     // dark
        PDATB = 0x600;   // both LEDs dark
        fatal_delay();
    }
}

// ---- Default handlers ----
#define DUMMY_ISR(name, kind)                                        \
    extern "C" __attribute__((interrupt(kind))) void isr_##name##_dummy(void) \
    {                                                                \
        fatalerror("ejecutando isr_" #name "_dummy");                \
    }

DUMMY_ISR(SWI, "SWI")
DUMMY_ISR(UNDEF, "UNDEF")
DUMMY_ISR(IRQ, "IRQ")
DUMMY_ISR(FIQ, "FIQ")
DUMMY_ISR(PABORT, "ABORT")
DUMMY_ISR(DABORT, "ABORT")
DUMMY_ISR(ADC, "IRQ")
DUMMY_ISR(RTC, "IRQ")
DUMMY_ISR(UTXD1, "IRQ")
DUMMY_ISR(UTXD0, "IRQ")
DUMMY_ISR(SIO, "IRQ")
DUMMY_ISR(IIC, "IRQ")
DUMMY_ISR(URXD1, "IRQ")
DUMMY_ISR(URXD0, "IRQ")
DUMMY_ISR(TIMER5, "IRQ")
DUMMY_ISR(TIMER4, "IRQ")
DUMMY_ISR(TIMER3, "IRQ")
DUMMY_ISR(TIMER2, "IRQ")
DUMMY_ISR(TIMER1, "IRQ")
DUMMY_ISR(TIMER0, "IRQ")
DUMMY_ISR(UERR01, "IRQ")
DUMMY_ISR(WDT, "IRQ")
DUMMY_ISR(BDMA1, "IRQ")
DUMMY_ISR(BDMA0, "IRQ")
DUMMY_ISR(ZDMA1, "IRQ")
DUMMY_ISR(ZDMA0, "IRQ")
DUMMY_ISR(TICK, "IRQ")
DUMMY_ISR(PB, "IRQ")
DUMMY_ISR(ETHERNET, "IRQ")
DUMMY_ISR(TS, "IRQ")
DUMMY_ISR(KEYPAD, "IRQ")
DUMMY_ISR(USB, "IRQ")

#define SLOT(name) pISR_##name = (uint32)isr_##name##_dummy

// Every named slot but pISR_RESET (and the reserved word) gets its default.
static void install_dummy_isr(void)
{
    SLOT(SWI);
    SLOT(UNDEF);
    SLOT(IRQ);
    SLOT(FIQ);
    SLOT(PABORT);
    SLOT(DABORT);
    SLOT(ADC);
    SLOT(RTC);
    SLOT(UTXD1);
    SLOT(UTXD0);
    SLOT(SIO);
    SLOT(IIC);
    SLOT(URXD1);
    SLOT(URXD0);
    SLOT(TIMER5);
    SLOT(TIMER4);
    SLOT(TIMER3);
    SLOT(TIMER2);
    SLOT(TIMER1);
    SLOT(TIMER0);
    SLOT(UERR01);
    SLOT(WDT);
    SLOT(BDMA1);
    SLOT(BDMA0);
    SLOT(ZDMA1);
    SLOT(ZDMA0);
    SLOT(TICK);
    SLOT(PB);
    SLOT(ETHERNET);
    SLOT(TS);
    SLOT(KEYPAD);
    SLOT(USB);
}

// ---- Ports ----
// Two passes. Data before configuration, so pins that become outputs start
// high. The first makes nearly everything an output with pull-ups off; the
// second is the board's configuration.
struct port_pass {
    uint32 pcona, pconb;
    uint32 pconc, pupc, pcond, pupd, pcone, pupe, pconf, pupf, pcong, pupg;
    uint32 spucr, extint;
};

static void port_write(const port_pass &c)
{
    PDATA = 0xFFFFFFFF; PCONA = c.pcona;
    PDATB = 0xFFFFFFFF; PCONB = c.pconb;
    PDATC = 0xFFFFFFFF; PCONC = c.pconc; PUPC = c.pupc;
    PDATD = 0xFFFFFFFF; PCOND = c.pcond; PUPD = c.pupd;
    PDATE = 0xFFFFFFFF; PCONE = c.pcone; PUPE = c.pupe;
    PDATF = 0xFFFFFFFF; PCONF = c.pconf; PUPF = c.pupf;
    PDATG = 0xFFFFFFFF; PCONG = c.pcong; PUPG = c.pupg;
    SPUCR = c.spucr;
    EXTINT = c.extint;
}

static void port_init(void)
{
    static const port_pass pass1 = {
        0xFE, 0x14F,
        0x55555555, 0xFFFFFFFF, 0x5555, 0xFFFFFFFF, 0x15555, 0xFFFFFFFF,
        0x2555, 0xFFFFFFFF, 0x5555, 0xFFFFFFFF,
        7, 0x22222222,
    };
    // PB6 nGCS1 (display latch) and PB8 nGCS3 (keypad) in bus function, LEDs
    // dark; port D to the LCD; PE1/PE2 UART0; PG1 EINT1 (keypad) with pull-up.
    static const port_pass pass2 = {
        0xFE, 0x14F,
        0x5FF555FF, 0x94FB, 0xAAAA, 0xFF, 0x255A9, 0x1FB,
        0x251A, 0x74, 0xF5FF, 0x30,
        7, 0x22000220,
    };
    port_write(pass1);
    port_write(pass2);
}

// ---- Banner ----
// Not inlined into sys_init, so a test can print the banner at another clock.
__attribute__((noinline)) static void show_sys_info(void)
{
    const uint32 code_size = (uint32)_code_size;
    const uint32 data_size = (uint32)_data_size;
    const uint32 total_size = (uint32)_total_size;

    uart0_puts("*******************************************\n");
    uart0_puts("\nZuvo Firmware 0.01");
    uart0_puts("\n");
    uart0_puts("Gestor de colas de cajas para supermercado - Zuvo Sistemas");
    uart0_puts("\n");
    // GCC takes __DATE__ and __TIME__ from SOURCE_DATE_EPOCH when the build sets it, so two
    // builds of one commit give the same image.
    uart0_puts("\nCompilado: ");
    uart0_puts(__DATE__);
    uart0_puts(" (");
    uart0_puts(__TIME__);
    uart0_puts(")");
    uart0_puts("\n- Compilador ......... GCC ");
    uart0_puts(__VERSION__);
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- CPU ................ ");
    uart0_puts(CPU);
    uart0_puts(" (ARM7TDMI)");
    uart0_puts("\n- Memoria ROM ........ ");
    uart0_putint((int32)(ROM_SIZE >> 20));
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    uart0_putint((int32)(RAM_SIZE >> 20));
    uart0_puts(" MB");
    uart0_puts("\n- Memoria Cache ...... desactivada");
    uart0_puts("\n- Reloj .............. ");
    uart0_putint((int32)(mclk / 1000000U));
    uart0_puts(" MHz\n");
    uart0_puts("\nMemoria total usada: ");
    uart0_putint((int32)(total_size / 1024U));
    uart0_puts("KB (");
    uart0_putint((int32)total_size);
    uart0_puts(" B, ");
    uart0_putint((int32)(total_size * 100U / RAM_SIZE));
    uart0_puts("%)");
    uart0_puts("\n- Programa ........... ");
    uart0_putint((int32)(code_size / 1024U));
    uart0_puts("KB (");
    uart0_putint((int32)code_size);
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex((uint32)_code_start);
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex((uint32)_code_end - 1U);
    uart0_puts("\n- Datos globales ..... ");
    uart0_putint((int32)(data_size / 1024U));
    uart0_puts("KB (");
    uart0_putint((int32)data_size);
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex((uint32)_data_start);
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex((uint32)_data_end - 1U);
    uart0_puts("\n*******************************************\n");
}

// ---- Start-up ----
extern "C" void sys_init(void)
{
    WTCON = 0;                  // watchdog and its reset off
    INTMSK = 0xFFFFFFFF;        // every source and the global mask
    LOCKTIME = 0xFFF;           // before the PLL changes
    PLLCON = 0x38021;           // MDIV 56, PDIV 2, SDIV 1: 64 MHz from 8 MHz
    clk_normal = 64000000;
    CLKSLOW = 8;                // slow divider only; slow mode not selected
    clk_slow = 500000;
    CLKCON = 0x7FF8;            // every peripheral clock on
    mclk = clk_normal;
    SBUSCON = 0x8000001B;
    SYSCFG = 0;                 // cache off
    I_PMST = 0x1F1B;
    I_PSLV = 0x1B1B1B1B;
    INTMOD = 0;                 // all IRQ, no FIQ
    install_dummy_isr();
    EXTINTPND = 0xFFFFFFFF;     // stale EINT4..7 sub-requests
    I_ISPC = 0xFFFFFFFF;        // stale requests
    INTCON = 1;                 // vectored IRQ, IRQ line on, FIQ line off
    SET_OPMODE(SVCMODE);
    SET_IRQFLAG(0);
    SET_FIQFLAG(1);
    port_init();
    uart0_init();
    show_sys_info();
}

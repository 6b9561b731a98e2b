// System services: start-up, default handlers and the fatal error, the banner,
// the heap and idle.
#include "system.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "uart.h"

// ---- Clocks ----
// Written once by sys_init; volatile so the stores stay in the image where a
// debugger (or a test) can read them.
static volatile uint32 clk_normal = CLKIN;  // PLL clock, Hz
static volatile uint32 clk_slow = CLKIN;    // what slow mode would give, Hz

extern "C" {
uint32 mclk = CLKIN;
}

// ---- Image layout (linker script): each symbol's address is its value ----
extern "C" char _code_start[], _code_end[], _code_size[];
extern "C" char _data_start[], _data_end[], _data_size[];
extern "C" char _total_size[];
extern "C" char end[];

// ---- Heap ----
static char* heap_base = end;  // next free address, only grows

extern "C" void* getmem(uint32 nbytes) {
  const uint32 p = ((uint32)heap_base + 3U) & ~3U;
  // The block must end at or below the pictures; a refused request reserves
  // nothing (not even the alignment).
  if (p > HEAP_LIMIT || nbytes > HEAP_LIMIT - p) return NULL;
  heap_base = (char*)(p + nbytes);
  return (void*)p;
}

extern "C" void sleep(void) {
  CLKCON |= CLKCON_IDLE;  // the core stops until an interrupt request
}

// ---- Ports: the board's configuration of port B ----
// PB0..PB3 and the chip selects of the display latch (PB6) and the keypad (PB8) in
// their bus functions; the L3 lines (PB4, PB5), PB7 and the LEDs (PB9, PB10) outputs.
static const uint32 PCONB_BOARD = PORT_PINS(0, 3) | PORT_PIN(SEGS_CS_PIN) | PORT_PIN(KEYPAD_CS_PIN);

// ---- Fatal error ----
static void fatal_delay(void) {
  volatile uint32 i = 0;
  while (i <= 99999) i = i + 1;
}

// Reports msg on the console and flashes E and both LEDs until reset. Runs
// inside an exception handler: IRQ is masked there and FIQ is never enabled,
// so nothing interrupts the alarm.
[[noreturn]] static void fatalerror(const char* msg) {
  uart0_puts("\n\n*** ERROR FATAL: ");
  uart0_puts(msg);
  PCONB = PCONB_BOARD;  // LED pins outputs, whatever a driver did
  for (;;) {
    SEGS = 0x70;  // E
    PDATB = 0;    // both LEDs lit
    fatal_delay();
    SEGS = 0xFF;       // dark
    PDATB = LED_PINS;  // both LEDs dark
    fatal_delay();
  }
}

// ---- Default handlers ----
#define DUMMY_ISR(name, kind)                                                 \
  extern "C" __attribute__((interrupt(kind))) void isr_##name##_dummy(void) { \
    fatalerror("ejecutando isr_" #name "_dummy");                             \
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
static void install_dummy_isr(void) {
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

// One port: every data bit high first, then the configuration (and the pull-ups).
static inline void port_set(volatile uint32& pdat, volatile uint32& pcon, uint32 con) {
  pdat = 0xFFFFFFFF;
  pcon = con;
}

static inline void port_set(volatile uint32& pdat, volatile uint32& pcon, volatile uint32& pup,
                            uint32 con, uint32 up) {
  port_set(pdat, pcon, con);
  pup = up;
}

static void port_write(const port_pass& c) {
  port_set(PDATA, PCONA, c.pcona);
  port_set(PDATB, PCONB, c.pconb);
  port_set(PDATC, PCONC, PUPC, c.pconc, c.pupc);
  port_set(PDATD, PCOND, PUPD, c.pcond, c.pupd);
  port_set(PDATE, PCONE, PUPE, c.pcone, c.pupe);
  port_set(PDATF, PCONF, PUPF, c.pconf, c.pupf);
  port_set(PDATG, PCONG, PUPG, c.pcong, c.pupg);
  SPUCR = c.spucr;
  EXTINT = c.extint;
}

// Port A: PA1..PA7 address lines, PA0, PA8 and PA9 (L3 data) outputs.
static const uint32 PCONA_BOARD = PORT_PINS(1, 7);
// Every pull-up off.
static const uint32 PUP_ALL_OFF = 0xFFFFFFFFU;
// The data bus without pull-ups, pins floating in stop mode.
static const uint32 SPUCR_BOARD = SPUCR_SPUCR0 | SPUCR_SPUCR1 | SPUCR_HZ_STOP;

static void port_init(void) {
  // Nearly every pin an output.
  static const port_pass pass1 = {
      .pcona = PCONA_BOARD,
      .pconb = PCONB_BOARD,
      .pconc = PCON_FIELDS(0, 15, PCON_OUTPUT),
      .pupc = PUP_ALL_OFF,
      .pcond = PCON_FIELDS(0, 7, PCON_OUTPUT),
      .pupd = PUP_ALL_OFF,
      .pcone = PCON_FIELDS(0, 8, PCON_OUTPUT),
      .pupe = PUP_ALL_OFF,
      .pconf = PCON_FIELDS(0, 4, PCON_OUTPUT) | PCONF_FIELD3(5, PCON_OUTPUT) |
               PCONF_FIELD3(6, PCON_OUTPUT),
      .pupf = PUP_ALL_OFF,
      .pcong = PCON_FIELDS(0, 7, PCON_OUTPUT),
      .pupg = PUP_ALL_OFF,
      .spucr = SPUCR_BOARD,
      .extint = EXTINT_FIELD(0, EXTINT_FALLING) * 0x11111111U,  // every line on its falling edge
  };
  // The board.
  static const port_pass pass2 = {
      .pcona = PCONA_BOARD,
      .pconb = PCONB_BOARD,
      // PC0..PC3 the IIS lines, PC10..PC13 function 2; pull-ups on PC2 (IISDI), PC8, PC9,
      // PC11, PC13, PC14.
      .pconc = PCON_FIELDS(0, 3, PCON_FUNC2) | PCON_FIELDS(4, 9, PCON_OUTPUT) |
               PCON_FIELDS(10, 13, PCON_FUNC2) | PCON_FIELDS(14, 15, PCON_OUTPUT),
      .pupc = PORT_PINS(0, 15) & ~(PORT_PIN(2) | PORT_PIN(8) | PORT_PIN(9) | PORT_PIN(11) |
                                   PORT_PIN(13) | PORT_PIN(14)),
      // Port D: the LCD's VD0..VD3, VCLK, VLINE, VM and VFRAME.
      .pcond = PCON_FIELDS(0, 7, PCON_FUNC1),
      .pupd = PORT_PINS(0, 7),
      // PE1 TxD0 and PE2 RxD0 (UART0, the pull-up on RxD0 only), PE3 function 1, PE8 the
      // codec clock.
      .pcone = PCON_FIELD(0, PCON_OUTPUT) | PCON_FIELDS(1, 3, PCON_FUNC1) |
               PCON_FIELDS(4, 7, PCON_OUTPUT) | PCON_FIELD(8, PCON_FUNC1),
      .pupe = PORT_PINS(0, 8) & ~PORT_PIN(2),
      // PF0, PF1 function 1, PF3, PF7, PF8 inputs; pull-ups off on the outputs.
      .pconf = PCON_FIELDS(0, 1, PCON_FUNC1) | PCON_FIELD(2, PCON_OUTPUT) |
               PCON_FIELD(3, PCON_INPUT) | PCON_FIELD(4, PCON_OUTPUT) |
               PCONF_FIELD3(5, PCON_OUTPUT) | PCONF_FIELD3(6, PCON_OUTPUT),
      .pupf = PORT_PIN(2) | PORT_PINS(4, 6),
      // PG0..PG3, PG6, PG7 the external interrupts (PG1 the keypad's EINT1), pulled up.
      .pcong = PCON_FIELDS(0, 3, PCON_FUNC2) | PCON_FIELDS(4, 5, PCON_OUTPUT) |
               PCON_FIELDS(6, 7, PCON_FUNC2),
      .pupg = PORT_PINS(4, 5),
      .spucr = SPUCR_BOARD,
      // EINT1, EINT2, EINT6, EINT7 on the falling edge, the others low level.
      .extint = EXTINT_FIELD(1, EXTINT_FALLING) | EXTINT_FIELD(2, EXTINT_FALLING) |
                EXTINT_FIELD(6, EXTINT_FALLING) | EXTINT_FIELD(7, EXTINT_FALLING),
  };
  port_write(pass1);
  port_write(pass2);
}

// ---- Banner ----
static void show_sys_info(void) {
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
extern "C" void sys_init(void) {
  WTCON = 0;                         // watchdog and its reset off
  INTMSK = 0xFFFFFFFF;               // every source and the global mask
  LOCKTIME = LOCKTIME_LTIME(0xFFF);  // before the PLL changes
  // 64 MHz from 8 MHz: (56 + 8) x 8 MHz / ((2 + 2) x 2^1).
  PLLCON = PLLCON_MDIV(56) | PLLCON_PDIV(2) | PLLCON_SDIV(1);
  clk_normal = 64000000;
  CLKSLOW = CLKSLOW_SLOW_VAL(8);  // 8 MHz / 16 in slow mode, which is not selected
  clk_slow = 500000;
  CLKCON = CLKCON_PWMTIMER | CLKCON_ZDMA | CLKCON_SIO | CLKCON_LCDC | CLKCON_BDMA | CLKCON_UART0 |
           CLKCON_UART1 | CLKCON_GPIO | CLKCON_RTC | CLKCON_ADC | CLKCON_IIC |
           CLKCON_IIS;  // every peripheral clock on
  mclk = clk_normal;
  // Fixed bus priorities: LCD DMA, zero-wait DMA, bridge DMA, external masters.
  SBUSCON = SBUSCON_FIX | SBUSCON_LCD_DMA(0) | SBUSCON_ZDMA(1) | SBUSCON_BDMA(2) | SBUSCON_nBREQ(3);
  SYSCFG = 0;  // cache off
  // Fixed interrupt priorities, each arbiter's inputs in their natural order.
  I_PMST = I_PMST_FIXED | I_PRIORITY_RANKS(0, 1, 2, 3);
  I_PSLV = I_PRIORITY_RANKS(0, 1, 2, 3) * 0x01010101U;
  INTMOD = 0;  // all IRQ, no FIQ
  install_dummy_isr();
  EXTINTPND = 0xFFFFFFFF;  // stale EINT4..7 sub-requests
  I_ISPC = 0xFFFFFFFF;     // stale requests
  INTCON = INTCON_F;       // vectored IRQ, IRQ line on, FIQ line off
  SET_OPMODE(SVCMODE);
  SET_IRQFLAG(0);
  SET_FIQFLAG(1);
  port_init();
  uart0_init();
  show_sys_info();
}

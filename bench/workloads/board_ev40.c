/* The board layer on the S3CEV40 (S3C44B0X): PWM timer 0 for the periodic interrupt, through the
 * boot ROM's IRQ slot; UART0's transmitter status and timer 1's count buffer for polling.
 * ARM code: the boot ROM enters the IRQ handler in ARM state. */
#include "board_cpu.h"
#include "workload.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define TCFG0 REG(0x01D50000)
#define TCFG1 REG(0x01D50004)
#define TCON REG(0x01D50008)
#define TCNTB0 REG(0x01D5000C)
#define TCNTB1 REG(0x01D50018)
#define TCON_T0_START 0x1u
#define TCON_T0_UPDATE 0x2u
#define TCON_T0_RELOAD 0x8u
#define INTCON REG(0x01E00000)
#define INTMSK REG(0x01E0000C)
#define I_ISPC REG(0x01E00024)
#define INTCON_FIQ_OFF 0x1u  /* IRQ on, non-vectored */
#define INTCON_NONVECTORED 0x4u
#define BIT_GLOBAL (1u << 26)
#define BIT_TIMER0 (1u << 13)
#define INT_ALL 0x07FFFFFFu
#define UTRSTAT0 REG(0x01D00010)
#define UTRSTAT_TX_EMPTY 0x2u
#define pISR_IRQ REG(0x0C7FFF18)
/* mclk out of reset is 51.2 MHz; prescaler 0 and divider 1/2 count at 25.6 MHz. */
#define COUNTS_PER_10US 256u

static void (*tick_fn)(void);
static uint32_t irq_stack[256];

__attribute__((interrupt("IRQ"))) static void timer_irq(void) {
  I_ISPC = BIT_TIMER0;
  tick_fn();
}

void board_timer_start(uint32_t period_us, void (*tick)(void)) {
  tick_fn = tick;
  set_irq_stack(irq_stack + 256);
  pISR_IRQ = (uint32_t)timer_irq;
  TCFG0 = 0;
  TCFG1 = 0;
  TCNTB0 = period_us / 10 * COUNTS_PER_10US;
  TCON = TCON_T0_UPDATE | TCON_T0_RELOAD;
  TCON = TCON_T0_START | TCON_T0_RELOAD;
  I_ISPC = BIT_TIMER0;
  INTCON = INTCON_NONVECTORED | INTCON_FIQ_OFF;
  INTMSK = INT_ALL & ~(BIT_GLOBAL | BIT_TIMER0);
  irq_enable(1);
}

void board_timer_stop(void) {
  irq_enable(0);
  TCON = 0;
  INTMSK = INT_ALL;
}

int board_device_ready(void) { return (UTRSTAT0 & UTRSTAT_TX_EMPTY) != 0; }
void board_device_write(uint32_t v) { TCNTB1 = v & 0xFFFF; }
uint32_t board_device_read(void) { return TCNTB1 & 0xFFFF; }

/* The board layer on QEMU's versatilepb: SP804 timer 0 (1 MHz) for the periodic interrupt
 * through the PL190 interrupt controller and the IRQ vector at 0x18; the PL011's flag register
 * and the second SP804's reload register for polling. ARM code, as the vector enters it. */
#include "board_cpu.h"
#include "workload.h"

#define REG(a) (*(volatile uint32_t*)(a))
#define TIMER0_LOAD REG(0x101E2000)
#define TIMER0_CONTROL REG(0x101E2008)
#define TIMER0_INTCLR REG(0x101E200C)
#define TIMER_ENABLE 0x80u
#define TIMER_PERIODIC 0x40u
#define TIMER_INTEN 0x20u
#define TIMER_32BIT 0x02u
#define TIMER2_LOAD REG(0x101E3000)
#define VIC_INTENABLE REG(0x10140010)
#define VIC_INTENCLEAR REG(0x10140014)
#define VIC_TIMER01 (1u << 4)
#define UART0_FR REG(0x101F1018)
#define UART_FR_TXFE 0x80u
#define VECTOR_IRQ REG(0x18)
#define VECTOR_IRQ_TARGET REG(0x38)
#define LDR_PC_PC_24 0xE59FF018u /* ldr pc, [pc, #24]: the word at 0x38 */

static void (*tick_fn)(void);
static uint32_t irq_stack[256];

__attribute__((interrupt("IRQ"))) static void timer_irq(void) {
  TIMER0_INTCLR = 1;
  tick_fn();
}

void board_timer_start(uint32_t period_us, void (*tick)(void)) {
  tick_fn = tick;
  set_irq_stack(irq_stack + 256);
  VECTOR_IRQ_TARGET = (uint32_t)timer_irq;
  VECTOR_IRQ = LDR_PC_PC_24;
  TIMER0_LOAD = period_us;
  TIMER0_CONTROL = TIMER_ENABLE | TIMER_PERIODIC | TIMER_INTEN | TIMER_32BIT;
  VIC_INTENABLE = VIC_TIMER01;
  irq_enable(1);
}

void board_timer_stop(void) {
  irq_enable(0);
  TIMER0_CONTROL = 0;
  VIC_INTENCLEAR = VIC_TIMER01;
}

int board_device_ready(void) { return (UART0_FR & UART_FR_TXFE) != 0; }
void board_device_write(uint32_t v) { TIMER2_LOAD = v & 0xFFFF; }
uint32_t board_device_read(void) { return TIMER2_LOAD & 0xFFFF; }

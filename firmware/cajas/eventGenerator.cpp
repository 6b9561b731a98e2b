// The event queue and the keypad event generator.
//
// The generator lives in a chain of four interrupt handlers, driven alternately by the keypad's
// line (EINT1) and by one-shot interrupts of timer 0:
//
//   waiting for a press --falling edge--> keypad_down_isr: 30 ms one-shot, keypad masked
//   press debounce      --timer 0------> timer0_down_isr: scan, echo, event; arm the rising edge
//   waiting for release --rising edge--> keypad_up_isr:   100 ms one-shot, keypad masked
//   release debounce    --timer 0------> timer0_up_isr:   arm the falling edge again
//
// so both edges are debounced without any busy waiting, and key presses are taken while the
// main loop is blocked in a long announcement.
#include "eventGenerator.h"

#include "keypad.h"
#include "leds.h"
#include "rtc.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "segs.h"
#include "system.h"
#include "timers.h"

#define MAXEVENTS 256

// ---- The queue ----
// Single producer (timer0_down_isr, IRQ mode), single consumer (the main loop). Each side owns
// its index; only the count is shared, and it is changed with interrupts masked. A slot is
// written or read completely before the count changes, so the other side never sees half an
// event. Full means 255: one slot of the ring is always free.
static volatile struct {
  event_t buffer[MAXEVENTS];
  uint16 size;
  uint16 head;
  uint16 tail;
} efifo;

static void event_copy(volatile event_t* dst, const volatile event_t* src) {
  dst->time.sec = src->time.sec;
  dst->time.min = src->time.min;
  dst->time.hour = src->time.hour;
  dst->time.mday = src->time.mday;
  dst->time.wday = src->time.wday;
  dst->time.mon = src->time.mon;
  dst->time.year = src->time.year;
  dst->id = src->id;
  dst->arg = src->arg;
}

static void efifo_init(void) {
  efifo.head = 0;
  efifo.tail = 0;
  efifo.size = 0;
}

static boolean efifo_is_empty(void) { return efifo.size == 0; }

static boolean efifo_is_full(void) { return efifo.size == MAXEVENTS - 1; }

static void efifo_enqueue(event_t* pevent) {
  event_copy(&efifo.buffer[efifo.tail], pevent);
  uint16 tail = efifo.tail + 1;
  efifo.tail = tail == MAXEVENTS ? 0 : tail;
  INT_DISABLE;
  efifo.size = efifo.size + 1;
  INT_ENABLE;
}

static void efifo_dequeue(event_t* pevent) {
  event_copy(pevent, &efifo.buffer[efifo.head]);
  uint16 head = efifo.head + 1;
  efifo.head = head == MAXEVENTS ? 0 : head;
  INT_DISABLE;
  efifo.size = efifo.size - 1;
  INT_ENABLE;
}

extern "C" boolean any_event(void) { return !efifo_is_empty(); }

extern "C" void get_event(event_t* pevent) {
  // Never taken by the main loop, which asks any_event first; an empty queue must not let the
  // count wrap below zero.
  if (efifo_is_empty()) {
    pevent->id = 0;
    return;
  }
  efifo_dequeue(pevent);
}

// ---- The generator ----

static boolean arg_needed;       // a command key (A or C) waits for its checkout digit
static boolean clients_waiting;  // the generator's own record, mirrored by both LEDs

static void keypad_down_isr(void) __attribute__((interrupt("IRQ")));
static void timer0_down_isr(void) __attribute__((interrupt("IRQ")));
static void keypad_up_isr(void) __attribute__((interrupt("IRQ")));
static void timer0_up_isr(void) __attribute__((interrupt("IRQ")));

// The keypad's trigger, the edge of its EINT line that raises the next interrupt.
#define EINT1_FALLING EXTINT_FIELD(KEYPAD_EINT, EXTINT_FALLING)  // a key goes down
#define EINT1_RISING  EXTINT_FIELD(KEYPAD_EINT, EXTINT_RISING)   // all keys are up again

static void keypad_trigger(uint32 edge) {
  EXTINT = (EXTINT & ~EXTINT_FIELD_MASK(KEYPAD_EINT)) | edge;
}

static void stamp_and_queue(event_t* event) {
  rtc_gettime(&event->time);
  if (!efifo_is_full()) efifo_enqueue(event);
}

static void keypad_down_isr(void) {
  timer0_open_ms(timer0_down_isr, KEYPAD_KEYDOWN_DELAY, TIMER_ONE_SHOT);
  INTMSK |= BIT_KEYPAD;
  I_ISPC = BIT_KEYPAD;
}

// The key of a customers event (E): both LEDs toggle and the flag flips even when the queue has
// no room for the event, so the LEDs always show what the generator believes.
static void customers_key(event_t* event) {
  event->id = clients_waiting ? SINCLIENTES : CLIENTEESPERA;
  event->arg = 0;
  rtc_gettime(&event->time);
  led_toggle(LEFT_LED);
  led_toggle(RIGHT_LED);
  if (!efifo_is_full()) efifo_enqueue(event);
  clients_waiting = !clients_waiting;
}

static void timer0_down_isr(void) {
  // Keeps its contents between interrupts: the id set by a command key is still there when
  // its digit arrives.
  static event_t event;
  uint8 aux = keypad_scan();

  if (aux == KEYPAD_FAILURE) {
    segs_off();
  } else {
    segs_putchar(aux);
    if (!arg_needed) {
      switch (aux) {
        case KEYPAD_KEYA:
          event.id = ABRECAJA;
          arg_needed = TRUE;
          break;
        case KEYPAD_KEYC:
          event.id = CIERRACAJA;
          arg_needed = TRUE;
          break;
        case KEYPAD_KEYB:
          event.id = ESTADO;
          stamp_and_queue(&event);
          break;
        case KEYPAD_KEYD:
          event.id = REBAJAS;
          stamp_and_queue(&event);
          break;
        case KEYPAD_KEYE: customers_key(&event); break;
        case KEYPAD_KEYF:
          event.id = CIERRE;
          stamp_and_queue(&event);
          break;
        default:  // 0..9: that checkout is free
          event.id = CAJALIBRE;
          event.arg = aux;
          stamp_and_queue(&event);
          break;
      }
    } else if (aux <= KEYPAD_KEY9) {
      event.arg = aux;
      stamp_and_queue(&event);
      arg_needed = FALSE;
    }
    // A..F while a command waits for its digit: echoed above, otherwise ignored.
  }

  keypad_trigger(EINT1_RISING);
  keypad_open(keypad_up_isr);
  I_ISPC = BIT_TIMER0;
}

static void keypad_up_isr(void) {
  timer0_open_ms(timer0_up_isr, KEYPAD_KEYUP_DELAY, TIMER_ONE_SHOT);
  INTMSK |= BIT_KEYPAD;
  I_ISPC = BIT_KEYPAD;
}

static void timer0_up_isr(void) {
  // The edge changes before keypad_open clears the request that the change may raise.
  keypad_trigger(EINT1_FALLING);
  keypad_open(keypad_down_isr);
  I_ISPC = BIT_TIMER0;
}

extern "C" void eventGenerator_init(void) {
  keypad_init();
  timers_init();
  leds_init();
  segs_init();
  efifo_init();
  arg_needed = FALSE;
  clients_waiting = FALSE;
  keypad_trigger(EINT1_FALLING);
  keypad_open(keypad_down_isr);
}

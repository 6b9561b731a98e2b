// Operator commands as events: the event record, the queue between the keypad's interrupt
// handlers and the main loop, and the keypad event generator that fills it.
#ifndef EVENTGENERATOR_H
#define EVENTGENERATOR_H

#include "common_types.h"
#include "rtc.h"

// Event identifiers. 0 is not an event.
#define ABRECAJA      1  // open checkout `arg`
#define CIERRACAJA    2  // close checkout `arg`
#define CAJALIBRE     3  // checkout `arg` has become free
#define CLIENTEESPERA 4  // at least one customer is waiting
#define SINCLIENTES   5  // no customers are waiting any more
#define ESTADO        6  // print the status report
#define REBAJAS       7  // sales period: every closed checkout opens, free
#define CIERRE        8  // closing time: every checkout closes

typedef struct {
  rtc_time_t time;  // when the event was generated
  uint8 id;         // one of the identifiers above
  uint8 arg;        // checkout index 0..9 for the checkout events, 0 for the customer events
} event_t;

extern "C" {

// TRUE if at least one event is queued.
boolean any_event(void);

// Removes the oldest event into *pevent. Call it only after any_event returned TRUE; on an empty
// queue it changes nothing and returns an event whose id is 0.
void get_event(event_t* pevent);

// Keypad, timers, LEDs, display and queue set up; the keypad interrupt armed for a press.
void eventGenerator_init(void);
}

#endif

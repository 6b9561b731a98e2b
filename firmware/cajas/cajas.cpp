// The checkout-queue manager: the checkout table, the main program with its event loop, and the
// announcements that send waiting customers to a free checkout.
#include "common_types.h"
#include "eventGenerator.h"
#include "iis.h"
#include "lcd.h"
#include "segs.h"
#include "system.h"
#include "timers.h"
#include "uart.h"
#include "uda1341ts.h"

// ---- Media assets, placed in SDRAM by the loader before main runs ----
// Pictures: 320 x 240 4-bit BMP files, one 64 KiB slot each, named by checkout index.
#define CERO        ((uint8*)0x0C220000)
#define UNO         ((uint8*)0x0C230000)
#define DOS         ((uint8*)0x0C240000)
#define TRES        ((uint8*)0x0C250000)
#define CUATRO      ((uint8*)0x0C260000)
#define CINCO       ((uint8*)0x0C270000)
#define SEIS        ((uint8*)0x0C280000)
#define SIETE       ((uint8*)0x0C290000)
#define OCHO        ((uint8*)0x0C2A0000)
#define NUEVE       ((uint8*)0x0C2B0000)
#define ESPERE      ((uint8*)0x0C2C0000)  // shown while no checkout can be assigned
#define BIENVENIDOS ((uint8*)0x0C2D0000)  // shown for five seconds at start-up

// Recordings: 16-bit stereo PCM as iis_play takes it. Assignments are named by checkout index,
// closings by checkout number; each has its own length in bytes.
#define GRABACION0 ((uint16*)0x0C400000)
#define GRABACION1 ((uint16*)0x0C430000)
#define GRABACION2 ((uint16*)0x0C460000)
#define GRABACION3 ((uint16*)0x0C490000)
#define GRABACION4 ((uint16*)0x0C4C0000)
#define GRABACION5 ((uint16*)0x0C4F0000)
#define GRABACION6 ((uint16*)0x0C530000)
#define GRABACION7 ((uint16*)0x0C560000)
#define GRABACION8 ((uint16*)0x0C590000)
#define GRABACION9 ((uint16*)0x0C5C0000)
#define CIERRE1    ((uint16*)0x0C5F0000)
#define CIERRE2    ((uint16*)0x0C630000)
#define CIERRE3    ((uint16*)0x0C660000)
#define CIERRE4    ((uint16*)0x0C690000)
#define CIERRE5    ((uint16*)0x0C6C0000)
#define CIERRE6    ((uint16*)0x0C6F0000)
#define CIERRE7    ((uint16*)0x0C730000)
#define CIERRE8    ((uint16*)0x0C760000)
#define CIERRE9    ((uint16*)0x0C790000)
#define CIERRE10   ((uint16*)0x0C7C0000)

#define GRAS0_SIZE 134400
#define GRAS1_SIZE 134400
#define GRAS2_SIZE 128000
#define GRAS3_SIZE 134400
#define GRAS4_SIZE 134400
#define GRAS5_SIZE 134400
#define GRAS6_SIZE 134400
#define GRAS7_SIZE 134400
#define GRAS8_SIZE 134400
#define GRAS9_SIZE 128000
#define CIE1_SIZE  120000
#define CIE2_SIZE  120000
#define CIE3_SIZE  134400
#define CIE4_SIZE  134400
#define CIE5_SIZE  134400
#define CIE6_SIZE  134400
#define CIE7_SIZE  128000
#define CIE8_SIZE  106000
#define CIE9_SIZE  120000
#define CIE10_SIZE 115200

// ---- The checkout table ----

#define MAXCAJAS 10

typedef struct {
  int estado1;  // 1 = closed, 0 = open
  int estado2;  // 1 = free (open and without a customer), 0 = busy or closed
} caja;

// Index i is the checkout that people know as number i + 1. cajasLibres always equals the number
// of checkouts whose estado2 is 1.
extern "C" {
caja arraycaja[MAXCAJAS];
int cajasLibres;
int esperaClientes;  // 1 while at least one customer is waiting

void cajaInit(void);
void abrirTodas(void);
void estadoCaja(void);
void asignarCaja(int arg);
void cerrarCaja(int arg);
int main(void);
}

void cajaInit(void) {
  cajasLibres = 0;
  for (int i = 0; i < MAXCAJAS; i++) {
    arraycaja[i].estado1 = 1;
    arraycaja[i].estado2 = 0;
  }
}

void abrirTodas(void) {
  for (int i = 0; i < MAXCAJAS; i++) {
    if (arraycaja[i].estado1 == 1) {
      arraycaja[i].estado1 = 0;
      arraycaja[i].estado2 = 1;
      cajasLibres++;
    }
  }
}

#define STARS "***************************** "

void estadoCaja(void) {
  uart0_putchar('\n');
  uart0_puts(STARS);
  uart0_putchar('\n');
  uart0_puts(" ESTADOS DE LAS CAJAS ");
  uart0_putchar('\n');
  for (int i = 0; i < MAXCAJAS; i++) {
    uart0_puts(" Caja n\xFAmero ");
    uart0_putint(i + 1);
    uart0_puts(":");
    if (arraycaja[i].estado1 == 1) {
      uart0_puts("cerrada.");
    } else {
      uart0_puts("abierta,");
      uart0_puts(arraycaja[i].estado2 == 0 ? "ocupada." : "libre.");
    }
    uart0_putchar('\n');
  }
  uart0_puts(esperaClientes == 1 ? "clientes en la cola esperando."
                                 : "no hay clientes en la cola.");
  uart0_putchar('\n');
  uart0_puts(STARS);
}

// ---- Announcements ----

typedef struct {
  uint16* muestras;
  uint32 bytes;
} grabacion;

static uint8* const imagenes[MAXCAJAS] = {CERO,  UNO,  DOS,   TRES, CUATRO,
                                          CINCO, SEIS, SIETE, OCHO, NUEVE};

static const grabacion asignaciones[MAXCAJAS] = {
    {GRABACION0, GRAS0_SIZE}, {GRABACION1, GRAS1_SIZE}, {GRABACION2, GRAS2_SIZE},
    {GRABACION3, GRAS3_SIZE}, {GRABACION4, GRAS4_SIZE}, {GRABACION5, GRAS5_SIZE},
    {GRABACION6, GRAS6_SIZE}, {GRABACION7, GRAS7_SIZE}, {GRABACION8, GRAS8_SIZE},
    {GRABACION9, GRAS9_SIZE},
};

static const grabacion cierres[MAXCAJAS] = {
    {CIERRE1, CIE1_SIZE}, {CIERRE2, CIE2_SIZE},   {CIERRE3, CIE3_SIZE}, {CIERRE4, CIE4_SIZE},
    {CIERRE5, CIE5_SIZE}, {CIERRE6, CIE6_SIZE},   {CIERRE7, CIE7_SIZE}, {CIERRE8, CIE8_SIZE},
    {CIERRE9, CIE9_SIZE}, {CIERRE10, CIE10_SIZE},
};

// The checkout's number on the display, its picture on the LCD, its announcement played to the
// end (the audio interface runs in polling mode). Any index outside 0..9 does nothing.
void asignarCaja(int arg) {
  if ((unsigned)arg >= MAXCAJAS) return;
  segs_putchar(arg + 1);
  lcd_putWallpaper(imagenes[arg]);
  iis_play((int16*)asignaciones[arg].muestras, asignaciones[arg].bytes, 0);
}

// The checkout's closing announcement, played to the end.
void cerrarCaja(int arg) {
  if ((unsigned)arg >= MAXCAJAS) return;
  iis_play((int16*)cierres[arg].muestras, cierres[arg].bytes, 0);
}

// ---- The main program ----

static void numero(uint8 arg) { uart0_putint(arg + 1); }

// Logs one event and updates the table; the caller ends the line. A checkout event for an index
// outside the table changes nothing and, like an unknown id, logs nothing.
static void manejarEvento(const event_t* event) {
  uint8 arg = event->arg;
  caja* c = arg < MAXCAJAS ? &arraycaja[arg] : NULL;

  switch (event->id) {
    case ABRECAJA:
      if (c == NULL) break;
      if (c->estado1 == 1) {
        uart0_puts(" Abre la caja n\xFAmero ");
        numero(arg);
        c->estado1 = 0;
        c->estado2 = 0;
      } else {
        uart0_puts(" la caja n\xFAmero ");
        numero(arg);
        uart0_puts(" ya est\xE1 abierta ");
      }
      break;
    case CIERRACAJA:
      if (c == NULL) break;
      if (c->estado1 == 0) {
        uart0_puts(" Cierra la caja n\xFAmero ");
        numero(arg);
        if (c->estado2 == 1) cajasLibres--;
        c->estado1 = 1;
        c->estado2 = 0;
        cerrarCaja(arg);
      } else {
        uart0_puts(" la caja n\xFAmero ");
        numero(arg);
        uart0_puts(" ya est\xE1 cerrada ");
      }
      break;
    case CAJALIBRE:
      if (c == NULL) break;
      if (c->estado2 == 0 && c->estado1 == 0) {
        uart0_puts(" Est\xE1 libre la caja n\xFAmero ");
        numero(arg);
        cajasLibres++;
        c->estado2 = 1;
      } else if (c->estado2 == 1) {
        uart0_puts(" la caja n\xFAmero ");
        numero(arg);
        uart0_puts(" ya est\xE1 libre ");
      } else {
        uart0_puts(" la caja n\xFAmero ");
        numero(arg);
        uart0_puts(" est\xE1 cerrada ");
      }
      break;
    case CLIENTEESPERA:
      uart0_puts(" Al menos hay un cliente esperando");
      esperaClientes = 1;
      break;
    case SINCLIENTES:
      uart0_puts(" No hay clientes esperando");
      esperaClientes = 0;
      break;
    case ESTADO:
      uart0_puts("estado de cajas");
      estadoCaja();
      break;
    case REBAJAS:
      uart0_puts(" Rebajas");
      abrirTodas();
      break;
    case CIERRE:
      uart0_puts(" Cierre");
      cajaInit();
      break;
    default: break;
  }
}

// Gives waiting customers the lowest-numbered free checkout; at most one per pass.
static void asignar(void) {
  int j = 0;
  int encontrado = 0;
  while (j < MAXCAJAS && encontrado == 0) {
    if (arraycaja[j].estado2 == 1) {
      asignarCaja(j);
      encontrado = 1;
      cajasLibres--;
      arraycaja[j].estado2 = 0;
    }
    j++;
  }
}

int main(void) {
  event_t event;

  sys_init();
  uart0_init();
  rtc_init();
  cajaInit();
  lcd_init();
  uda1341ts_init();
  iis_init(IIS_POLLING);
  lcd_clear();
  lcd_on();
  eventGenerator_init();
  uda1341ts_setvol(VOL_MAX);
  lcd_putWallpaper(BIENVENIDOS);
  sw_delay_s(5);

  for (;;) {
    if (cajasLibres == 0 || esperaClientes == 0) lcd_putWallpaper(ESPERE);
    segs_off();
    if (any_event()) {
      get_event(&event);
      manejarEvento(&event);
      uart0_putchar('\n');
    }
    if (cajasLibres > 0 && esperaClientes == 1) asignar();
  }
}

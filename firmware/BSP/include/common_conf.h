// Build-time configuration of the board support package.
#ifndef COMMON_CONF_H
#define COMMON_CONF_H

// I/O methods a driver may offer. The UART0 console only offers polling.
#define POOLING   1
#define INTERRUPT 2
#define DMA       3

// Serial console.
#define UART0_BAUD_RATE 115200U
#define UART0_IO_METHOD POOLING

#endif

/* No work at all: what start-up, loading and semihosting cost, subtracted from the others. */
#include "workload.h"

uint32_t workload(void) { return 0; }

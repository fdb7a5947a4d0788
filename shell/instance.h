// The library's one instance, in static storage: constructed when the library is loaded,
// destroyed when it is unloaded.
#ifndef TESMORA_INSTANCE_H
#define TESMORA_INSTANCE_H

#include "tesmora_slave.h"

extern Tesmora_Slave slaveInstance;

#endif

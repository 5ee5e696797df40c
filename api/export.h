#ifndef KESTNET_API_EXPORT_H
#define KESTNET_API_EXPORT_H

#include "kestnet.h"
#include "platform/compiler.h"

// The six exports: C names, and the only visible symbols of the library.
#define KESTNET_EXPORT extern "C" KESTNET_VISIBLE

#endif  // KESTNET_API_EXPORT_H

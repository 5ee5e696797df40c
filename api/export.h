#ifndef KESTNET_API_EXPORT_H
#define KESTNET_API_EXPORT_H

#include "kestnet.h"

// On ELF the six exports are the only visible symbols; the Windows DLL
// names them in kestnet.def instead.
#if defined(__ELF__)
#define KESTNET_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KESTNET_EXPORT extern "C"
#endif

#endif  // KESTNET_API_EXPORT_H

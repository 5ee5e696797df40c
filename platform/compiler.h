// Compiler and CPU conditions, in one place, so that the subsystem folders
// read as plain C++.
#ifndef KESTNET_PLATFORM_COMPILER_H
#define KESTNET_PLATFORM_COMPILER_H

// x86 vector compares are available (every x86-64 build; not the i686 DLL,
// which is built without them).
#if defined(__SSE2__)
#include <emmintrin.h>
#define KESTNET_HAVE_SSE2 1
#endif

#endif  // KESTNET_PLATFORM_COMPILER_H

// The compiler and object-format conditions of the library, each behind a
// macro, so that the other folders read as plain C++.
#ifndef KESTNET_PLATFORM_COMPILER_H
#define KESTNET_PLATFORM_COMPILER_H

// Makes a function visible outside the shared library. On ELF everything
// else stays hidden (-fvisibility=hidden); the Windows DLL names its exports
// in kestnet.def instead, so there it is empty.
#if defined(__ELF__)
#define KESTNET_VISIBLE __attribute__((visibility("default")))
#else
#define KESTNET_VISIBLE
#endif

// Has the compiler check the printf-style arguments of a function whose
// format text is argument formatIndex and whose first formatted argument is
// firstArgument (counting from 1); empty where the compiler cannot.
#if defined(__GNUC__)
#define KESTNET_PRINTF_FORMAT(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define KESTNET_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

// The system and processor the library is built for, as a User-Agent names
// them.
#if defined(_WIN32) && defined(_WIN64)
#define KESTNET_BUILT_FOR "Windows; x64"
#elif defined(_WIN32)
#define KESTNET_BUILT_FOR "Windows; x86"
#elif defined(__x86_64__)
#define KESTNET_BUILT_FOR "Linux; x86_64"
#elif defined(__aarch64__)
#define KESTNET_BUILT_FOR "Linux; aarch64"
#else
#define KESTNET_BUILT_FOR "Linux"
#endif

#endif  // KESTNET_PLATFORM_COMPILER_H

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

// Gives a thread_local variable the initial-exec TLS model: it lives in the
// block each thread gets when it starts, so that no first touch allocates
// (glibc allocates a dlopen'd library's dynamic TLS on a thread's first use
// and aborts the process when it cannot). A dlopen'd library finds only a
// few spare bytes in that block, and its load fails cleanly without them:
// keep such variables few and small. Empty where the object format has no
// such model.
#if defined(__ELF__)
#define KESTNET_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define KESTNET_INITIAL_EXEC_TLS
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

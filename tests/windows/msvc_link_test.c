/* A host as an MSVC-style toolchain builds it: compiled by clang for the
 * Microsoft target, linked by lld-link with its default options (so
 * /safeseh) against kestnet.lib, with no C run-time at all: its own entry
 * point, kernel32 through an import library. Run beside kestnet.dll in a
 * folder whose kest.xml holds the tips 57 "Welcome" and 58 "Update ready":
 * the size query, the fill, one field, KestNetCleanup. */
#include "kestnet.h"

/* The three kernel32 functions it needs, declared here: there is no SDK. */
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data,
                                              unsigned long size,
                                              unsigned long *written,
                                              void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

/* Static, so that no stack probe or memset of the run-time is needed. */
static char slots[4 * KESTNET_TID_SLOT];
static char value[64];

static unsigned long Length(const char *text) {
  unsigned long n = 0;
  while (text[n] != 0) ++n;
  return n;
}

static int Same(const char *a, const char *b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

static void Say(const char *text) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, Length(text), &written, 0);
}

static int Check(int good, const char *what) {
  if (!good) {
    Say("FAULT: ");
    Say(what);
    Say("\n");
  }
  return good ? 0 : 1;
}

void __stdcall Start(void) {
  int faults = 0;
  uint32_t count = 0;
  uint32_t length = 0;

  KestNetGetTidsA(0, &count); /* the size query */
  faults += Check(count == 2, "size query: not 2 tips");
  KestNetGetTidsA(slots, &count); /* the fill */
  faults += Check(
      count == 2 && Same(slots, "57") && Same(slots + KESTNET_TID_SLOT, "58"),
      "fill: not 57 and 58");
  length = sizeof value - 1;
  KestNetGetA("57", 1, value, &length);
  faults += Check(length == 7 && Same(value, "Welcome"), "tip 57, field 1");
  KestNetCleanup();

  Say(faults == 0 ? "msvc-style host: ok\n" : "msvc-style host: failed\n");
  ExitProcess(faults == 0 ? 0 : 1);
}

/* A host linked with kestnet's import library, as a C program built against
 * kestnet.h: the decorated stdcall names must resolve at link time, and the
 * loader must find the six plain names in kestnet.dll at start-up. Only the
 * calls that return before touching the configuration are made, so the test
 * writes no file. */
#include <stdio.h>

#include "kestnet.h"

int main(void) {
  /* Every import is bound when the program starts; taking the addresses
   * keeps all six in the import table. */
  const void *functions[] = {(const void *)&KestNetSynchronization,
                             (const void *)&KestNetGetTidsA,
                             (const void *)&KestNetGetTidsW,
                             (const void *)&KestNetGetA,
                             (const void *)&KestNetGetW,
                             (const void *)&KestNetCleanup};
  int faults = 0;
  for (unsigned i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
    if (functions[i] == NULL) {
      printf("FAULT: function %u has no address\n", i);
      ++faults;
    }
  }
  /* Null counts and lengths return at once with 0. */
  if (KestNetGetTidsA(NULL, NULL) != 0) ++faults;
  if (KestNetGetTidsW(NULL, NULL) != 0) ++faults;
  if (KestNetGetA(NULL, 0, NULL, NULL) != 0) ++faults;
  if (KestNetGetW(NULL, 0, NULL, NULL) != 0) ++faults;
  printf(faults == 0 ? "import library: all six bound\n"
                     : "import library: %d faults\n",
         faults);
  return faults == 0 ? 0 : 1;
}

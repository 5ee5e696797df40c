/* list_tips: the calling sequence of a host, in C, with the ANSI functions.
 * It starts a synchronisation, prints the tips the library has at once (the
 * ones stored in kest.xml), waits for the synchronisation with
 * KestNetCleanup, and prints the tips again. */
#include <stdio.h>
#include <stdlib.h>

#include "kestnet.h"

/* The keyword id of the title, as the KEYWORD elements of kest.xml number
 * it: <KEYWORD id="1" name="title"/>. */
#define TITLE_KEYWORD 0x1

static void PrintTitle(const char *tid) {
  uint32_t length = 0;
  uint32_t filled;
  char *value;

  KestNetGetA(tid, TITLE_KEYWORD, NULL, &length); /* size query */
  value = malloc((size_t)length + 1);             /* and the terminator */
  if (value == NULL) return;
  filled = length;
  KestNetGetA(tid, TITLE_KEYWORD, value, &filled);
  /* A synchronisation may have published a longer title in between: then
   * nothing was written. */
  if (filled <= length) printf("  %s: %s\n", tid, value);
  free(value);
}

static void PrintTips(const char *heading) {
  char *slots = NULL;
  uint32_t count = 0;
  uint32_t i;
  int attempt;

  printf("%s\n", heading);
  for (attempt = 0; attempt < 8; ++attempt) {
    uint32_t capacity;
    KestNetGetTidsA(NULL, &count); /* size query: the number of tips */
    capacity = count;
    slots = malloc((size_t)capacity * KESTNET_TID_SLOT + 1);
    if (slots == NULL) return;
    KestNetGetTidsA(slots, &count);
    if (count <= capacity) break;
    /* More tips than room (a synchronisation published them in between):
     * nothing was written; ask again. */
    free(slots);
    slots = NULL;
  }
  if (slots == NULL) return;
  for (i = 0; i < count; ++i) PrintTitle(slots + (size_t)i * KESTNET_TID_SLOT);
  free(slots);
}

int main(void) {
  KestNetSynchronization(); /* in the background; returns at once */
  PrintTips("tips at start-up:");
  KestNetCleanup(); /* waits for the synchronisation, writes kestnet.log */
  PrintTips("tips after the synchronisation:");
  return 0;
}

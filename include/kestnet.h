/* kestnet: tips for a desktop host program.
 *
 * The host loads the library, calls KestNetSynchronization to bring fresh
 * tips from the tip server in the background, lists the tip ids with
 * KestNetGetTids* and reads one field of one tip with KestNetGet* by its
 * numeric keyword id. KestNetCleanup waits for the synchronisations asked
 * for and writes out the log; call it before the host unloads the library
 * or ends. Once used, the library stays loaded until the process ends,
 * whatever the host unloads: loading it again gives the same library, with
 * its tips.
 *
 * Every function returns 0 on every path; results travel only through the
 * out-parameters. Counts and lengths are in/out: the caller's capacity on
 * entry, the size available on return. When the capacity is too small
 * nothing is written; a null buffer is a pure size query.
 */
#ifndef KESTNET_H
#define KESTNET_H

#include <stddef.h> /* wchar_t, for C on Windows */
#include <stdint.h>

#if defined(_WIN32)
#define KESTNET_CALL __stdcall
#else
#define KESTNET_CALL
#endif

/* One UTF-16 code unit at the boundary of the W functions. */
#if defined(_WIN32)
typedef wchar_t KestNetWChar;
#elif defined(__cplusplus)
typedef char16_t KestNetWChar;
#else
typedef uint_least16_t KestNetWChar;
#endif

/* Tip ids are returned in slots of this many units (49 characters and NUL). */
#define KESTNET_TID_SLOT 50

#ifdef __cplusplus
extern "C" {
#endif

/* Asks for a synchronisation and returns at once; it runs in the
 * background, and the tips it brings are served once it ends. Called while
 * one runs, asks for one more after it: the calls made during a run come to
 * one run, begun after the last of them. */
int32_t KESTNET_CALL KestNetSynchronization(void);

/* Writes the tip ids, in ascending byte order, into slots of
 * KESTNET_TID_SLOT bytes. *count: capacity in slots on entry, number of tips
 * on return. A tip id of 50 characters or more leaves its slot empty. */
int32_t KESTNET_CALL KestNetGetTidsA(char *data, uint32_t *count);

/* As KestNetGetTidsA, with slots of KESTNET_TID_SLOT UTF-16 units. */
int32_t KESTNET_CALL KestNetGetTidsW(KestNetWChar *data, uint32_t *count);

/* Copies the value of field keywordId of tip tid into value. *length:
 * capacity without the terminator on entry (value holds *length + 1
 * bytes), value length on return. An absent tip or field gives "". */
int32_t KESTNET_CALL KestNetGetA(const char *tid, uint32_t keywordId,
                                 char *value, uint32_t *length);

/* As KestNetGetA with UTF-16 texts. *length counts the value's bytes in the
 * ANSI code page; value must hold *length + 1 units. A *length of 0 on
 * entry is a pure size query. */
int32_t KESTNET_CALL KestNetGetW(const KestNetWChar *tid, uint32_t keywordId,
                                 KestNetWChar *value, uint32_t *length);

/* Waits for a running synchronisation and the one asked for during it, so
 * that the tips served afterwards come from a run begun after the last
 * KestNetSynchronization, and writes the buffered log. */
int32_t KESTNET_CALL KestNetCleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTNET_H */

/* Reads the version resource of kestnet.dll back through the Win32 version
 * services, as an installer or Explorer's properties page does, and compares
 * it with the project version of the build.
 *
 *   version_resource_test [DLL]    default: kestnet.dll beside this program
 */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* Each failed check adds one and the run goes on; main turns the total into the last line and the
   exit code. */
static int faults = 0;

static void Fault(const char *what) {
  printf("FAULT: %s\n", what);
  ++faults;
}

/* The string value name of the U.S. English, UTF-16 block; NULL if absent. */
static const wchar_t *StringValue(void *block, const wchar_t *name) {
  /* The fixed prefix takes 25 characters, so "OriginalFilename", the longest name asked for, needs
     42 with the terminator. */
  wchar_t path[128];
  void *value = NULL;
  UINT size = 0;
  swprintf(path, sizeof path / sizeof path[0],
           L"\\StringFileInfo\\040904B0\\%ls", name);
  /* The pointer returned leads into block, so it is good only while block keeps its contents. A
     value of size 0 counts as absent. */
  if (!VerQueryValueW(block, path, &value, &size) || size == 0) return NULL;
  return (const wchar_t *)value;
}

/* With expected NULL the string only has to be present; its text is printed, not compared. */
static void ExpectString(void *block, const wchar_t *name,
                         const wchar_t *expected) {
  const wchar_t *value = StringValue(block, name);
  if (value == NULL) {
    printf("FAULT: no %ls\n", name);
    ++faults;
  } else if (expected != NULL && wcscmp(value, expected) != 0) {
    printf("FAULT: %ls is \"%ls\", expected \"%ls\"\n", name, value, expected);
    ++faults;
  } else {
    printf("%ls: %ls\n", name, value);
  }
}

int main(int argc, char **argv) {
  wchar_t dll[MAX_PATH];
  DWORD handle = 0;
  DWORD size;
  static char block[16384];
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT fixedSize = 0;
  /* Major goes in the high 16 bits and minor in the low, as in dwFileVersionMS: 2 and 3 would give
     0x00020003. */
  const DWORD expectedMs =
      (KESTNET_VERSION_MAJOR << 16) | KESTNET_VERSION_MINOR;
  const DWORD expectedLs =
      (KESTNET_VERSION_PATCH << 16) | KESTNET_VERSION_TWEAK;

  if (argc > 1) {
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, dll, MAX_PATH);
  } else {
    wchar_t *cut;
    GetModuleFileNameW(NULL, dll, MAX_PATH);
    /* The name after the last backslash is overwritten, which leaves the program's own folder in
       front of kestnet.dll. */
    cut = wcsrchr(dll, L'\\');
    wcscpy(cut != NULL ? cut + 1 : dll, L"kestnet.dll");
  }
  size = GetFileVersionInfoSizeW(dll, &handle);
  /* The size is tested before the read, so a resource larger than block is never loaded; it ends
     the run with the same message as a missing one. */
  if (size == 0 || size > sizeof block ||
      !GetFileVersionInfoW(dll, 0, size, block)) {
    printf("FAULT: %ls has no version resource\n", dll);
    return 1;
  }

  /* The root block holds the fixed information. Its length is checked before the signature, so no
     field is read from a block that is too short. */
  if (!VerQueryValueW(block, L"\\", (void **)&fixed, &fixedSize) ||
      fixedSize < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD) {
    Fault("no fixed file information");
  } else {
    if (fixed->dwFileVersionMS != expectedMs ||
        fixed->dwFileVersionLS != expectedLs)
      Fault("fixed FileVersion differs from the project version");
    if (fixed->dwProductVersionMS != expectedMs ||
        fixed->dwProductVersionLS != expectedLs)
      Fault("fixed ProductVersion differs from the project version");
    if (fixed->dwFileType != VFT_DLL) Fault("file type is not VFT_DLL");
  }
  ExpectString(block, L"FileVersion", KESTNET_VERSION_TEXT);
  ExpectString(block, L"ProductVersion", KESTNET_VERSION_TEXT);
  ExpectString(block, L"ProductName", L"kestnet");
  ExpectString(block, L"OriginalFilename", L"kestnet.dll");
  ExpectString(block, L"FileDescription", NULL);
  ExpectString(block, L"LegalCopyright",
               L"Copyright (c) 2026 the kestnet authors. MIT License; the "
               L"notices of the libraries inside: THIRD-PARTY-NOTICES");
  /* The success text has no conversion, so printf ignores the extra argument. */
  printf(
      faults == 0 ? "version resource: ok\n" : "version resource: %d faults\n",
      faults);
  return faults == 0 ? 0 : 1;
}

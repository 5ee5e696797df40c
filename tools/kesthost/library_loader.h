// What a host program finds beside itself: the library, loaded at run time,
// and kest.xml. The program's folder comes from the system, never from
// argv[0], which may be relative or, on Windows, narrowed to the ANSI code
// page.
#ifndef KESTHOST_LIBRARY_LOADER_H
#define KESTHOST_LIBRARY_LOADER_H

#include <string>

// Loads the library that lies beside this program; false with a reason.
bool LoadKestNet(std::string& error);
// Unloads the library (dlclose, FreeLibrary); its exports are gone then.
void UnloadKestNet();
// The loaded library as the system names it (a module or dlopen handle);
// nullptr when none is loaded.
const void* KestNetModule();
// True when the library is in the process, loaded or not by this program.
bool KestNetInProcess();
// Address of an export of the loaded library; nullptr when absent.
void* FindKestNetFunction(const char* name);
// The bytes of the file `name` (ASCII) beside this program; empty when it
// cannot be read.
std::string ReadBesideProgram(const char* name);

#endif  // KESTHOST_LIBRARY_LOADER_H

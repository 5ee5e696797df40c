// Loading the library at run time, as a host program does.
#ifndef KESTHOST_LIBRARY_LOADER_H
#define KESTHOST_LIBRARY_LOADER_H

#include <string>

// Loads the library that lies beside this program; false with a reason.
bool LoadKestNet(std::string& error);
// Address of an export of the loaded library; nullptr when absent.
void* FindKestNetFunction(const char* name);

#endif  // KESTHOST_LIBRARY_LOADER_H

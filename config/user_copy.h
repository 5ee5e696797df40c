// The user's copy of kest.xml, kept where a host is installed in a folder
// its users may not write: whether it still belongs to the installed file.
#ifndef KESTNET_CONFIG_USER_COPY_H
#define KESTNET_CONFIG_USER_COPY_H

#include <string>

namespace kestnet {

// True when the file at copyPath was made from the installed kest.xml at
// installedPath as that file stands: both load, and their HOST and their
// KEYWORDS sections (the first of each name among the top-level nodes, as
// the readers take them) are the same trees, or both missing. False when
// either does not load, or either section differs: an installed file
// whose server, product or keywords changed (an upgrade) wins over the
// copy. Throws std::bad_alloc when memory runs out.
bool CopyMatchesInstalled(const std::string& copyPath,
                          const std::string& installedPath);

}  // namespace kestnet

#endif  // KESTNET_CONFIG_USER_COPY_H

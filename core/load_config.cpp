#include "core/kest_net.h"

namespace kestnet {

int KestNet::LoadConfig() { return 0; }

}  // namespace kestnet

#include "core/kest_net.h"

namespace kestnet {

int KestNet::SynchronizationFromServer(KestNet* kestNet) {
  (void)kestNet;
  return 0;
}

}  // namespace kestnet

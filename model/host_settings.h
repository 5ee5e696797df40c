// The HOST section of kest.xml: where a synchronisation asks, and for what.
#ifndef KESTNET_MODEL_HOST_SETTINGS_H
#define KESTNET_MODEL_HOST_SETTINGS_H

#include <string>

namespace kestnet {

struct HostSettings {
  std::string url;      // the server's base address, exactly as stored
  std::string pidObj;   // the resource that lists a product's tip ids
  std::string pidId;    // the product id
  std::string edition;  // the product's edition
  std::string tidObj;   // the resource that gives one tip's fields
};

}  // namespace kestnet

#endif  // KESTNET_MODEL_HOST_SETTINGS_H

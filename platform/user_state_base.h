// The base of the user's own folders, given by each system's
// user_state.cpp to user_state_folder.cpp. Internal to platform/.
#ifndef KESTNET_PLATFORM_USER_STATE_BASE_H
#define KESTNET_PLATFORM_USER_STATE_BASE_H

#include <string>

namespace kestnet::platform {

// The user's local application data (Windows) or state folder (POSIX),
// with the system's separator at the end; "" when it cannot be had.
std::string UserStateBase();

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_USER_STATE_BASE_H

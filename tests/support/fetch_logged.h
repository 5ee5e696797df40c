// One request as a run asks it: fetched alone on a session, its records
// logged as the run logs them.
#ifndef KESTNET_TESTS_SUPPORT_FETCH_LOGGED_H
#define KESTNET_TESTS_SUPPORT_FETCH_LOGGED_H

#include <optional>
#include <string>

#include "sync/fetch_session.h"

namespace kestnet {

// Within session when given, else on a session of its own.
inline Attempt FetchLogged(const std::string& url,
                           FetchSession* session = nullptr) {
  std::optional<FetchSession> own;
  if (session == nullptr) session = &own.emplace();
  Attempt attempt = session->FetchOne(url);
  attempt.LogRecords(url);
  return attempt;
}

}  // namespace kestnet

#endif  // KESTNET_TESTS_SUPPORT_FETCH_LOGGED_H

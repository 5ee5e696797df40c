// How much one reply may become once parsed. A reply is at most
// kMaxReplyBytes (kest_server.h), but a short text can stand for a great
// many items ("x=*" is a pair in three bytes, "+" an empty tip id in one),
// and every item costs far more in memory, in kest.xml and at every later
// start than its bytes in the reply. The limits are far above any real
// catalogue; a reply past one of them is a failed reply.
#ifndef KESTNET_SYNC_REPLY_LIMITS_H
#define KESTNET_SYNC_REPLY_LIMITS_H

#include <cstddef>

namespace kestnet {

// Tip ids in one list: every tip costs a request, so a longer list could
// not be fetched within a run anyway. A list past it changes nothing.
inline constexpr std::size_t kMaxTipsInList = 100000;

// Pairs in one tip's fields: a tip is a few fields shown in a pop-up.
inline constexpr std::size_t kMaxFieldsInTip = 1000;

// Bytes of one tip as stored: its field names and values together.
inline constexpr std::size_t kMaxTipBytes = 1024 * 1024;

// Bytes of every tip a run fetched, held until the run applies them: twice
// the reply cap keeps a run's memory a small multiple of one reply. The
// tips past it keep what they had.
inline constexpr std::size_t kMaxRunBytes = 32 * 1024 * 1024;

// Bytes of replies a run holds while they arrive or wait for the tips
// before theirs, beside the first tip it waits for: one reply cap
// (kMaxReplyBytes), so that replies in flight together hold at most twice
// what one request alone may. A request that would pass it is put off and
// asked again once its tip is the first waited for; replies of any real
// catalogue are far too small for that.
inline constexpr std::size_t kMaxBytesInFlight = 16 * 1024 * 1024;

}  // namespace kestnet

#endif  // KESTNET_SYNC_REPLY_LIMITS_H

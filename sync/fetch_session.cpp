// FetchSession: the requests of one run on one libcurl multi handle, each
// with an easy handle and a receive block of its own.
#include "sync/fetch_session.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <limits>

#include "sync/reply_limits.h"

namespace kestnet {

namespace {

// The longest Wait sleeps between two looks at the stop flag while no
// transfer has anything to do: an unloading library's stop takes effect
// within it even when the server sends nothing.
constexpr int kStopCheckMs = 100;

// The tag of FetchOne's request, which no run uses for a tip.
constexpr std::size_t kOneTag = std::numeric_limits<std::size_t>::max();

// libcurl's progress callback: non-zero aborts the transfer.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const StopFlag*>(user)->load(std::memory_order_relaxed)
             ? 1
             : 0;
}

bool IsHttps(const std::string& url) {
  static const char kScheme[] = "https://";
  if (url.size() < sizeof kScheme - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kScheme; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) {
      return false;
    }
  }
  return true;
}

#if KESTNET_TEST_SEAMS
// Written by the thread that runs the sessions; tests read it afterwards.
detail::TransferCounts transferCounts;
#endif

}  // namespace

namespace detail {

#if KESTNET_TEST_SEAMS
TransferCounts TransferCountsForTests() { return transferCounts; }
void ResetTransferCountsForTests() { transferCounts = TransferCounts(); }
#endif

}  // namespace detail

struct FetchSession::Transfer {
  FetchSession* session = nullptr;
  std::size_t tag = 0;
  CURL* easy = nullptr;
  ReceiveBlock block;
  bool putOff = false;  // ended by Write for want of room
};

void Attempt::LogRecords(const std::string& url) const {
  if (result == FetchResult::PutOff || result == FetchResult::NotAsked) return;
  if (transferCode != CURLE_OK) {
    detail::LogTransferFailure(transferCode, url);
    return;
  }
  detail::LogFrameFault(frame);
}

FetchSession::FetchSession(const StopFlag* stop)
    : stop_(stop), limits_(detail::CurrentFetchLimits()) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return;
  // Requests share an HTTP/2 connection where the server offers one; over
  // HTTP/1.1 the run opens a few connections, never one per request.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
  curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS,
                    kMaxStreamsInFlight);
  // Idle connections kept for the next requests: all of them. libcurl's
  // default follows the handles in use, which drop to one between requests
  // and would close the others.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxHostConnections);
  multi_ = multi;
  // The multi handle keeps the connections and DNS answers for all its
  // requests; a share adds the TLS sessions, so that the connections of
  // HTTP/1.1 after the first resume its session instead of a full
  // handshake. Used by this thread only, so it needs no locks.
  CURLSH* share = curl_share_init();
  if (share != nullptr) {
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    share_ = share;
  }
}

// The easy handles go before the share they use and the multi handle that
// holds their connections.
FetchSession::~FetchSession() {
  CancelAll();
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

bool FetchSession::Start(std::size_t tag, const std::string& url) {
  if (multi_ == nullptr || Stopped()) return false;
  auto transfer = std::make_unique<Transfer>();
  // Room first, so that the handle is never in the multi handle without
  // its record.
  transfers_.reserve(transfers_.size() + 1);
  transfer->session = this;
  transfer->tag = tag;
  CURL* const h = curl_easy_init();
  if (h == nullptr) return false;
  transfer->easy = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &FetchSession::Write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
  curl_easy_setopt(h, CURLOPT_PRIVATE, static_cast<void*>(transfer.get()));
  // This runs on the synchronisation thread: libcurl must not use signals
  // (its resolver time-out would otherwise raise SIGALRM in the host).
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits_.transferTimeoutMs);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(limits_.maxReplyBytes));
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, detail::SslOptions());
  // HTTP/2 when TLS negotiates it, HTTP/1.1 otherwise; a libcurl built
  // without HTTP/2 refuses the option and speaks HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  // Over TLS a request waits for a connection being made, which may turn
  // out to carry many, rather than opening one of its own.
  if (IsHttps(url)) curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  if (share_ != nullptr) {
    curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  }
  if (stop_ != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA,
                     const_cast<void*>(static_cast<const void*>(stop_)));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
#if KESTNET_TEST_SEAMS
  if (const char* caFile = std::getenv(detail::kTestCaFileVariable)) {
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  }
#endif
  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), h) != CURLM_OK) {
    curl_easy_cleanup(h);
    return false;
  }
  transfers_.push_back(std::move(transfer));
#if KESTNET_TEST_SEAMS
  if (static_cast<int>(transfers_.size()) > transferCounts.peakInFlight) {
    transferCounts.peakInFlight = static_cast<int>(transfers_.size());
  }
#endif
  return true;
}

void FetchSession::CancelAll() {
  while (!transfers_.empty()) Remove(transfers_.size() - 1);
}

void FetchSession::Remove(std::size_t index) {
  Transfer& transfer = *transfers_[index];
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer.easy);
  curl_easy_cleanup(transfer.easy);
  received_ -= transfer.block.Length();
  transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
}

void FetchSession::Wait(std::vector<std::pair<std::size_t, Attempt>>& ended) {
  CURLM* const multi = static_cast<CURLM*>(multi_);
  while (!transfers_.empty() && !Stopped()) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message goes with its handle: read it first.
      CURL* const easy = message->easy_handle;
      const CURLcode code = message->data.result;
      for (std::size_t i = 0; i < transfers_.size(); ++i) {
        if (transfers_[i]->easy != easy) continue;
        const std::size_t tag = transfers_[i]->tag;
        Attempt attempt = Finish(*transfers_[i], code);
        Remove(i);
        ended.emplace_back(tag, std::move(attempt));
        break;
      }
    }
    if (!ended.empty()) return;
    curl_multi_poll(multi, nullptr, 0, kStopCheckMs, nullptr);
  }
}

Attempt FetchSession::Finish(Transfer& transfer, int code) {
  Attempt attempt;
  // A stopped run logs nothing of what its stop cut short.
  if (Stopped()) return attempt;
#if KESTNET_TEST_SEAMS
  long connections = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connections);
  transferCounts.connectionsMade += connections;
#endif
  if (code != CURLE_OK) {
    if (transfer.putOff) {
      attempt.result = FetchResult::PutOff;
      return attempt;
    }
    attempt.transferCode = code;
    attempt.result = detail::IsNoAnswer(code) ? FetchResult::NoAnswer
                                              : FetchResult::BadReply;
    return attempt;
  }
  long version = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_VERSION, &version);
  multiplexes_ = version == CURL_HTTP_VERSION_2_0;
#if KESTNET_TEST_SEAMS
  ++transferCounts.transfers;
  if (multiplexes_) ++transferCounts.overHttp2;
#endif
  const ReceiveBlock& block = transfer.block;
  attempt.frame = detail::CheckFrame(block.Data(), block.Length());
  if (attempt.frame.fault == detail::FrameCheck::Fault::None) {
    attempt.text = detail::PayloadText(block.Data(), block.Length());
  }
  attempt.result =
      attempt.text.empty() ? FetchResult::BadReply : FetchResult::Reply;
  return attempt;
}

Attempt FetchSession::FetchOne(const std::string& url) {
  const std::size_t first = firstTag_;
  firstTag_ = kOneTag;
  Attempt attempt;
  if (Start(kOneTag, url)) {
    std::vector<std::pair<std::size_t, Attempt>> ended;
    while (ended.empty() && !transfers_.empty() && !Stopped()) Wait(ended);
    if (!ended.empty()) attempt = std::move(ended.front().second);
    CancelAll();
  }
  firstTag_ = first;
  return attempt;
}

void FetchSession::SetRoom(std::size_t first, std::size_t held) {
  firstTag_ = first;
  held_ = held;
}

std::size_t FetchSession::ReceivedByOthers() const {
  for (const auto& transfer : transfers_) {
    if (transfer->tag == firstTag_) {
      return received_ - transfer->block.Length();
    }
  }
  return received_;
}

bool FetchSession::HasRoom() const {
  const std::size_t used = ReceivedByOthers();
  return used < kMaxBytesInFlight && held_ < kMaxBytesInFlight - used;
}

bool FetchSession::Stopped() const {
  return stop_ != nullptr && stop_->load(std::memory_order_relaxed);
}

// The room is checked before the bytes go in: a reply past it is put off
// whole, and what it received so far goes with its transfer. The bytes go
// in as every reply's do (ReceiveCallback, with its cap).
std::size_t FetchSession::Write(char* data, std::size_t size, std::size_t count,
                                void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer == nullptr) return 0;
  FetchSession& session = *transfer->session;
  if (transfer->tag != session.firstTag_) {
    const std::size_t used = session.ReceivedByOthers() + session.held_;
    const bool fits = size == 0 || (used <= kMaxBytesInFlight &&
                                    count <= (kMaxBytesInFlight - used) / size);
    if (!fits) {
      transfer->putOff = true;
      return 0;
    }
  }
  const std::size_t taken =
      ReceiveCallback(data, size, count, &transfer->block);
  session.received_ += taken;
#if KESTNET_TEST_SEAMS
  const std::size_t holding = session.received_ + session.held_;
  if (holding > transferCounts.peakBytes) transferCounts.peakBytes = holding;
#endif
  return taken;
}

}  // namespace kestnet

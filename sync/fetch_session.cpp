// FetchSession: the requests of one run on one libcurl multi handle, each
// with an easy handle and a receive block of its own.
#include "sync/fetch_session.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <new>

#include "log/log_line.h"
#include "log/record_methods.h"
#include "platform/compiler.h"
#include "platform/platform.h"
#include "sync/receive_block.h"
#include "sync/sync_seams.h"
#include "text/log_escape.h"
#include "text/url_redact.h"

namespace kestnet {

namespace {

// The longest Wait sleeps between two looks at the stop flag while no
// transfer has anything to do: an unloading library's stop takes effect
// within it even when the server sends nothing.
constexpr int kStopCheckMs = 100;

// Operators tell installations and versions apart in their access logs.
constexpr char kUserAgent[] = "kestnet/" KESTNET_VERSION " (" KESTNET_BUILT_FOR ")";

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

// True for the ends of a transfer that mean the server gave no answer: it
// was not found, refused or reset the connection, closed it without a
// reply or in the middle of one, or let the time-out pass. A run stops
// asking after a few tips that end so; every other end is an answer of
// some kind.
bool IsNoAnswer(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    // A connection that HTTP/2 closed under the request (a server's GOAWAY
    // or stream reset) is one that HTTP/1.1 would have closed.
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

void InitializeTransport() {
  // Its result does not change what the library does.
  static const bool initialized = (curl_global_init(CURL_GLOBAL_ALL), true);
  static_cast<void>(initialized);
}

long SslOptions() {
  return platform::kTlsNeedsBestEffortRevocation ? CURLSSLOPT_REVOKE_BEST_EFFORT
                                                 : 0L;
}

using Clock = std::chrono::steady_clock;

struct FetchSession::Transfer {
  FetchSession* session = nullptr;
  std::size_t index = 0;  // in session->transfers_
  std::size_t tag = 0;
  CURL* easy = nullptr;
  ReceiveBlock block;
  bool putOff = false;  // ended by Write for want of room
  bool sent = false;    // the request went out (on a connection of its own)
  Clock::time_point sentAt;
};

void Attempt::LogRecords(const std::string& url) const {
  if (result == FetchResult::PutOff || result == FetchResult::NotAsked) return;
  if (transferCode != CURLE_OK) {
    LogLine(record::kGetSyncData, "curl_easy_perform() failed: %s. url=%s",
            curl_easy_strerror(static_cast<CURLcode>(transferCode)),
            EscapeLogText(RedactUrl(url)).c_str());
    return;
  }
  LogFrameFault(frame);
}

void Attempt::LogUnusableReply(const std::string& url) const {
  if (!IsUnusableReply()) return;
  LogLine(record::kGetSyncData, "no usable reply: HTTP status %ld. url=%s",
          httpStatus, EscapeLogText(RedactUrl(url)).c_str());
}

FetchSession::FetchSession(const StopFlag* stop)
    : stop_(stop), limits_(CurrentFetchLimits()) {
  multi_.reset(curl_multi_init());
  if (!multi_) return;
  CURLM* const multi = multi_.get();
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
  // The multi handle keeps the connections and DNS answers for all its
  // requests; a share adds the TLS sessions, so that the connections of
  // HTTP/1.1 after the first resume its session instead of a full
  // handshake. Used by this thread only, so it needs no locks.
  share_.reset(curl_share_init());
  if (share_) {
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE,
                      CURL_LOCK_DATA_SSL_SESSION);
  }
}

FetchSession::~FetchSession() { CancelAll(); }

// The run names its proxy once, whoever chose it. A proxy variable of the
// environment is left to libcurl, which reads it itself: CURLOPT_PROXY
// would override it.
void FetchSession::ChooseProxy(const std::string& url) {
  using Source = platform::ProxyChoice::Source;
  if (proxyChosen_) return;
  const platform::ProxyChoice choice = platform::ProxyFor(url);
  if (!choice.asked) throw std::bad_alloc();
  proxyChosen_ = true;
  proxySet_ =
      choice.source != Source::None && choice.source != Source::Environment;
  proxy_ = proxySet_ ? choice.proxy : std::string();
  std::string from;
  switch (choice.source) {
    case Source::None:
      from = "none set";
      break;
    case Source::Environment:
      from = "the environment's " + choice.variable;
      break;
    case Source::Settings:
      from = "the user's settings";
      break;
    case Source::Script:
      from = "the user's auto-config script";
      break;
    case Source::Detection:
      from = "the auto-config script that auto-detection found";
      break;
  }
  if (choice.proxy.empty()) {
    LogLine(record::kSyncRun, "no proxy (%s)", from.c_str());
  } else {
    LogLine(record::kSyncRun, "proxy=%s (%s)",
            EscapeLogText(RedactUrl(choice.proxy)).c_str(), from.c_str());
  }
}

bool FetchSession::Start(std::size_t tag, const std::string& url) {
  if (!multi_ || Stopped()) return false;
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
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  // Only http and https, redirects included (none is followed), whatever
  // kest.xml's url says: no local file, no other protocol to a local port.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &FetchSession::Write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
  curl_easy_setopt(h, CURLOPT_PRIVATE, static_cast<void*>(transfer.get()));
  // This runs on the synchronisation thread: libcurl must not use signals
  // (its resolver time-out would otherwise raise SIGALRM in the host).
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The connect limit bounds the name lookup too; a lookup still going on
  // then is left to end on its own instead of being waited for (libcurl
  // would join its resolver thread), so it holds no run, clean-up or exit.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  // The transfer time-out counts from when the request goes out (Sent,
  // EndOverdue): libcurl's own counts from here, and a request that waits
  // for a stream behind others would spend it waiting. libcurl's own then
  // bounds only a request that never goes out, at the run's limit.
  curl_easy_setopt(h, CURLOPT_PREREQDATA, static_cast<void*>(transfer.get()));
  if (curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &FetchSession::Sent) !=
      CURLE_OK) {
    // A libcurl without the callback (before 7.80): counted from here.
    transfer->sent = true;
    transfer->sentAt = Clock::now();
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   limits_.runLimitMs + limits_.transferTimeoutMs);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(limits_.maxReplyBytes));
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, SslOptions());
  // HTTP/2 when TLS negotiates it, HTTP/1.1 otherwise; a libcurl built
  // without HTTP/2 refuses the option and speaks HTTP/1.1.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  // Over TLS a request waits for a connection being made, which may turn
  // out to carry many, rather than opening one of its own.
  if (IsHttps(url)) curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  // Over HTTP/2 libcurl hands a stream's headers on through its receive
  // buffer (16 KiB by default), and a reply with more fails: room for
  // headers up to kMaxHeaderBytes.
  if (multiplexes_) {
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kHttp2ReceiveBufferBytes);
  }
  if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
  if (proxySet_) {
    curl_easy_setopt(h, CURLOPT_PROXY, proxy_.c_str());
    // A proxy that asks who the user is gets the user's own logon (SSPI's
    // Negotiate or NTLM): kest.xml holds no name or password.
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
    curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
  }
  if (stop_ != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA,
                     const_cast<void*>(static_cast<const void*>(stop_)));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  seams::TransferStarted(h, transfers_.size() + 1);
  if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK) {
    curl_easy_cleanup(h);
    return false;
  }
  transfer->index = transfers_.size();
  transfers_.push_back(std::move(transfer));
  return true;
}

void FetchSession::CancelAll() {
  while (!transfers_.empty()) Remove(*transfers_.back());
}

void FetchSession::Remove(Transfer& transfer) {
  curl_multi_remove_handle(multi_.get(), transfer.easy);
  curl_easy_cleanup(transfer.easy);
  received_ -= transfer.block.Length();
  const std::size_t index = transfer.index;
  if (index + 1 != transfers_.size()) {
    std::swap(transfers_[index], transfers_.back());
    transfers_[index]->index = index;
  }
  transfers_.pop_back();
}

void FetchSession::Wait(std::vector<std::pair<std::size_t, Attempt>>& ended) {
  CURLM* const multi = multi_.get();
  while (!transfers_.empty() && !Stopped()) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message goes with its handle: read it first.
      const CURLcode code = message->data.result;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      auto* transfer = static_cast<Transfer*>(owner);
      if (transfer == nullptr) continue;
      const std::size_t tag = transfer->tag;
      Attempt attempt = Finish(*transfer, code);
      Remove(*transfer);
      ended.emplace_back(tag, std::move(attempt));
    }
    EndOverdue(ended);
    if (!ended.empty()) return;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(SleepMs()), nullptr);
  }
}

void FetchSession::EndOverdue(
    std::vector<std::pair<std::size_t, Attempt>>& ended) {
  const Clock::time_point now = Clock::now();
  const auto limit = std::chrono::milliseconds(limits_.transferTimeoutMs);
  // From the back: Remove swaps the last transfer into the place it frees.
  for (std::size_t i = transfers_.size(); i-- > 0;) {
    Transfer& transfer = *transfers_[i];
    if (!transfer.sent || now - transfer.sentAt < limit) continue;
    const std::size_t tag = transfer.tag;
    Attempt attempt = Finish(transfer, CURLE_OPERATION_TIMEDOUT);
    Remove(transfer);
    ended.emplace_back(tag, std::move(attempt));
  }
}

long FetchSession::SleepMs() const {
  long sleep = kStopCheckMs;
  const Clock::time_point now = Clock::now();
  const auto limit = std::chrono::milliseconds(limits_.transferTimeoutMs);
  for (const auto& transfer : transfers_) {
    if (!transfer->sent) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        transfer->sentAt + limit - now);
    sleep = std::min(sleep, std::max(1L, static_cast<long>(left.count())));
  }
  return sleep;
}

// libcurl's callback just before a request goes out on its connection;
// again when libcurl sends it anew on another.
int FetchSession::Sent(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->sent = true;
  transfer->sentAt = Clock::now();
  return CURL_PREREQFUNC_OK;
}

Attempt FetchSession::Finish(Transfer& transfer, CURLcode code) {
  Attempt attempt;
  // A stopped run logs nothing of what its stop cut short.
  if (Stopped()) return attempt;
  attempt.sent = transfer.sent;
  attempt.sentAt = transfer.sentAt;
  if (transfer.sent) attempt.answerTime = Clock::now() - transfer.sentAt;
  if (code != CURLE_OK) {
    seams::TransferEnded(transfer.easy, false, false);
    if (transfer.putOff) {
      attempt.result = FetchResult::PutOff;
      return attempt;
    }
    attempt.transferCode = code;
    attempt.result =
        IsNoAnswer(code) ? FetchResult::NoAnswer : FetchResult::BadReply;
    return attempt;
  }
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &attempt.httpStatus);
  long version = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_VERSION, &version);
  multiplexes_ = version == CURL_HTTP_VERSION_2_0;
  seams::TransferEnded(transfer.easy, true, multiplexes_);
  const ReceiveBlock& block = transfer.block;
  attempt.frame = CheckFrame(block.Data(), block.Length());
  if (attempt.frame.fault == FrameCheck::Fault::None) {
    attempt.text = PayloadText(block.Data(), block.Length());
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

// libcurl's write callback. The room is checked before the bytes go in: a
// reply past it is put off whole, and what it received so far goes with
// its transfer. Returning less than given (0) makes libcurl abort the
// transfer: a reply past the cap, or one that lost a chunk, never passes
// for whole.
std::size_t FetchSession::Write(char* data, std::size_t size, std::size_t count,
                                void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer == nullptr) return 0;
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    return 0;
  }
  const std::size_t chunk = size * count;
  if (chunk == 0) return 0;
  FetchSession& session = *transfer->session;
  if (transfer->tag != session.firstTag_) {
    const std::size_t used = session.ReceivedByOthers() + session.held_;
    if (used > kMaxBytesInFlight || chunk > kMaxBytesInFlight - used) {
      transfer->putOff = true;
      return 0;
    }
  }
  const auto cap = static_cast<std::size_t>(session.limits_.maxReplyBytes);
  if (!transfer->block.Append(data, chunk, cap)) return 0;
  session.received_ += chunk;
  seams::BytesHeld(session.received_ + session.held_);
  return chunk;
}

}  // namespace kestnet

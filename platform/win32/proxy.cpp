// The user's proxy on Windows, as WinHTTP reads it from the Internet
// Settings: auto-detection, the auto-config script, the fixed proxy.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/proxy_rules.h"

namespace kestnet::platform {

namespace {

// The settings' strings belong to the caller, who frees them with
// GlobalFree; every way out does.
struct UserSettings {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  UserSettings() = default;
  ~UserSettings() {
    GlobalFree(config.lpszAutoConfigUrl);
    GlobalFree(config.lpszProxy);
    GlobalFree(config.lpszProxyBypass);
  }
  UserSettings(const UserSettings&) = delete;
  UserSettings& operator=(const UserSettings&) = delete;
};

struct InternetHandle {
  HINTERNET handle = nullptr;
  InternetHandle() = default;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

// kest.xml's url is in the ANSI code page, as libcurl takes it; the
// proxy's name goes back to libcurl the same way.
std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(
      CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
  }
  return wide;
}

std::string Narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), length, nullptr,
                      nullptr);
  narrow.resize(static_cast<std::size_t>(length - 1));
  return narrow;
}

// libcurl reads the process's variables through GetEnvironmentVariable,
// whose names ignore case; so does this.
std::string ReadVariable(const char* name) {
  char value[2048];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  // A value too long for the buffer is still set: its length stands for it.
  if (length == 0) return {};
  if (length >= sizeof value) return std::string(1, '?');
  return std::string(value, length);
}

// What auto-detection found, once per process. The detection runs on a
// thread of its own so that the run waits at most kProxyDetectMs: a thread
// still looking then ends on its own (the library stays loaded), and
// frees the record it shares with the waiter when the waiter has let go.
struct Detection {
  LONG references = 2;
  std::wstring script;  // the script's address; "" when none was found
};

void Release(Detection* detection) {
  if (InterlockedDecrement(&detection->references) == 0) delete detection;
}

#if KESTNET_TEST_SEAMS
std::atomic<std::string (*)()> detectorForTests{nullptr};
#endif

// The address of the script that DHCP or DNS (a host named wpad) names;
// "" for none.
std::wstring FindScript() {
#if KESTNET_TEST_SEAMS
  if (const auto detect = detectorForTests.load()) return Wide(detect());
#endif
  LPWSTR found = nullptr;
  std::wstring script;
  if (WinHttpDetectAutoProxyConfigUrl(
          WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A,
          &found) &&
      found != nullptr) {
    try {
      script = found;
    } catch (const std::bad_alloc&) {
      script.clear();
    }
  }
  GlobalFree(found);
  return script;
}

DWORD WINAPI Detect(LPVOID raw) {
  auto* detection = static_cast<Detection*>(raw);
  try {
    detection->script = FindScript();
  } catch (const std::bad_alloc&) {
    detection->script.clear();
  }
  Release(detection);
  return 0;
}

SRWLOCK detectionLock = SRWLOCK_INIT;
bool detectionTried = false;
std::wstring* detectedScript = nullptr;  // kept for the process

// The script auto-detection found ("" for none). False when the thread to
// look for it could not be made; a later run asks again.
bool DetectedScript(std::wstring& script) {
  AcquireSRWLockExclusive(&detectionLock);
  struct Unlock {
    ~Unlock() { ReleaseSRWLockExclusive(&detectionLock); }
  } unlock;
  if (detectionTried) {
    script = detectedScript != nullptr ? *detectedScript : std::wstring();
    return true;
  }
  auto* detection = new (std::nothrow) Detection;
  if (detection == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, 0, Detect, detection, 0, nullptr);
  if (thread == nullptr) {
    delete detection;
    return false;
  }
  const bool ended =
      WaitForSingleObject(thread, kProxyDetectMs) == WAIT_OBJECT_0;
  CloseHandle(thread);
  detectionTried = true;
  if (ended && !detection->script.empty()) {
    detectedScript = new (std::nothrow) std::wstring;
    if (detectedScript != nullptr) {
      detectedScript->swap(detection->script);
      script = *detectedScript;
    }
  }
  Release(detection);
  return true;
}

// Asks the script at scriptUrl for url's proxy. True with choice.proxy set
// ("" for DIRECT) when the script answered; false when it could not be
// fetched or run.
bool AskScript(HINTERNET session, const wchar_t* scriptUrl,
               const std::string& url, const UrlTarget& target,
               ProxyChoice& choice) {
  if (session == nullptr) return false;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  options.lpszAutoConfigUrl = scriptUrl;
  // The script's server may ask who the user is, as the proxy may.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const std::wstring wideUrl = Wide(url);
  if (!WinHttpGetProxyForUrl(session, wideUrl.c_str(), &options, &info)) {
    return false;
  }
  std::string list;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    list = Narrow(info.lpszProxy);
  }
  GlobalFree(info.lpszProxy);
  GlobalFree(info.lpszProxyBypass);
  choice.proxy = ProxyFromList(list, target.scheme);
  return true;
}

}  // namespace

ProxyChoice ProxyFor(const std::string& url) {
  ProxyChoice choice;
  const UrlTarget target = TargetOf(url);
  if (ProxyFromEnvironment(target, &ReadVariable, choice)) return choice;
  UserSettings settings;
  if (!WinHttpGetIEProxyConfigForCurrentUser(&settings.config)) return choice;
  const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config = settings.config;
  const bool hasScript =
      config.lpszAutoConfigUrl != nullptr && *config.lpszAutoConfigUrl != L'\0';
  std::wstring detected;
  if (config.fAutoDetect && !DetectedScript(detected)) {
    choice.asked = false;
    return choice;
  }
  // A script's fetch is bounded step by step; the session asks through no
  // proxy, as the script is what says which one to use.
  InternetHandle session;
  if (!detected.empty() || hasScript) {
    session.handle =
        WinHttpOpen(L"kestnet", WINHTTP_ACCESS_TYPE_NO_PROXY,
                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session.handle != nullptr) {
      WinHttpSetTimeouts(session.handle, kProxyScriptStepMs, kProxyScriptStepMs,
                         kProxyScriptStepMs, kProxyScriptStepMs);
    }
  }
  if (!detected.empty() &&
      AskScript(session.handle, detected.c_str(), url, target, choice)) {
    choice.source = ProxyChoice::Source::Detection;
    return choice;
  }
  if (hasScript && AskScript(session.handle, config.lpszAutoConfigUrl, url,
                             target, choice)) {
    choice.source = ProxyChoice::Source::Script;
    return choice;
  }
  const std::string proxies = Narrow(config.lpszProxy);
  if (!proxies.empty()) {
    choice.source = ProxyChoice::Source::Settings;
    if (!BypassesProxy(Narrow(config.lpszProxyBypass), target)) {
      choice.proxy = ProxyFromList(proxies, target.scheme);
    }
  }
  return choice;
}

#if KESTNET_TEST_SEAMS
void ForgetProxyDetectionForTests() {
  AcquireSRWLockExclusive(&detectionLock);
  detectionTried = false;
  delete detectedScript;
  detectedScript = nullptr;
  ReleaseSRWLockExclusive(&detectionLock);
}

void SetProxyDetectorForTests(std::string (*detect)()) {
  detectorForTests = detect;
}

std::string DetectedProxyScriptForTests() {
  std::wstring script;
  if (!DetectedScript(script)) return "(not asked)";
  return Narrow(script.c_str());
}
#endif

}  // namespace kestnet::platform

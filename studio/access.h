#pragma once
// Who may ask the studio anything: the checks on a request's head, before
// any body is read, in this order.
//
//   check            refused with                                  when
//   HTTP Basic       401 "Требуется вход" (plain text,             a password is set and the
//                    WWW-Authenticate: Basic realm="Quillmere")    credentials are not studio:password
//   Host             400 "Недопустимое имя сервера в запросе"      no password, and a Host that is
//                                                                  neither loopback nor the settings' host
//   Origin           400 "Запрос с чужой страницы отклонён"        a POST from a page that is not the studio
//   Sec-Fetch-Site   400 "Запрос с чужой страницы отклонён"        any request a page of another site sent
//
// Past five wrong sign-ins, an address waits before each further 401
// (SignInFailures).

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "studio/http_io.h"
#include "studio/settings.h"

namespace korvalis::studio {

inline constexpr const char* REALM = "Quillmere";

// Strict base64 (alphabet A-Z a-z 0-9 + /, "=" padding to a multiple of
// four, nothing else); nothing when the text is not such.
std::optional<std::string> decode_base64(std::string_view s);

// The access check on an Authorization header value (nothing when absent).
// An empty password lets everything pass.
bool authorized(const std::optional<std::string_view>& header, const std::string& password);

// The names a server on this machine alone is asked by: 127.0.0.1,
// localhost and ::1.
bool is_loopback_host(const std::string& host);

// Failed sign-ins per client address, for the wait before their 401. A
// failure is a request whose Authorization names wrong credentials (one
// without Authorization is a browser's first try and not counted). The
// first FREE_FAILURES failures of an address wait nothing; each further one
// waits twice the one before, from `base`, at most MAX_DELAY. A sign-in
// that passes clears its address and never waits, nor does any other
// address. At most ADDRESSES addresses are kept: a new one drops the one
// seen longest ago. Shared by all connections; each waits parked.
//   base 1 s: failures 1..5 -> 0; 6 -> 1 s; 7 -> 2 s; 8 -> 4 s; ... 11 on -> 30 s
struct SignInFailures {
  static constexpr int FREE_FAILURES = 5;
  static constexpr std::chrono::milliseconds MAX_DELAY{30000};
  static constexpr size_t ADDRESSES = 1024;

  explicit SignInFailures(std::chrono::milliseconds base = std::chrono::milliseconds(1000)) : base_(base) {}
  // Counts a failure of `address`; how long its 401 is to wait.
  std::chrono::milliseconds failed(const std::string& address);
  // A sign-in of `address` passed.
  void passed(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    uint64_t seen = 0;  // the tick of the last failure
  };
  std::chrono::milliseconds base_;
  std::mutex mutex_;
  uint64_t tick_ = 0;
  std::map<std::string, Entry> entries_;
};

// The refusal of a head by the checks above, nothing when it passes them
// all. A failed access check of `client` with credentials sets `wait` to
// what `sign_ins` says its 401 is to wait (the connection waits parked,
// without a thread: studio/waiting_room.h).
std::optional<Response> access_refusal(const Request& req, const StudioSettings& settings, SignInFailures& sign_ins,
                                       const std::string& client, std::chrono::milliseconds& wait);

}  // namespace korvalis::studio

// The access checks on a request's head: HTTP Basic with its sign-in waits,
// Host, Origin and Sec-Fetch-Site (studio/access.h).
#include "studio/access.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <thread>

#include "base/text.h"

namespace korvalis::studio {

namespace http = boost::beast::http;

namespace {

// A header's value as text; nothing when the request has none.
template <class Field>
std::optional<std::string_view> header(const Request& req, const Field& name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Without a password only the loopback names are taken as the Host of a
// request, so that a web page whose name an attacker points at 127.0.0.1
// (DNS rebinding) cannot read the studio through the visitor's browser.
bool host_allowed(const Request& req, const StudioSettings& settings) {
  if (!settings.password.empty()) return true;
  const auto value = header(req, http::field::host);
  if (!value) return true;
  std::string host = text::to_lower(*value);
  if (host.starts_with("[")) {
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  return is_loopback_host(host) || host == text::to_lower(settings.host);
}

// A browser names the page that sends a POST in Origin; a page of another
// site may not post to the studio (drafts are written from these posts).
bool origin_allowed(const Request& req) {
  const auto origin = header(req, http::field::origin);
  if (!origin) return true;
  const auto host = header(req, http::field::host);
  if (!host) return false;
  return *origin == "http://" + std::string(*host);
}

// A browser names in Sec-Fetch-Site how the page that sends a request
// stands to the studio; a page of another site may not ask it anything,
// GETs included (a search it starts and times tells it about the code).
//   Sec-Fetch-Site: cross-site                          ->  refused
//   Sec-Fetch-Site: same-origin / same-site / none, none  ->  let through
bool fetch_site_allowed(const Request& req) {
  const auto site = header(req, "Sec-Fetch-Site");
  return !site || text::to_lower(*site) != "cross-site";
}

// The 401 of a request whose Authorization does not pass; a wrong one of
// `client` first waits as `sign_ins` says, a right one clears its count.
std::optional<Response> sign_in_refusal(const Request& req, const std::string& password, SignInFailures& sign_ins,
                                        const std::string& client, std::chrono::milliseconds& wait) {
  const auto auth = header(req, http::field::authorization);
  const bool passed = authorized(auth, password);
  if (!password.empty() && auth) {
    if (passed) sign_ins.passed(client);
    else wait = sign_ins.failed(client);
  }
  if (passed) return std::nullopt;
  Response r = answer(http::status::unauthorized, "Требуется вход", "text/plain; charset=utf-8");
  r.set(http::field::www_authenticate, std::string("Basic realm=\"") + REALM + "\"");
  return r;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
    // Canonical form only: the bits that padding drops must be zero.
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) return std::nullopt;
  }
  return out;
}

bool authorized(const std::optional<std::string_view>& header, const std::string& password) {
  if (password.empty()) return true;
  if (!header || !header->starts_with("Basic ")) return false;
  auto decoded = decode_base64(header->substr(6));
  if (!decoded || !text::is_valid_utf8(*decoded)) return false;
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  const std::string_view user = std::string_view(*decoded).substr(0, colon);
  const std::string_view pass = std::string_view(*decoded).substr(colon + 1);
  // Both parts are compared through their SHA-256 digests with
  // CRYPTO_memcmp, so neither the matching prefix nor the length shows in
  // the time taken; the second comparison runs whatever the first gave.
  auto same = [](std::string_view a, std::string_view b) {
    unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0 ? 1 : 0;
  };
  const int user_ok = same(user, "studio");
  const int pass_ok = same(pass, password);
  return (user_ok & pass_ok) == 1;
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

std::chrono::milliseconds SignInFailures::failed(const std::string& address) {
  const std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= ADDRESSES)
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; }));
    it = entries_.emplace(address, Entry{}).first;
  }
  Entry& e = it->second;
  e.seen = ++tick_;
  if (e.failures < FREE_FAILURES + 32) ++e.failures;  // enough to reach MAX_DELAY, never to overflow
  if (e.failures <= FREE_FAILURES) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = base_;
  for (int n = FREE_FAILURES + 1; n < e.failures && delay < MAX_DELAY; ++n) delay *= 2;
  return std::min(delay, MAX_DELAY);
}

void SignInFailures::passed(const std::string& address) {
  const std::lock_guard lock(mutex_);
  entries_.erase(address);
}

std::optional<Response> access_refusal(const Request& req, const StudioSettings& settings, SignInFailures& sign_ins,
                                       const std::string& client, std::chrono::milliseconds& wait) {
  if (auto refusal = sign_in_refusal(req, settings.password, sign_ins, client, wait)) return refusal;
  if (!host_allowed(req, settings)) return error_answer(http::status::bad_request, "Недопустимое имя сервера в запросе");
  if ((req.method() == http::verb::post && !origin_allowed(req)) || !fetch_site_allowed(req))
    return error_answer(http::status::bad_request, "Запрос с чужой страницы отклонён");
  return std::nullopt;
}

}  // namespace korvalis::studio

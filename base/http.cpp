#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/errors.h"

namespace korvalis::http {

namespace {

// The innermost EndWhen of this thread, none when nothing ends its
// exchanges early.
thread_local const std::function<bool()>* end_when = nullptr;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the write callback works on.
struct Sink {
  CURL* curl = nullptr;
  std::function<bool(std::string_view)> on_line;  // empty: collect the whole body
  std::string body;        // the whole body, or the body of an error answer
  std::string pending;     // a line not yet complete
  size_t scanned = 0;      // bytes of `pending` known to hold no line feed
  size_t received = 0;     // bytes of the body so far
  size_t max_body = 0;
  size_t max_line = 0;
  bool error_status = false;
  bool stopped = false;    // on_line asked to stop
  std::exception_ptr failure;
  // The wait limit between two pieces of the answer, and when the last came.
  std::chrono::milliseconds wait{0};
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  bool stalled = false;
  // What ends the exchange when the caller has gone (EndWhen), and when it
  // was last asked.
  const std::function<bool()>* gone = end_when;
  std::chrono::steady_clock::time_point last_look = std::chrono::steady_clock::now();
  bool caller_gone = false;
};

// Called by libcurl about once a second and on every transfer: a silence
// longer than the wait limit ends the exchange. (libcurl's own low-speed
// rule averages over several seconds, so a burst followed by silence would
// outlast the limit.)
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (sink->gone && now - sink->last_look >= EndWhen::LOOK_EVERY) {
    sink->last_look = now;
    if ((*sink->gone)()) {
      sink->caller_gone = true;
      return 1;
    }
  }
  if (now - sink->last_data <= sink->wait) return 0;
  sink->stalled = true;
  return 1;
}

std::string stalled_message(const Sink& sink) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sink.wait).count();
  return "нет ответа дольше " + std::to_string(std::max<long long>(1, seconds)) + " с";
}

// Ends the transfer with AnswerTooLarge; libcurl takes the 0 returned for
// an error of the write callback.
size_t too_large(Sink& sink, AnswerTooLarge::Part part, size_t limit) {
  sink.failure = std::make_exception_ptr(AnswerTooLarge(part, limit));
  return 0;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  sink->last_data = std::chrono::steady_clock::now();
  sink->received += len;
  if (sink->received > sink->max_body) return too_large(*sink, AnswerTooLarge::Part::answer, sink->max_body);
  if (!sink->on_line) {
    sink->body.append(data, len);
    return len;
  }
  if (!sink->error_status) {
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    sink->error_status = status >= 400;
  }
  if (sink->error_status) {
    sink->body.append(data, len);
    return len;
  }
  sink->pending.append(data, len);
  // The search for the line feed goes on where the last piece left it, so a
  // long line costs its length once, not once per piece.
  size_t start = 0;
  try {
    for (size_t nl; (nl = sink->pending.find('\n', std::max(start, sink->scanned))) != std::string::npos;
         start = nl + 1) {
      if (nl - start > sink->max_line) return too_large(*sink, AnswerTooLarge::Part::line, sink->max_line);
      if (!sink->on_line(std::string_view(sink->pending).substr(start, nl - start))) {
        sink->stopped = true;
        return 0;  // ends the transfer
      }
    }
  } catch (...) {
    sink->failure = std::current_exception();
    return 0;
  }
  sink->pending.erase(0, start);
  sink->scanned = sink->pending.size();
  if (sink->pending.size() > sink->max_line) return too_large(*sink, AnswerTooLarge::Part::line, sink->max_line);
  return len;
}

// Prepares `curl` for the request; returns the header list to keep alive.
Headers prepare(CURL* curl, const Request& r, Sink& sink) {
  curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  if (r.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  } else if (r.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : r.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  const long ms = static_cast<long>(r.timeout.count());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
  // No byte for the whole wait limit: the exchange has stalled.
  sink.wait = r.timeout;
  sink.max_body = r.max_body;
  sink.max_line = r.max_line;
  sink.last_data = std::chrono::steady_clock::now();
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  sink.curl = curl;
  return Headers(list, &curl_slist_free_all);
}

}  // namespace

std::string shown_url(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start || at >= end) return url;
  return url.substr(0, start) + "***" + url.substr(at);
}

namespace {

// What an exchange ended with, once the write callback's failure and a
// stall have been thrown.
struct Outcome {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string error;  // libcurl's message when rc is not CURLE_OK
};

Outcome perform(const Request& request, Sink& sink) {
  global_init();
  Easy curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw NetworkError("не удалось создать HTTP-клиент");
  char errbuf[CURL_ERROR_SIZE] = {};
  Headers headers = prepare(curl.get(), request, sink);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  Outcome out;
  out.rc = curl_easy_perform(curl.get());
  sink.curl = nullptr;
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (sink.caller_gone) throw ClientGone();
  if (sink.stalled) throw NetworkError(stalled_message(sink));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &out.status);
  if (out.rc != CURLE_OK) out.error = errbuf[0] ? errbuf : curl_easy_strerror(out.rc);
  return out;
}

}  // namespace

Response fetch(const Request& request) {
  Sink sink;
  const Outcome o = perform(request, sink);
  if (o.rc != CURLE_OK) throw NetworkError(o.error);
  return {static_cast<int>(o.status), std::move(sink.body)};
}

void stream_lines(const Request& request, const std::function<bool(std::string_view)>& on_line) {
  Sink sink;
  sink.on_line = on_line;
  const Outcome o = perform(request, sink);
  if (sink.error_status || o.status >= 400) throw HttpStatusError(static_cast<int>(o.status), sink.body);
  if (sink.stopped) return;
  if (o.rc != CURLE_OK) throw NetworkError(o.error);
  if (!sink.pending.empty()) on_line(sink.pending);
}

EndWhen::EndWhen(std::function<bool()> gone) : gone_(std::move(gone)), outer_(end_when) { end_when = &gone_; }

EndWhen::~EndWhen() { end_when = outer_; }

}  // namespace korvalis::http

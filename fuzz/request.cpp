// The studio's request handling on raw bytes as a client sends them: the
// HTTP parser, then what the server does with the head and the body — the
// access check's header decoding, the query decoding and the POST body
// rules. Refusals are UserError or Json::exception; decoded parameters are
// valid UTF-8.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/errors.h"
#include "base/text.h"
#include "fuzz/input.h"
#include "studio/server.h"

using namespace korvalis;
namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view in = fuzz::input(data, size);
  // The decoders on the bare bytes too.
  (void)studio::decode_base64(in);
  (void)studio::authorized(in, "пароль");
  for (const auto& [name, value] : studio::query_params(in)) {
    KORVALIS_FUZZ_EXPECT(text::is_valid_utf8(name) && text::is_valid_utf8(value));
    KORVALIS_FUZZ_EXPECT(!value.empty());
  }

  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(static_cast<uint64_t>(studio::MAX_POST));
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(in.data(), in.size()), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& req = parser.get();
  std::optional<std::string_view> auth;
  if (auto it = req.find(http::field::authorization); it != req.end())
    auth = std::string_view(it->value().data(), it->value().size());
  (void)studio::authorized(auth, "");
  (void)studio::authorized(auth, "секрет:1");
  const std::string target(req.target());
  const size_t q = target.find('?');
  if (q != std::string::npos) (void)studio::query_params(std::string_view(target).substr(q + 1));
  const auto length = parser.content_length();
  if (!studio::post_size_allowed(length ? std::optional<uint64_t>(*length) : std::nullopt)) return 0;
  if (!parser.is_done()) return 0;
  try {
    const auto body = studio::post_body(req.body());
    KORVALIS_FUZZ_EXPECT(body.is_object());
  } catch (const UserError&) {
  } catch (const json::Json::exception&) {
  }
  return 0;
}

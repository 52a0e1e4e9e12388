#include "studio/server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>

#include "base/errors.h"
#include "studio/resources.h"
#include "tests/support/fixture.h"

namespace korvalis::studio {
namespace {

// The waits before a 401, failure by failure, for one address and beside it.
TEST(Access, SignInFailuresWaitLongerAndLonger) {
  using ms = std::chrono::milliseconds;
  SignInFailures f(ms(100));
  std::vector<int64_t> waits;
  for (int i = 0; i < 12; ++i) waits.push_back(f.failed("10.0.0.1").count());
  EXPECT_EQ(waits, (std::vector<int64_t>{0, 0, 0, 0, 0, 100, 200, 400, 800, 1600, 3200, 6400}));
  for (int i = 0; i < 40; ++i) f.failed("10.0.0.1");
  EXPECT_EQ(f.failed("10.0.0.1"), SignInFailures::MAX_DELAY);
  // Another address starts afresh; a pass clears only its own address.
  EXPECT_EQ(f.failed("10.0.0.2"), ms(0));
  f.passed("10.0.0.2");
  EXPECT_EQ(f.failed("10.0.0.1"), SignInFailures::MAX_DELAY);
  f.passed("10.0.0.1");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.failed("10.0.0.1"), ms(0)) << i;
  EXPECT_EQ(f.failed("10.0.0.1"), ms(100));
}

// A crowd of new addresses drops the one seen longest ago, not the others.
TEST(Access, SignInFailuresKeepAFewAddresses) {
  using ms = std::chrono::milliseconds;
  SignInFailures f(ms(100));
  for (int i = 0; i < 6; ++i) f.failed("old");
  for (int i = 0; i < 6; ++i) f.failed("kept");
  for (size_t i = 0; i + 2 < SignInFailures::ADDRESSES; ++i) f.failed("a" + std::to_string(i));
  EXPECT_EQ(f.failed("kept"), ms(200));  // the table is full now
  f.failed("new");                       // "old" goes
  EXPECT_EQ(f.failed("kept"), ms(400));
  EXPECT_EQ(f.failed("old"), ms(0));
}

TEST(Access, StrictBase64) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", ""},
      {"c3R1ZGlvOnA=", "studio:p"},
      {"c3R1ZGlvOnB3", "studio:pw"},
      {"c3R1ZGlvOnB3ZA==", "studio:pwd"},
      {"c3R1ZGlvOnA", std::nullopt},       // padding missing
      {"c3R1ZGlvOnA==", std::nullopt},     // too much padding
      {"c3R1 ZGlvOnA=", std::nullopt},     // a blank
      {"c3R1ZGlvOnA=\n", std::nullopt},
      {"c3R1ZGlv=nA=", std::nullopt},      // padding inside
      {"c3R1ZGlvOnB=", std::nullopt},      // bits left under the padding
      {"c3R1ZGlvOn-_", std::nullopt},      // the URL alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.in), c.out) << c.in;
}

TEST(Access, AuthorizationHeaderTable) {
  const std::string pw = "пароль";
  // "studio:пароль", "Studio:пароль", "studio:парол", "studioпароль", "studio:пароль:" in base64.
  struct Case {
    std::optional<std::string> header;
    bool passes;
  };
  const Case cases[] = {
      {"Basic c3R1ZGlvOtC/0LDRgNC+0LvRjA==", true},
      {std::nullopt, false},
      {"", false},
      {"basic c3R1ZGlvOtC/0LDRgNC+0LvRjA==", false},
      {"Basic  c3R1ZGlvOtC/0LDRgNC+0LvRjA==", false},
      {"Bearer c3R1ZGlvOtC/0LDRgNC+0LvRjA==", false},
      {"Basic U3R1ZGlvOtC/0LDRgNC+0LvRjA==", false},
      {"Basic c3R1ZGlvOtC/0LDRgNC+0LvR", false},
      {"Basic c3R1ZGlv0L/QsNGA0L7Qu9GM", false},
      {"Basic c3R1ZGlvOtC/0LDRgNC+0LvRjDo=", false},
      {"Basic c3R1ZGlvOtC/0LDRgNC+0LvRjA", false},
      {"Basic c3R1ZGlvOv8=", false},  // "studio:\xFF": not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(authorized(c.header, pw), c.passes) << c.header.value_or("(none)");
  EXPECT_TRUE(authorized(std::nullopt, ""));
  EXPECT_TRUE(authorized(std::string("Basic !!"), ""));
  // A colon inside the password belongs to it.
  EXPECT_TRUE(authorized(std::string("Basic c3R1ZGlvOmE6Yg=="), "a:b"));
}

TEST(Query, DecodingTable) {
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(query_params("q=%D1%82%D0%BE%D0%B2%D0%B0%D1%80+1&offset=5"), (M{{"q", "товар 1"}, {"offset", "5"}}));
  EXPECT_EQ(query_params("q=a&q=b"), (M{{"q", "a"}}));
  EXPECT_EQ(query_params("q=&q=b"), (M{{"q", "b"}}));
  EXPECT_EQ(query_params("q=50%25_%2B"), (M{{"q", "50%_+"}}));
  EXPECT_EQ(query_params("q=%zz%2"), (M{{"q", "%zz%2"}}));
  EXPECT_EQ(query_params("q=%FF"), (M{{"q", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(query_params("flag&&x=1"), (M{{"x", "1"}}));
  EXPECT_EQ(query_params(""), M{});
}

// Every failure kind a handler may throw, as the studio answers it; the
// kinds that are not meant for the user go on up.
// Accept-Encoding as RFC 9110 reads it: codings with weights, "q=0" a
// refusal, "*" for a coding not named.
TEST(Resources, AcceptEncodingTable) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"identity", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"deflate, gzip;q=1.0, br", true},
      {"gzip;q=0", false},
      {"gzip; Q=0.000", false},
      {"gzip;q=0.001", true},
      {"gzip ; q=0.5", true},
      {"*", true},
      {"*;q=0", false},
      {"br, *;q=0.1", true},
      {"*, gzip;q=0", false},    // named refusal wins over "*"
      {"gzip;q=0, *", false},
      {"*;q=0, gzip", true},
      {"gzip;q=2", false},       // no qvalue: as if not there
      {"gzip;q=0.0001", false},
      {"gzip;q=abc, *", true},
      {"gzipper, xgzip", false},
      {",, gzip ,", true},
  };
  for (const auto& [value, takes] : cases) EXPECT_EQ(accepts_gzip(value), takes) << value;
}

// If-None-Match: "*", or a list of entity tags compared weakly.
TEST(Resources, IfNoneMatchTable) {
  const std::string tag = "\"ab12\"";
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"*", true},
      {" * ", true},
      {"\"ab12\"", true},
      {"W/\"ab12\"", true},
      {"\"x\", W/\"ab12\"", true},
      {"\"x\",\"ab12\"", true},
      {"\"x\" , \"y\"", false},
      {"\"ab12-gz\"", false},
      {"\"AB12\"", false},      // tags are compared byte for byte
      {"ab12", false},            // no quotes: no entity tag
      {"\"ab12", false},
      {"\"a,b\", \"ab12\"", true},  // a comma inside a tag is part of it
      {"\"x\" junk, \"ab12\"", false},
      {"w/\"ab12\"", false},     // the weak prefix is "W/", upper case
  };
  for (const auto& [value, matches] : cases) EXPECT_EQ(none_match(value, tag), matches) << value;
}

// The gzip variant inflates back to the bytes, the same bytes every time;
// the tags are quoted and differ by the "-gz" inside the quotes.
TEST(Resources, GzipRoundTripAndTags) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Строка " + std::to_string(i) + " страницы\n";
  const Resource r = make_resource(text, "text/plain");
  EXPECT_LT(r.gzip.size(), text.size() / 4);
  EXPECT_EQ(gzip(text), r.gzip);
  EXPECT_EQ(static_cast<unsigned char>(r.gzip[9]), 255);  // the system byte of the gzip header
  EXPECT_EQ(testing::gunzip(r.gzip), text);
  EXPECT_THROW(testing::gunzip(r.gzip.substr(0, r.gzip.size() - 1)), std::runtime_error);
  ASSERT_EQ(r.tag.size(), 34u);
  EXPECT_TRUE(r.tag.starts_with('"') && r.tag.ends_with('"')) << r.tag;
  EXPECT_EQ(r.gzip_tag, r.tag.substr(0, 33) + "-gz\"");
  EXPECT_NE(make_resource(text + " ", "text/plain").tag, r.tag);
}

TEST(Errors, StatusOfEachKind) {
  // What the JSON parser throws for text that is not JSON.
  const std::exception_ptr not_json = [] {
    try {
      const json::Json value = json::Json::parse("{");
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  }();
  std::string parse_message;
  try {
    std::rethrow_exception(not_json);
  } catch (const std::exception& e) {
    parse_message = e.what();
  }
  ASSERT_TRUE(parse_message.starts_with("[json.exception.parse_error.")) << parse_message;
  struct Case {
    std::exception_ptr error;
    std::optional<std::pair<unsigned, std::string>> answer;
  };
  const Case cases[] = {
      {std::make_exception_ptr(NotFound("Нет базы метаданных: m")), {{404, "Нет базы метаданных: m"}}},
      {std::make_exception_ptr(UserError("Некорректный раздел")), {{400, "Некорректный раздел"}}},
      {std::make_exception_ptr(DbError("database is locked")), {{400, "database is locked"}}},
      {not_json, {{400, parse_message}}},
      {std::make_exception_ptr(HttpStatusError(429, "")),
       {{400, "Слишком много запросов или исчерпан лимит. Попробуйте позже."}}},
      {std::make_exception_ptr(HttpStatusError(404, R"({"error": "model 'x' not found"})")),
       {{400, "model 'x' not found"}}},
      {std::make_exception_ptr(NetworkError("connection refused")), {{400, "ИИ-сервер недоступен: connection refused"}}},
      {std::make_exception_ptr(ClientGone()), std::nullopt},
      {std::make_exception_ptr(std::runtime_error("other")), std::nullopt},
      {std::make_exception_ptr(std::bad_alloc()), std::nullopt},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      const auto got = status_of(e);
      ASSERT_EQ(got.has_value(), c.answer.has_value()) << e.what();
      if (got) {
        EXPECT_EQ(got->status, c.answer->first) << e.what();
        EXPECT_EQ(got->message, c.answer->second) << e.what();
      }
    }
  }
}

TEST(Errors, DeepRequestBodyIsBadJson) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(post_body("{\"question\": " + deep + "}"), json::Json::parse_error);
  EXPECT_EQ(post_body(R"({"question": [[1]]})")["question"][0][0], 1);
}

TEST(Stream, FramingAndBrokenClient) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  EventStream stream(server);
  stream.send({{"type", "delta"}, {"text", "Привет"}});
  stream.send({{"type", "done"}});
  server.shutdown(tcp::socket::shutdown_send);
  std::string got;
  boost::system::error_code ec;
  asio::read(client, asio::dynamic_buffer(got), ec);
  const size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = got.substr(0, head_end);
  EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n")) << head;
  for (const char* h : {"Content-Type: application/x-ndjson; charset=utf-8", "X-Accel-Buffering: no",
                        "Server: Korvalis/2.3", "Cache-Control: no-store", "X-Frame-Options: DENY"})
    EXPECT_NE(head.find(h), std::string::npos) << h;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(got.substr(head_end + 4), "{\"type\":\"delta\",\"text\":\"Привет\"}\n{\"type\":\"done\"}\n");

  // The client is gone: some write fails, and every one after it too.
  tcp::socket server2 = [&] {
    tcp::socket c(io);
    c.connect(acceptor.local_endpoint());
    tcp::socket s = acceptor.accept();
    c.close();
    return s;
  }();
  // Sends events of `size` bytes until one throws ClientGone, at most `tries`.
  auto gone_within = [](EventStream& stream, size_t size, int tries) {
    for (int i = 0; i < tries; ++i) {
      try {
        stream.send({{"type", "delta"}, {"text", std::string(size, 'x')}});
      } catch (const ClientGone&) {
        return true;
      }
    }
    return false;
  };
  EventStream broken(server2);
  EXPECT_TRUE(gone_within(broken, 10000, 100));
  EXPECT_THROW(broken.send({{"type", "done"}}), ClientGone);

  // The client is there but takes nothing: once the buffers are full, a
  // write that makes no progress for the stall ends the stream.
  tcp::socket idle_client(io);
  idle_client.connect(acceptor.local_endpoint());
  tcp::socket server3 = acceptor.accept();
  EventStream stalled(server3, std::chrono::seconds(1));
  EXPECT_TRUE(gone_within(stalled, 100000, 100000));
  EXPECT_THROW(stalled.send({{"type", "done"}}), ClientGone);
}

}  // namespace
}  // namespace korvalis::studio

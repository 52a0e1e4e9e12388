// The studio as a browser or a script meets it: `korvalis serve` on a small
// indexed installation, spoken to over HTTP.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "indexer/code_index.h"
#include "studio/settings.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"
#include "tests/support/http.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

std::string enc(std::string_view s) { return url_encode(s); }

struct Studio {
  StudioFixture fixture;
  int port = free_port();

  RunOptions options(std::map<std::string, std::optional<std::string>> extra = {}) const {
    RunOptions o = studio_options(fixture.root / "settings.json", port);
    for (auto& [k, v] : extra) o.env[k] = v;
    return o;
  }
};

// The page and the icon may be kept and asked about again (no-cache);
// every other answer is never kept (no-store).
void expect_common_headers(const HttpAnswer& a, const std::string& what, const char* cache = "no-store") {
  EXPECT_TRUE(a.status_line.starts_with("HTTP/1.0 ")) << what << ": " << a.status_line;
  EXPECT_EQ(a.header("server"), "Korvalis/2.3") << what;
  EXPECT_TRUE(a.header("date").ends_with(" GMT")) << what;
  EXPECT_EQ(a.header("cache-control"), cache) << what;
  EXPECT_EQ(a.header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(a.header("x-frame-options"), "DENY") << what;
  EXPECT_EQ(a.header("referrer-policy"), "no-referrer") << what;
  EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size())) << what;
}

TEST(Studio, StartLinesEveryGetPathAndCtrlC) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();
  const std::string data = st.fixture.data.string();
  EXPECT_EQ(serve.out(), "Korvalis 2.4: http://127.0.0.1:" + std::to_string(st.port) + "\n" +
                             "Настройки: " + (st.fixture.root / "settings.json").string() + "\n" +
                             "Данные: " + data + " | метаданные: нет (запустите korvalis index)\n" +
                             "ИИ-сервер: http://127.0.0.1:11434 | ключ: не задан\n" +
                             "BSL Language Server: не настроен, проверка кода будет без него\n" +
                             "Исходники и индексы только для чтения. Черновики: " + data + "/drafts\n");

  const std::string sklad = module_path("CommonModules/Склад/Ext/Module.bsl");
  struct Case {
    std::string target;
    int status;
    std::string body;  // the whole body, or a part of it after "…"
  };
  const Case cases[] = {
      {"/api/status", 200, R"({"modules":6,"symbols":6,"metadata":2,"refs":5})"},
      {"/api/status?unused=1", 200, R"({"modules":6,"symbols":6,"metadata":2,"refs":5})"},
      {"/api/categories", 200, R"(…[{"key":"Documents","label":"Документы","objects":3,"modules":3},)"},
      {"/api/tree?category=Catalogs&q=" + enc("тов"), 200, R"([{"name":"Товары","modules":1}])"},
      {"/api/tree?category=Catalogs&offset=&offset=1&offset=0", 200, R"([{"name":"Товары","modules":1}])"},
      {"/api/tree?category=Catalogs&offset=abc", 400, R"({"error":"Не целое число: \"abc\""})"},
      {"/api/tree?q=x", 400, R"({"error":"Некорректный раздел"})"},
      {"/api/object?category=Catalogs&name=" + enc("Товары"), 200, R"(…"lines":2}])"},
      {"/api/search?q=" + enc("товар"), 200, R"(…"rank":3,"line":2,"excerpt":"// Товар   резервируется"}])"},
      {"/api/search?q=+", 200, "[]"},
      {"/api/module?id=abc", 400, R"({"error":"Не целое число: \"abc\""})"},
      {"/api/module?id=99999", 404, R"({"error":"Модуль не найден"})"},
      {"/api/module", 400, R"({"error":"Не целое число: \"\""})"},
      {"/api/module_text?id=1", 200, R"(…{"id":1,"from":0,"text":)"},
      {"/api/module_text?id=abc", 400, R"({"error":"Не целое число: \"abc\""})"},
      {"/api/module_text?id=99999", 404, R"({"error":"Модуль не найден"})"},
      {"/api/module_text?id=1&from=x", 400, R"({"error":"Не целое число: \"x\""})"},
      {"/api/search_lines?id=99999&q=x", 404, R"({"error":"Модуль не найден"})"},
      {"/api/resolve?path=" + enc("`Module.bsl`"), 200, "…\"path\":" + json::dump(json::Json(sklad)) + "}"},
      {"/api/resolve?path=Module.txt", 404, R"({"error":"Модуль не найден в индексе"})"},
      {"/api/deps?q=" + enc("товары"), 200, R"(…"line":9,"uses":1,"id":null}])"},
      {"/api/mentions?path=" + enc(module_path("Documents/Заказ/Ext/ObjectModule.bsl")), 200,
       R"([{"kind":"Справочники","object_name":"Товары","uses":2,"line":3},{"kind":"Перечисления","object_name":"СтатусыТоваров","uses":1,"line":5}])"},
      // Either separator, whatever the system's.
      {"/api/mentions?path=" + enc("Documents\\Заказ\\Ext/ObjectModule.bsl"), 200,
       R"([{"kind":"Справочники","object_name":"Товары","uses":2,"line":3},{"kind":"Перечисления","object_name":"СтатусыТоваров","uses":1,"line":5}])"},
      {"/api/branding", 200, R"({"service_name":"Korvalis"})"},
      {"/api/modules", 200, "…\"path\":" + json::dump(json::Json(sklad)) + "},"},
      {"/api/modules", 200, R"(…}],"more":false})"},
      {"/api/nothing", 404, R"({"error":"Адрес не найден"})"},
      {"/api/status/", 404, R"({"error":"Адрес не найден"})"},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = get(st.port, c.target);
    EXPECT_EQ(a.status, c.status) << c.target << " " << a.body;
    if (c.body.starts_with("…"))
      EXPECT_TRUE(contains(a.body, c.body.substr(std::string("…").size()))) << c.target << " " << a.body;
    else
      EXPECT_EQ(a.body, c.body) << c.target;
    EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8") << c.target;
    expect_common_headers(a, c.target);
  }

  const HttpAnswer page = get(st.port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("content-security-policy"),
            "default-src 'self' 'unsafe-inline'; connect-src 'self'; object-src 'none'");
  // The page as the build put it together from web/ (its copy beside the
  // embedded source): whole, with every part inlined.
  EXPECT_EQ(page.body, files::read_file(fs::path(KORVALIS_BUILD_DIR) / "studio" / "index_html.cpp.html"));
  EXPECT_TRUE(page.body.starts_with("<!DOCTYPE html>"));
  EXPECT_FALSE(contains(page.body, "<!-- inline:"));
  EXPECT_TRUE(contains(page.body, "const { Shell, Side, Viewer, Navigate, AI } = (() => {"));
  expect_common_headers(page, "/", "no-cache");
  EXPECT_EQ(page.header("content-encoding"), "");
  for (const char* icon : {"/favicon.svg", "/favicon.ico"}) {
    const HttpAnswer a = get(st.port, icon);
    EXPECT_EQ(a.status, 200) << icon;
    EXPECT_EQ(a.header("content-type"), "image/svg+xml") << icon;
    EXPECT_TRUE(a.body.starts_with("<svg ")) << icon;
    expect_common_headers(a, icon, "no-cache");
  }

  const HttpAnswer put = send_raw(st.port, "PUT /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(put.status, 501);
  expect_common_headers(put, "PUT");

  // A database swapped in while the studio runs is used by the next request.
  write_dependencies(st.fixture.db.dependencies, {});
  EXPECT_EQ(get(st.port, "/api/status").body, R"({"modules":6,"symbols":6,"metadata":2,"refs":0})");
  fs::remove(st.fixture.db.dependencies);
  EXPECT_EQ(get(st.port, "/api/status").body,
            json::dump(json::Json{{"error", "Нет индекса: " + st.fixture.db.dependencies.string()}}));

  EXPECT_EQ(serve.interrupt(), 0) << serve.err();
  EXPECT_TRUE(contains(serve.out(), "\n127.0.0.1 \"GET /api/status HTTP/1.1\" 200 -\n")) << serve.out();
  EXPECT_TRUE(contains(serve.out(), "\n127.0.0.1 \"PUT /api/status HTTP/1.1\" 501 -\n")) << serve.out();
}

// The page and the icon in their two variants: gzip when the request
// takes it (the same bytes inflated), the plain bytes otherwise, each with
// its own ETag and Vary: Accept-Encoding.
TEST(Studio, PageVariantsByAcceptEncoding) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();
  const HttpAnswer plain = get(st.port, "/");
  ASSERT_EQ(plain.status, 200);
  const std::string tag = plain.header("etag");
  ASSERT_EQ(tag.size(), 34u) << tag;  // "<32 hex>"
  EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
  const std::string gz_tag = tag.substr(0, 33) + "-gz\"";
  struct Case {
    std::string accept_encoding;  // the header's whole line, or none
    bool gzip;
  };
  const Case cases[] = {
      {"", false},
      {"Accept-Encoding: identity\r\n", false},
      {"Accept-Encoding: gzip, deflate, br\r\n", true},
      {"Accept-Encoding: br;q=1.0, gzip;q=0.8, *;q=0.1\r\n", true},
      {"Accept-Encoding: gzip;q=0\r\n", false},
      {"Accept-Encoding: gzip;q=0, *\r\n", false},
      {"Accept-Encoding: *\r\n", true},
      {"Accept-Encoding: *;q=0\r\n", false},
      {"Accept-Encoding: br\r\nAccept-Encoding: gzip\r\n", true},  // one list over two lines
  };
  for (const auto& c : cases) {
    for (const char* target : {"/", "/favicon.svg"}) {
      const std::string what = std::string(target) + " " + c.accept_encoding;
      const HttpAnswer a = get(st.port, target, c.accept_encoding);
      const HttpAnswer reference = get(st.port, target);
      EXPECT_EQ(a.status, 200) << what;
      EXPECT_EQ(a.header("content-type"), reference.header("content-type")) << what;
      EXPECT_EQ(a.header("content-security-policy"), reference.header("content-security-policy")) << what;
      EXPECT_EQ(a.header("vary"), "Accept-Encoding") << what;
      expect_common_headers(a, what, "no-cache");
      if (c.gzip) {
        EXPECT_EQ(a.header("content-encoding"), "gzip") << what;
        EXPECT_EQ(a.header("etag"), reference.header("etag").substr(0, 33) + "-gz\"") << what;
        EXPECT_LT(a.body.size(), reference.body.size()) << what;
        EXPECT_EQ(gunzip(a.body), reference.body) << what;
      } else {
        EXPECT_EQ(a.header("content-encoding"), "") << what;
        EXPECT_EQ(a.header("etag"), reference.header("etag")) << what;
        EXPECT_EQ(a.body, reference.body) << what;
      }
    }
  }
  EXPECT_EQ(get(st.port, "/").header("etag"), tag);  // made once, the same on every answer
  EXPECT_NE(get(st.port, "/favicon.svg").header("etag"), tag);
  EXPECT_EQ(get(st.port, "/api/status", "Accept-Encoding: gzip\r\n").header("content-encoding"), "");

  // If-None-Match: the tag of the variant chosen, in a list, weak, or "*",
  // is answered 304 without a body; any other tag gets the whole page.
  const std::string gz = "Accept-Encoding: gzip\r\n";
  struct Revalidation {
    std::string headers;
    int status;
    std::string tag;  // the ETag answered
  };
  const Revalidation revalidations[] = {
      {"If-None-Match: " + tag + "\r\n", 304, tag},
      {"If-None-Match: W/" + tag + "\r\n", 304, tag},
      {"If-None-Match: \"x\", " + tag + "\r\n", 304, tag},
      {"If-None-Match: *\r\n", 304, tag},
      {"If-None-Match: \"x\"\r\n", 200, tag},
      {"If-None-Match: " + gz_tag + "\r\n", 200, tag},
      {gz + "If-None-Match: " + gz_tag + "\r\n", 304, gz_tag},
      {gz + "If-None-Match: " + tag + "\r\n", 200, gz_tag},
      {gz + "If-None-Match: *\r\n", 304, gz_tag},
  };
  for (const auto& r : revalidations) {
    const HttpAnswer a = get(st.port, "/", r.headers);
    EXPECT_EQ(a.status, r.status) << r.headers;
    EXPECT_EQ(a.header("etag"), r.tag) << r.headers;
    EXPECT_EQ(a.header("vary"), "Accept-Encoding") << r.headers;
    EXPECT_EQ(a.header("cache-control"), "no-cache") << r.headers;
    if (r.status == 304) {
      EXPECT_EQ(a.status_line, "HTTP/1.0 304 Not Modified") << r.headers;
      EXPECT_EQ(a.body, "") << r.headers;
      EXPECT_FALSE(a.headers.contains("content-length")) << r.headers;
      EXPECT_FALSE(a.headers.contains("content-type")) << r.headers;
      EXPECT_FALSE(a.headers.contains("content-encoding")) << r.headers;
    } else {
      EXPECT_EQ(r.tag == tag ? a.body : gunzip(a.body), plain.body) << r.headers;
    }
  }
  // Tags of the page are not the icon's.
  EXPECT_EQ(get(st.port, "/favicon.svg", "If-None-Match: " + tag + "\r\n").status, 200);
  EXPECT_EQ(serve.interrupt(), 0) << serve.err();
  EXPECT_TRUE(contains(serve.out(), "\n127.0.0.1 \"GET / HTTP/1.1\" 304 -\n")) << serve.out();
}

// HEAD answers as GET does, the head alone: the same status and headers,
// Content-Length that of the body GET sends. Refusals too.
TEST(Studio, HeadIsGetWithoutTheBody) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();
  const std::pair<std::string, std::string> cases[] = {
      {"/", ""},
      {"/", "Accept-Encoding: gzip\r\n"},
      {"/favicon.ico", ""},
      {"/api/status", ""},
      {"/api/module?id=99999", ""},
      {"/api/tree?category=Catalogs&offset=abc", ""},
      {"/api/ask", ""},
      {"/api/nothing", ""},
  };
  for (const auto& [target, headers] : cases) {
    const std::string what = target + " " + headers;
    const HttpAnswer got = get(st.port, target, headers);
    const HttpAnswer head = send_raw(st.port, "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    EXPECT_EQ(head.status_line, got.status_line) << what;
    EXPECT_EQ(head.body, "") << what;
    EXPECT_FALSE(got.body.empty()) << what;
    auto without_date = [](std::map<std::string, std::string> h) {
      h.erase("date");
      return h;
    };
    EXPECT_EQ(without_date(head.headers), without_date(got.headers)) << what;
    EXPECT_EQ(head.header("content-length"), std::to_string(got.body.size())) << what;
  }
  EXPECT_EQ(serve.interrupt(), 0) << serve.err();
  EXPECT_TRUE(contains(serve.out(), "\n127.0.0.1 \"HEAD /api/status HTTP/1.1\" 200 -\n")) << serve.out();
}

// The addresses are pairs of a method and a path: a path with the other
// method is not found, refused before a body is read (none is sent here),
// and a method other than GET and POST is not implemented, before the
// access check.
TEST(Studio, MethodAndPathPairs) {
  Studio st;
  Process serve({"serve"}, st.options({{"ONEC_STUDIO_PASSWORD", "p"}}));
  ASSERT_TRUE(serve.wait_for_output("Вход: studio / пароль из settings.json\n")) << serve.out() << serve.err();
  const std::string login = "Authorization: Basic c3R1ZGlvOnA=\r\n";  // studio:p
  struct Case {
    std::string method, path, headers;
    int status;
    std::string body;
  };
  const std::string not_found = R"({"error":"Адрес не найден"})";
  const Case cases[] = {
      {"GET", "/api/status", login, 200, R"({"modules":6,"symbols":6,"metadata":2,"refs":5})"},
      {"GET", "/api/ask", login, 404, not_found},
      {"GET", "/api/ask_stream", login, 404, not_found},
      {"GET", "/api/draft", login, 404, not_found},
      {"GET", "/api/extension_stream", login, 404, not_found},
      {"GET", "/api/extension_save?module_id=1", login, 404, not_found},
      {"POST", "/", login, 404, not_found},
      {"POST", "/api/status", login, 404, not_found},
      {"POST", "/api/models", login, 404, not_found},
      {"POST", "/api/draft/", login, 404, not_found},
      {"POST", "/api/status", "", 401, "Требуется вход"},
      {"PUT", "/api/draft", login, 501, "Метод не поддерживается"},
      {"DELETE", "/api/status", "", 501, "Метод не поддерживается"},
      {"OPTIONS", "/", "", 501, "Метод не поддерживается"},
      {"PATCH", "/", login, 501, "Метод не поддерживается"},
      // The head alone of what GET would answer, the sign-in's refusal too.
      {"HEAD", "/api/status", "", 401, "Требуется вход"},
      {"HEAD", "/api/draft", login, 404, not_found},
      {"HEAD", "/api/status", login, 200, R"({"modules":6,"symbols":6,"metadata":2,"refs":5})"},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = send_raw(st.port, c.method + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                                               "Content-Length: 100\r\n\r\n");
    const std::string what = c.method + " " + c.path;
    EXPECT_EQ(a.status, c.status) << what << " " << a.body;
    if (c.method == "HEAD") {
      EXPECT_EQ(a.body, "") << what;
      EXPECT_EQ(a.header("content-length"), std::to_string(c.body.size())) << what;
    } else {
      EXPECT_EQ(a.body, c.body) << what;
      expect_common_headers(a, what);
    }
  }
  EXPECT_EQ(serve.interrupt(), 0) << serve.err();
  EXPECT_TRUE(contains(serve.out(), "\n127.0.0.1 \"POST /api/status HTTP/1.1\" 404 -\n")) << serve.out();
  EXPECT_TRUE(contains(serve.out(), "\n127.0.0.1 \"OPTIONS / HTTP/1.1\" 501 -\n")) << serve.out();
}

TEST(Studio, ObjectCardFromTheMetadata) {
  Studio st;
  const fs::path meta = st.fixture.data / "metadata.sqlite3";
  ASSERT_EQ(run({"__metadata", "--source", demo_export().string(), "--out", meta.string()}).code, 0);
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();

  HttpAnswer a = get(st.port, "/api/meta?category=Catalogs&name=" + enc("Контрагенты"));
  EXPECT_EQ(a.status, 200) << a.body;
  const json::Json card = json::Json::parse(a.body);
  EXPECT_EQ(card["kind"], "Справочник");
  EXPECT_EQ(card["name"], "Контрагенты");
  EXPECT_FALSE(card["attributes"].empty());

  a = get(st.port, "/api/meta?category=Catalogs&name=" + enc("Нет"));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, R"({"error":"Объект не найден в метаданных"})");
  fs::remove(meta);
  a = get(st.port, "/api/meta?category=Catalogs&name=" + enc("Контрагенты"));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, R"({"error":"Метаданные не построены"})");
  EXPECT_EQ(serve.interrupt(), 0);
}

TEST(Studio, AccessCheck) {
  Studio st;
  Process serve({"serve"}, st.options({{"ONEC_STUDIO_PASSWORD", "пароль"}}));
  ASSERT_TRUE(serve.wait_for_output("Вход: studio / пароль из settings.json\n")) << serve.out() << serve.err();
  struct Case {
    std::string header;  // the whole Authorization line, or nothing
    int status;
  };
  const Case cases[] = {
      {"Authorization: Basic c3R1ZGlvOtC/0LDRgNC+0LvRjA==\r\n", 200},  // studio:пароль
      {"", 401},
      {"Authorization: Basic U3R1ZGlvOtC/0LDRgNC+0LvRjA==\r\n", 401},  // Studio:пароль
      {"Authorization: Basic c3R1ZGlvOtC/0LDRgNC+0LvR\r\n", 401},      // studio:парол
      {"Authorization: Basic c3R1ZGlvOtC/0LDRgNC+0LvRjA\r\n", 401},    // no padding
      {"Authorization: Basic ***\r\n", 401},
      {"Authorization: basic c3R1ZGlvOtC/0LDRgNC+0LvRjA==\r\n", 401},
      {"Authorization: Basic c3R1ZGlvOv8=\r\n", 401},                  // not UTF-8
  };
  for (const char* target : {"/", "/api/status"}) {
    for (const auto& c : cases) {
      const HttpAnswer a = get(st.port, target, c.header);
      EXPECT_EQ(a.status, c.status) << target << " " << c.header;
      expect_common_headers(a, c.header, c.status == 200 && std::string_view(target) == "/" ? "no-cache" : "no-store");
      if (c.status == 401) {
        EXPECT_EQ(a.header("www-authenticate"), "Basic realm=\"Quillmere\"");
        EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(a.body, "Требуется вход");
      }
    }
  }
  EXPECT_EQ(post(st.port, "/api/draft", R"({"answer": "x"})").status, 401);
  EXPECT_EQ(post(st.port, "/api/draft", R"({"answer": "x"})", "Authorization: Basic c3R1ZGlvOtC/0LDRgNC+0LvRjA==\r\n").status, 200);
}

TEST(Studio, PostSizeAndFormRules) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.err();
  auto raw_post = [&](const std::string& path, const std::string& length_line, const std::string& body) {
    return send_raw(st.port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length_line + "\r\n" + body);
  };
  const std::string size_error = R"({"error":"Некорректный размер запроса"})";
  struct Case {
    std::string path, length_line, body;
    int status;
    std::string answer;  // the whole body, or a part of it after "…"
  };
  // 30000 bytes exactly: a JSON object padded with blanks.
  std::string full = R"({"answer": "Ответ", "title": "Полный"})";
  full += std::string(30000 - full.size(), ' ');
  const Case cases[] = {
      // Refused before the body, which is never sent, is read.
      {"/api/ask_nothing", "Content-Length: 100\r\n", "", 404, R"({"error":"Адрес не найден"})"},
      {"/api/draft", "Content-Length: 30001\r\n", "", 400, size_error},
      {"/api/draft", "Content-Length: 0\r\n", "", 400, size_error},
      {"/api/draft", "", "", 400, size_error},
      {"/api/draft", "Content-Length: -1\r\n", "", 400, size_error},
      {"/api/draft", "Content-Length: abc\r\n", "", 400, R"({"error":"Не целое число: \"abc\""})"},
      {"/api/draft", "Content-Length: 3\r\n", "[1]", 400, R"({"error":"Некорректные данные"})"},
      {"/api/draft", "Content-Length: 1\r\n", "{", 400, "…[json.exception.parse_error."},
      {"/api/draft", "Content-Length: 13\r\n", R"({"answer":""})", 400, R"({"error":"Нет ответа ИИ для сохранения"})"},
      {"/api/draft", "Content-Length: 30000\r\n", full, 200, "…" + (st.fixture.data / "drafts").string()},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = raw_post(c.path, c.length_line, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.length_line << " " << a.body;
    if (c.answer.starts_with("…"))
      EXPECT_TRUE(contains(a.body, c.answer.substr(std::string("…").size()))) << a.body;
    else
      EXPECT_EQ(a.body, c.answer) << c.length_line;
    expect_common_headers(a, c.length_line);
  }
  const HttpAnswer saved = post(st.port, "/api/draft", R"({"answer": "Ответ", "sources": [{"path": "a.bsl"}]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string file = json::Json::parse(saved.body)["path"];
  EXPECT_TRUE(contains(files::read_file(files::utf8_path(file)), "\n- a.bsl\n"));
}

TEST(Studio, StartRefusals) {
  Studio st;
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    bool remove_refs;
    std::string err;
  };
  const Case cases[] = {
      {{}, true,
       "Нет индексов в " + st.fixture.data.string() + ". Запустите update-index.ps1 (или korvalis index).\n"},
      {{{"ONEC_STUDIO_HOST", "0.0.0.0"}}, false,
       "Для доступа по сети задайте password в settings.json. Без пароля доступ извне заблокирован.\n"},
      {{{"ONEC_STUDIO_PORT", "порт"}}, false, "Не целое число: \"порт\"\n"},
  };
  for (const auto& c : cases) {
    if (c.remove_refs) fs::rename(st.fixture.db.dependencies, st.fixture.data / "aside");
    const RunResult r = run({"serve"}, st.options(c.env));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    if (c.remove_refs) fs::rename(st.fixture.data / "aside", st.fixture.db.dependencies);
  }
  // The port is taken.
  Process first({"serve"}, st.options());
  ASSERT_TRUE(first.wait_for_output("Черновики: "));
  const RunResult busy = run({"serve"}, st.options());
  EXPECT_EQ(busy.code, 1);
  EXPECT_TRUE(busy.err.starts_with("Не удалось начать приём на 127.0.0.1:" + std::to_string(st.port) + ": ")) << busy.err;
}

TEST(Studio, TheFirstStudioClearsWhatKilledOnesLeftInTheDrafts) {
  Studio st;
  const fs::path drafts = st.fixture.data / "drafts";
  // What saves cut off by a kill leave, beside finished drafts.
  const std::vector<fs::path> left = {drafts / ".20270102_091500_a1b2c3.md.482913.tmp",
                                      drafts / "extensions" / ".20270102_091500_Товары_ПередЗаписью.77120"};
  const std::vector<fs::path> kept = {drafts / "20270102_091500_a1b2c3.md",
                                      drafts / "extensions" / "20270102_091500_Товары_ПередЗаписью" / "README.md",
                                      drafts / ".заметки.md"};
  for (const fs::path& p : kept) write(p.parent_path(), p.filename().string(), "текст");
  write(left[0].parent_path(), left[0].filename().string(), "половина");
  write(left[1], "CommonModules/Модуль.bsl", "половина");
  Process first({"serve"}, st.options());
  ASSERT_TRUE(first.wait_for_output("Черновики: ")) << first.err();
  for (const fs::path& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;

  // A second studio while the first runs (and may be saving) clears nothing.
  write(left[0].parent_path(), left[0].filename().string(), "половина");
  RunOptions other = st.options();
  other.env["ONEC_STUDIO_PORT"] = std::to_string(free_port());
  Process second({"serve"}, other);
  ASSERT_TRUE(second.wait_for_output("Черновики: ")) << second.err();
  EXPECT_TRUE(fs::exists(left[0]));
}

TEST(Studio, NetworkHostWithPasswordAndDataFromEnvironment) {
  Studio st;
  // ONEC_ANALYSIS given beforehand wins over data_dir.
  const fs::path elsewhere = st.fixture.dir.path() / "analysis";
  fs::create_directories(elsewhere);
  fs::copy(st.fixture.data, elsewhere, fs::copy_options::recursive);
  write(elsewhere, "branding.json", R"({"service_name": "Студия Склада"})");
  write(elsewhere, "metadata.sqlite3", "");
  Process serve({"serve"}, st.options({{"ONEC_STUDIO_HOST", "0.0.0.0"}, {"ONEC_STUDIO_PASSWORD", "p"},
                                       {"ONEC_ANALYSIS", elsewhere.string()}, {"KORVALIS_AI_KEY", "k"}}));
  ASSERT_TRUE(serve.wait_for_output("ВНИМАНИЕ")) << serve.out() << serve.err();
  const std::string out = serve.out();
  EXPECT_TRUE(out.starts_with("Студия Склада 2.4: http://127.0.0.1:" + std::to_string(st.port) + "\n")) << out;
  EXPECT_TRUE(contains(out, "\nДанные: " + elsewhere.string() + " | метаданные: есть\n")) << out;
  EXPECT_TRUE(contains(out, "\nИИ-сервер: http://127.0.0.1:11434 | ключ: задан\n")) << out;
  EXPECT_TRUE(contains(out, "\nВход: studio / пароль из settings.json\n"
                            "ВНИМАНИЕ: HTTP Basic без TLS. Используйте только доверенную LAN, VPN или HTTPS reverse proxy.\n"))
      << out;
  EXPECT_EQ(get(st.port, "/api/branding", "Authorization: Basic c3R1ZGlvOnA=\r\n").body,
            R"({"service_name":"Студия Склада"})");
}

// A user and password in ai_url stay off the console.
TEST(Studio, StartLinesHideTheAiServersCredentials) {
  Studio st;
  Process serve({"serve"}, st.options({{"KORVALIS_AI_URL", "https://studio:s3cret@ai.example.org:8443/ollama/"}}));
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();
  const std::string out = serve.out();
  EXPECT_TRUE(contains(out, "\nИИ-сервер: https://***@ai.example.org:8443/ollama | ключ: не задан\n")) << out;
  EXPECT_FALSE(contains(out, "s3cret")) << out;
}

// Without a password: other sites' names in Host (DNS rebinding) and other
// sites' pages posting through the visitor's browser are refused; so is a
// head larger than the parser's limit.
TEST(Studio, ForeignHostsForeignPagesAndOversizedHeadsAreRefused) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: "));
  const std::string port = std::to_string(st.port);
  struct Case {
    std::string head;  // request line and headers
    std::string body;
    int status;
  };
  const std::string draft = R"({"answer": "x"})";
  const std::string length = "Content-Length: " + std::to_string(draft.size()) + "\r\n";
  const Case cases[] = {
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n", "", 200},
      {"GET /api/status HTTP/1.1\r\nHost: LocalHost:" + port + "\r\n", "", 200},
      {"GET /api/status HTTP/1.1\r\nHost: [::1]:" + port + "\r\n", "", 200},
      {"GET /api/status HTTP/1.0\r\n", "", 200},
      {"GET /api/status HTTP/1.1\r\nHost: evil.example:" + port + "\r\n", "", 400},
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n", "", 400},
      // A head larger than the parser takes.
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n", "", 400},
      {"POST /api/draft HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n" + length,
       draft, 200},
      {"POST /api/draft HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n" + length, draft, 400},
      {"POST /api/draft HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: null\r\n" + length, draft, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(send_raw(st.port, c.head + "\r\n" + c.body).status, c.status) << c.head;
}

TEST(Studio, SilentClientIsCutOffWhileOthersAreServed) {
  Studio st;
  // The limit for the whole head and body, 30 seconds unless set, is 2 here.
  Process serve({"serve"}, st.options({{"KORVALIS_REQUEST_SECONDS", "2"}}));
  ASSERT_TRUE(serve.wait_for_output("Черновики: "));
  SilentClient silent(st.port);
  SilentClient half(st.port);
  const std::string part = "GET /api/status HTTP/1.1\r\nHo";
  ::send(half.fd, part.data(), part.size(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(st.port, "/api/status").status, 200);
  // Served while the silent ones still wait.
  EXPECT_FALSE(silent.closed_without_answer(0));
  EXPECT_TRUE(silent.closed_without_answer(15));
  EXPECT_TRUE(half.closed_without_answer(5));
  EXPECT_EQ(get(st.port, "/api/status").status, 200);
}

// A client that asks for a large answer and never reads it is cut off once
// nothing has gone out for the request limit; others are served meanwhile.
TEST(Studio, ClientThatNeverReadsIsCutOffWhileOthersAreServed) {
  Studio st;
  // As many declarations as an answer lists, with long names: an answer
  // of some 10 MB.
  std::string big;
  const std::string long_name(500, 'z');
  for (int i = 0; i < studio::MODULE_SYMBOLS; ++i)
    big += "Процедура П" + std::to_string(i) + long_name + "()\nКонецПроцедуры\n";
  write(st.fixture.src, "CommonModules/Большой/Ext/Module.bsl", big);
  std::ostringstream out, err;
  indexer::index(st.fixture.src, st.fixture.db.index, out, err);
  Process serve({"serve"}, st.options({{"KORVALIS_REQUEST_SECONDS", "2"}}));
  ASSERT_TRUE(serve.wait_for_output("Черновики: "));
  const HttpAnswer found = get(st.port, "/api/resolve?path=" + enc("CommonModules/Большой/Ext/Module.bsl"));
  ASSERT_EQ(found.status, 200) << found.body;
  const std::string target = "/api/module?id=" + std::to_string(json::Json::parse(found.body)["id"].get<int64_t>());
  const size_t whole = get(st.port, target).body.size();
  ASSERT_GT(whole, 8u << 20);

  SilentClient idle(st.port);
  const int small = 4096;
  setsockopt(idle.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(idle.fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(get(st.port, "/api/status").status, 200);
  // The request is logged once its answer has ended, here by the cut.
  EXPECT_TRUE(serve.wait_for_output("\"GET " + target + " HTTP/1.0\" 200", 30)) << serve.out();
  size_t received = 0;
  char chunk[65536];
  for (ssize_t n; (n = recv(idle.fd, chunk, sizeof chunk, 0)) > 0;) received += static_cast<size_t>(n);
  EXPECT_LT(received, whole);
  EXPECT_EQ(get(st.port, "/api/status").status, 200);
}

// Past five wrong sign-ins an address waits before each further 401, on
// its own connection: the right password meanwhile is answered at once.
TEST(Studio, WrongSignInsWaitLongerWhileTheRightOnePasses) {
  Studio st;
  Process serve({"serve"}, st.options({{"ONEC_STUDIO_PASSWORD", "p"}}));
  ASSERT_TRUE(serve.wait_for_output("Вход: studio / пароль из settings.json\n")) << serve.out() << serve.err();
  const std::string wrong = "Authorization: Basic c3R1ZGlvOnE=\r\n";  // studio:q
  const std::string right = "Authorization: Basic c3R1ZGlvOnA=\r\n";  // studio:p
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get(st.port, "/api/status", wrong).status, 401);
  std::atomic<bool> refused{false};
  const auto from = std::chrono::steady_clock::now();
  std::thread guess([&] {
    EXPECT_EQ(get(st.port, "/api/status", wrong).status, 401);
    refused = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(get(st.port, "/api/status", right).status, 200);
  EXPECT_FALSE(refused);
  guess.join();
  EXPECT_GE(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(500));
}

// A browser names in Sec-Fetch-Site whether the page that sends a request is
// of another site: such a request is refused, whatever its method.
TEST(Studio, RequestsFromAnotherSiteAreRefused) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: "));
  const std::string refused = R"({"error":"Запрос с чужой страницы отклонён"})";
  struct Case {
    std::string site;  // the whole Sec-Fetch-Site line, or nothing
    int status;
  };
  const Case cases[] = {
      {"Sec-Fetch-Site: cross-site\r\n", 400}, {"Sec-Fetch-Site: Cross-Site\r\n", 400},
      {"Sec-Fetch-Site: same-origin\r\n", 200}, {"Sec-Fetch-Site: same-site\r\n", 200},
      {"Sec-Fetch-Site: none\r\n", 200},        {"", 200},
  };
  for (const auto& c : cases) {
    const HttpAnswer found = get(st.port, "/api/search?q=" + enc("Товар"), c.site);
    EXPECT_EQ(found.status, c.status) << c.site;
    if (c.status == 400) {
      EXPECT_EQ(found.body, refused) << c.site;
    }
    const HttpAnswer draft = post(st.port, "/api/draft", R"({"answer": "x"})", c.site);
    EXPECT_EQ(draft.status, c.status) << c.site;
    if (c.status == 400) {
      EXPECT_EQ(draft.body, refused) << c.site;
    }
  }
}

size_t task_count(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) ++n;
  return n;
}

// A crowd of idle connections past the limit waits in the listen queue: the
// studio runs no thread for those, and answers again once the crowd goes.
TEST(Studio, IdleCrowdHoldsNoMoreThreadsThanTheConnectionLimit) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.err();
  std::vector<std::unique_ptr<SilentClient>> crowd;
  for (int i = 0; i < 300; ++i) crowd.push_back(std::make_unique<SilentClient>(st.port));
  size_t most = 0;
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, task_count(serve.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(most, 256u + 16u);
  crowd.clear();
  EXPECT_EQ(get(st.port, "/api/features").status, 200);
}

// Silent clients, clients that send half a head and stop, and wrong
// sign-ins waiting for their 401 hold no thread and no place: a request
// that comes after them all, signed in or not, is answered while they still
// wait. Past PER_CLIENT of one address, the ones parked longest go.
TEST(Studio, ACrowdThatSendsNothingOrTooLittleKeepsNoOneOut) {
  Studio st;
  Process serve({"serve"}, st.options({{"ONEC_STUDIO_PASSWORD", "p"}, {"KORVALIS_REQUEST_SECONDS", "60"}}));
  ASSERT_TRUE(serve.wait_for_output("Вход: studio / пароль из settings.json\n")) << serve.err();
  const std::string wrong = "Authorization: Basic c3R1ZGlvOnE=\r\n";  // studio:q
  const std::string right = "Authorization: Basic c3R1ZGlvOnA=\r\n";  // studio:p
  for (int i = 0; i < 6; ++i) EXPECT_EQ(get(st.port, "/api/status", wrong).status, 401);  // from now on they wait
  std::vector<std::unique_ptr<SilentClient>> crowd;
  for (int i = 0; i < 600; ++i) crowd.push_back(std::make_unique<SilentClient>(st.port));
  const std::string half = "GET /api/status HTTP/1.1\r\nHo";
  const std::string refused = "GET /api/status HTTP/1.0\r\nHost: 127.0.0.1\r\n" + wrong + "\r\n";
  for (int i = 0; i < 300; ++i) {
    crowd.push_back(std::make_unique<SilentClient>(st.port));
    const std::string& bytes = i % 2 ? half : refused;
    ASSERT_EQ(::send(crowd.back()->fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Answered long before the crowd's request limit could free a place.
  for (const auto& [auth, status] : {std::pair{right, "200"}, std::pair{std::string(), "401"}}) {
    SilentClient asking(st.port);
    const std::string request = "GET /api/status HTTP/1.0\r\nHost: 127.0.0.1\r\n" + auth + "\r\n";
    ASSERT_EQ(::send(asking.fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    pollfd answered{asking.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&answered, 1, 20000), 1) << "no answer while the crowd waits";
    char head[12] = {};
    ASSERT_EQ(::recv(asking.fd, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
    EXPECT_EQ(std::string(head, sizeof head), std::string("HTTP/1.0 ") + status);
  }
  // Answered while the last of the crowd still wait: none of them has been
  // answered or closed.
  for (size_t k = crowd.size() - 100; k < crowd.size(); ++k) EXPECT_FALSE(crowd[k]->closed_without_answer(0)) << k;
  // The first silent ones were parked longest: gone for the later ones.
  EXPECT_TRUE(crowd.front()->closed_without_answer(5));
}

}  // namespace
}  // namespace korvalis::testing

// The extension workshop through the studio: `korvalis serve` on a small
// indexed installation, with the fake model server and the fake BSL
// Language Server, spoken to over HTTP as the page speaks to it.

#include <gtest/gtest.h>

#include <regex>

#include "base/files.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "tests/studio/fixture.h"
#include "tests/support/fake_ollama.h"
#include "tests/support/fixture.h"
#include "tests/support/http.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

using json::Json;

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

const char* const STUDIO_VARS[] = {"ONEC_ANALYSIS",  "ONEC_STUDIO_HOST", "ONEC_STUDIO_PASSWORD", "KORVALIS_AI_URL",
                                   "OLLAMA_URL",     "KORVALIS_AI_KEY",  "KORVALIS_BSL_LS",      "FAKE_BSL_LS_MODE",
                                   "FAKE_BSL_LS_DIAGNOSTICS"};

const fs::path FAKE_BSL_LS = fs::path(KORVALIS_SOURCE_DIR) / "tests" / "fakes" / "bsl-language-server";

// The fixture's module form: "Catalogs/Товары/Ext/ObjectModule.bsl".
const std::string GOODS = "Catalogs/Товары/Ext/ObjectModule.bsl";
const std::string GOODS_FORM = "Catalogs/Номенклатура/Forms/ТоварыФорма/Ext/Form/Module.bsl";
const std::string REPORT = "Documents/Отчёт/Ext/ManagerModule.bsl";

struct Studio {
  StudioFixture fixture;
  int port = free_port();

  explicit Studio(const std::string& settings = R"({"data_dir": "data"})") {
    write(fixture.root, "settings.json", settings);
  }

  RunOptions options(std::map<std::string, std::optional<std::string>> extra = {}) const {
    RunOptions o;
    for (const char* v : STUDIO_VARS) o.env[v] = std::nullopt;
    o.env["KORVALIS_SETTINGS"] = (fixture.root / "settings.json").string();
    o.env["ONEC_STUDIO_PORT"] = std::to_string(port);
    for (auto& [k, v] : extra) o.env[k] = v;
    return o;
  }

  int64_t id(const std::string& slashed) const {
    auto db = sqlite::Db::open(fixture.db.index);
    auto q = db.prepare("SELECT id FROM modules WHERE path = ?");
    q.bind(1, module_path(slashed));
    if (!q.step()) throw std::runtime_error("no module " + slashed);
    return q.integer(0);
  }
};

std::vector<fs::path> draft_folders(const fs::path& data) {
  std::vector<fs::path> out;
  if (fs::exists(data / "drafts" / "extensions"))
    for (const auto& e : fs::directory_iterator(data / "drafts" / "extensions")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExtensionStudio, FeaturesFollowTheDiskWithoutARestart) {
  Studio st(R"({"data_dir": "data", "extension_prefix": "Мой_", "extension_fix_rounds": 5, "ai_key": "k"})");
  files::TempDir tools;
  const fs::path bsl_ls = tools.path() / "bsl-ls";
  Process serve({"serve"}, st.options({{"KORVALIS_BSL_LS", bsl_ls.string()}}));
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();

  HttpAnswer a = get(st.port, "/api/features");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"metadata":false,"bsl_ls":false,"prefix":"Мой_","remote_ai":true,"fix_rounds":2})");

  fs::copy_file(FAKE_BSL_LS, bsl_ls);
  write(st.fixture.data, "metadata.sqlite3", "");
  a = get(st.port, "/api/features");
  EXPECT_EQ(a.body, R"({"metadata":true,"bsl_ls":true,"prefix":"Мой_","remote_ai":true,"fix_rounds":2})");
  EXPECT_EQ(serve.interrupt(), 0);
}

TEST(ExtensionStudio, SaveWritesTheDraftWithChecksRunAgain) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();

  const Json request = {
      {"module_id", std::to_string(st.id(GOODS_FORM))},
      {"method", "приоткрытии"},
      {"mode", "Вместо"},
      {"task", "Показать остаток"},
      {"code", "&НаКлиенте\n&Вместо(\"ПриОткрытии\")\nПроцедура Расш1_ПриОткрытии(Отказ)\n\tПродолжитьВызов(Отказ);\n"
               "КонецПроцедуры\n"},
      {"explanation", "Вызов сохранён."},
      // The page's own checks are not taken: the studio runs them again.
      {"checks", {{{"level", "error"}, {"text", "Со страницы"}}}},
      {"bsl", {{"status", "ok"},
               {"diagnostics", {{{"line", 4}, {"col", 2}, {"severity", "Warning"}, {"code", "C"}, {"message", "м"}}}},
               {"message", ""}}},
  };
  const HttpAnswer a = post(st.port, "/api/extension_save", json::dump(request));
  ASSERT_EQ(a.status, 200) << a.body;
  const auto folders = draft_folders(st.fixture.data);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(a.body, json::dump(Json{{"path", folders[0].string()}}));
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("\\d{8}_\\d{6}_Номенклатура_ПриОткрытии")));
  EXPECT_EQ(files::read_file(folders[0] / GOODS_FORM), "\xEF\xBB\xBF" + request["code"].get<std::string>());
  const std::string readme = files::read_file(folders[0] / "README.md");
  EXPECT_TRUE(contains(readme, "# Доработка в расширении: Номенклатура, ПриОткрытии\n")) << readme;
  EXPECT_TRUE(contains(readme, "Модуль: `" + module_path(GOODS_FORM) + "`\n")) << readme;
  EXPECT_TRUE(contains(readme, "## Пояснение ИИ (не проверено)\n\nВызов сохранён.\n")) << readme;
  EXPECT_FALSE(contains(readme, "Со страницы")) << readme;
  EXPECT_TRUE(contains(readme, "## Проверки\n\n- ✓ ")) << readme;
  EXPECT_TRUE(contains(readme, "BSL Language Server: замечаний 1\n- Warning, строка 4: м (C)\n")) << readme;
  EXPECT_TRUE(contains(readme, "3. Откройте модуль формы ТоварыФорма этого объекта")) << readme;

  // Without "bsl" the draft says the server did not run.
  Json without = request;
  without.erase("bsl");
  const HttpAnswer b = post(st.port, "/api/extension_save", json::dump(without));
  ASSERT_EQ(b.status, 200) << b.body;
  const std::string second = Json::parse(b.body)["path"];
  EXPECT_NE(second, folders[0].string());
  EXPECT_TRUE(contains(files::read_file(fs::path(second) / "README.md"), "\nBSL Language Server: не запускался\n"));
}

TEST(ExtensionStudio, SaveRefusals) {
  Studio st;
  Process serve({"serve"}, st.options());
  ASSERT_TRUE(serve.wait_for_output("Черновики: ")) << serve.out() << serve.err();
  const Json good = {{"module_id", st.id(GOODS)}, {"method", "ПередЗаписью"}, {"mode", "Перед"},
                     {"code", "&Перед(\"ПередЗаписью\")\nПроцедура Расш1_ПередЗаписью(Отказ)\nКонецПроцедуры"}};
  struct Case {
    const char* key;
    Json value;
    std::string error;
  };
  const Case cases[] = {
      {"module_id", 99999, "Модуль не найден"},
      {"module_id", nullptr, "Модуль не найден"},
      {"module_id", "abc", "Не целое число: \"abc\""},
      {"method", "Нет", "Нечего сохранять"},
      {"mode", "Около", "Нечего сохранять"},
      {"code", " \n\t", "Нечего сохранять"},
      {"bsl", {{"status", "ok"}, {"diagnostics", {{{"line", 1}}}}},
       "Некорректный результат BSL Language Server: у замечания нет \"severity\""},
  };
  for (const auto& c : cases) {
    Json body = good;
    body[c.key] = c.value;
    const HttpAnswer a = post(st.port, "/api/extension_save", json::dump(body));
    EXPECT_EQ(a.status, 400) << c.key;
    EXPECT_EQ(a.body, json::dump(Json{{"error", c.error}})) << c.key;
  }
  // Only the refused "bsl" got as far as the module file.
  const auto folders = draft_folders(st.fixture.data);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::exists(folders[0] / GOODS));
  EXPECT_FALSE(fs::exists(folders[0] / "README.md"));
}

}  // namespace
}  // namespace korvalis::testing

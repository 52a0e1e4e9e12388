// Incremental rebuilds as a user runs them: after any sequence of edits of
// the export, the databases that `index` updated hold what a full build of
// the same export writes.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <random>
#include <regex>

#include "base/platform.h"
#include "base/sqlite.h"

#include "tests/support/canonical.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace korvalis::testing {
namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

const fs::path FAKE_1CV8 = fs::path(KORVALIS_SOURCE_DIR) / "tests" / "fakes" / "1cv8";

// An installation that indexes `src` by hand, and beside it a data folder
// that a full build of the same export fills, for comparison.
struct Installation {
  files::TempDir dir;
  fs::path root = dir.path() / "inst";
  fs::path src = root / "src";
  fs::path data = root / "data";
  fs::path reference = root / "reference";
  RunOptions options, full_options;

  explicit Installation(const std::string& onec = "\"mode\": \"manual\"") {
    write(root, "settings.json", "{\"onec\": {" + onec + "}}");
    write(root, "reference.json", "{\"data_dir\": \"reference\", \"onec\": {\"mode\": \"manual\"}}");
    options.env["KORVALIS_SETTINGS"] = (root / "settings.json").string();
    options.env["KORVALIS_1C_PASSWORD"] = std::nullopt;
    full_options = options;
    full_options.env["KORVALIS_SETTINGS"] = (root / "reference.json").string();
  }
  RunResult index(std::vector<std::string> extra = {"--skip-dump"}) {
    std::vector<std::string> args{"index"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, options);
  }
  // The rows a full build of the export as it is now writes.
  std::string full_rows() {
    fs::remove_all(reference);
    const RunResult r = run({"index", "--skip-dump"}, full_options);
    EXPECT_EQ(r.code, 0) << r.err;
    return canonical_rows(reference);
  }
  std::map<std::string, int64_t> module_ids() const {
    std::map<std::string, int64_t> ids;
    sqlite::Db db = sqlite::open_read_only(data / "index.sqlite3");
    auto q = db.prepare("SELECT path, id FROM modules");
    while (q.step()) ids[q.text(0)] = q.integer(1);
    return ids;
  }
  // The file a name leads to: a rebuild that brought the spare up to date
  // makes that file the live index.
  static ino_t file_id(const fs::path& file) {
    struct stat st{};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  fs::path spare() const { return data / "index.spare.sqlite3"; }
  fs::path spare_state() const { return data / "index.spare.last_build.sqlite3"; }
  // Runs an incremental rebuild; "spare" when its code index was the spare
  // brought up to date, "copy" when a copy of the live one.
  std::string index_saying_how(RunResult& r) {
    const ino_t spare_before = file_id(spare());
    r = index();
    if (build_kind() != "incremental" || r.out.find("Индекс: index") == std::string::npos) return "";
    return spare_before != 0 && file_id(data / "index.sqlite3") == spare_before ? "spare" : "copy";
  }
  std::string build_kind() const {
    const std::string stamp = files::read_file(data / "last_update.json");
    std::smatch m;
    return std::regex_search(stamp, m, std::regex("\"build\": \"(\\w+)\"")) ? m[1].str() : "";
  }
};

std::string slashed(const fs::path& relative) { return relative.generic_string(); }

// The edits the sequence draws from, each on the export folder `src`.
struct Editor {
  fs::path src;
  std::mt19937 random;
  int made = 0;
  std::set<std::string> touched;  // modules (paths with "/") edited, added or removed

  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
  }
  std::vector<fs::path> files_with(const std::string& extension) const {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(src))
      if (e.is_regular_file() && e.path().extension() == extension && e.path().filename() != "Configuration.xml")
        found.push_back(fs::relative(e.path(), src));
    std::sort(found.begin(), found.end());
    return found;
  }
  void note(const fs::path& relative) {
    if (relative.extension() == ".bsl") touched.insert(slashed(relative));
  }
  std::string read(const fs::path& relative) { return files::read_file(src / relative); }
  void put(const fs::path& relative, const std::string& text) {
    note(relative);
    write(src, relative, text);
  }

  // A procedure with calls and references appended to a module.
  void append_code(const fs::path& module) {
    static const std::vector<std::string> calls = {
        "ОбщегоНазначенияСервер.ЗначениеРеквизита(Ссылка, \"Код\")", "Общий1Ф()", "Общий2Ф()",
        "ЦеныПовтИсп.ЦенаНоменклатуры(Ссылка)", "Справочники.Контрагенты.НайтиПоКоду(1)",
        "Документы.ЗаказПокупателя.СоздатьДокумент()", "КонтрагентыСобытия.ПередЗаписьюКонтрагента(1, 2)",
        "ЛокальнаяПроцедура()", "Справочники.Общий3.ПустаяСсылка()",
        "Новый Запрос(\"ВЫБРАТЬ Т.Ссылка, Т.Код ИЗ Справочник.Контрагенты КАК Т\")",
        "Новый Запрос(\"ВЫБРАТЬ Т.Ссылка ИЗ Справочник.Номенклатура КАК Т ГДЕ Т.Родитель = &Р\")",
        "Новый Запрос(\"ВЫБРАТЬ Т.Ссылка ИЗ Документ.Общий3 КАК Т\")"};
    std::string body = "\n\nПроцедура Доп" + std::to_string(made) + "() Экспорт\n";
    for (int k = 0; k < 3; ++k) body += "\tЗ = " + pick(calls) + ";\n";
    body += "КонецПроцедуры\n";
    put(module, read(module) + body);
  }

  // The first declaration's name with a letter added, or Экспорт taken
  // from the first exported one; false when the module has neither.
  bool change_declaration(const fs::path& module, bool unexport) {
    std::string text = read(module);
    if (unexport) {
      const size_t at = text.find(") Экспорт");
      if (at == std::string::npos) return false;
      text.erase(at + 1, std::string(" Экспорт").size());
    } else {
      size_t at = std::string::npos;
      for (const char* word : {"Процедура ", "Функция "}) {
        const size_t found = text.find(word);
        if (found != std::string::npos && (at == std::string::npos || found < at)) at = found + std::strlen(word);
      }
      if (at == std::string::npos) return false;
      const size_t bracket = text.find('(', at);
      if (bracket == std::string::npos) return false;
      text.insert(bracket, "Н");
    }
    put(module, text);
    return true;
  }

  void add_common_module() {
    const std::string name = "Общий" + std::to_string(std::uniform_int_distribution<int>(1, 4)(random));
    const fs::path module = fs::path("CommonModules") / name / "Ext" / "Module.bsl";
    const bool global = std::uniform_int_distribution<int>(0, 1)(random) == 1;
    write(src, fs::path("CommonModules") / (name + ".xml"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\">\n"
          "\t<CommonModule uuid=\"00000000-0000-0000-0000-00000000000" + std::to_string(made % 10) + "\">\n"
          "\t\t<Properties>\n\t\t\t<Name>" + name + "</Name>\n\t\t\t<Global>" + (global ? "true" : "false") +
          "</Global>\n\t\t\t<Server>true</Server>\n\t\t</Properties>\n\t</CommonModule>\n</MetaDataObject>\n");
    put(module, "Функция " + name + "Ф() Экспорт\n\tВозврат Справочники.Контрагенты.НайтиПоКоду(1);\nКонецФункции\n\n"
                "Процедура ЛокальнаяПроцедура() Экспорт\nКонецПроцедуры\n");
  }

  void change_xml(const fs::path& xml) {
    std::string text = read(xml);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<Global>false</Global>", "<Global>true</Global>"},
                                   {"<Global>true</Global>", "<Global>false</Global>"}}) {
      if (const size_t at = text.find(from); at != std::string::npos) {
        text.replace(at, from.size(), to);
        break;
      }
    }
    text += "<!-- " + std::to_string(made) + " -->\n";
    write(src, xml, text);
  }

  void remove_object(const fs::path& xml) {
    const fs::path folder = src / xml.parent_path() / xml.stem();
    if (fs::exists(folder))
      for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".bsl") note(fs::relative(e.path(), src));
    fs::remove_all(folder);
    fs::remove(src / xml);
  }

  // One edit drawn at random; returns what it was.
  std::string edit() {
    ++made;
    const std::vector<fs::path> modules = files_with(".bsl");
    const std::vector<fs::path> xml = files_with(".xml");
    std::vector<fs::path> objects;
    for (const fs::path& x : xml)
      if (std::distance(x.begin(), x.end()) == 2) objects.push_back(x);
    switch (std::uniform_int_distribution<int>(0, 10)(random)) {
      case 0:
      case 1:
        append_code(pick(modules));
        return "text";
      case 2:
      case 10: {
        // Lines moved down: what calls elsewhere reach moves with them.
        std::vector<fs::path> common;
        for (const fs::path& m : modules)
          if (*m.begin() == "CommonModules" || m.filename() == "ManagerModule.bsl") common.push_back(m);
        const fs::path& module = pick(common);
        put(module, "// сдвиг\n\n" + read(module));
        return "lines moved";
      }
      case 3:
        if (change_declaration(pick(modules), true)) return "unexport";
        append_code(pick(modules));
        return "text";
      case 4:
        if (change_declaration(pick(modules), false)) return "rename";
        append_code(pick(modules));
        return "text";
      case 5:
        add_common_module();
        return "add module";
      case 6: {
        const fs::path gone = pick(modules);
        note(gone);
        fs::remove(src / gone);
        return "remove module";
      }
      case 7:
      case 8:
        change_xml(pick(xml));
        return "xml";
      default:
        if (objects.size() > 12) {
          remove_object(pick(objects));
          return "remove object";
        }
        add_common_module();
        return "add module";
    }
  }
};

// The tree of a history's newest version, as Debian's git reads it.
std::string head_tree(const fs::path& repository) {
  RunOptions o;
  o.exe = "/usr/bin/git";
  o.env["GIT_DIR"] = std::nullopt;
  o.env["GIT_CONFIG_NOSYSTEM"] = "1";
  const RunResult r = run({"--git-dir=" + repository.string(), "rev-parse", "HEAD^{tree}"}, o);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

TEST(Incremental, EverySequenceOfEditsEndsWhereAFullBuildDoes) {
  Installation inst;
  fs::copy(demo_export(), inst.src, fs::copy_options::recursive);
  ASSERT_EQ(inst.index().code, 0);
  EXPECT_EQ(inst.build_kind(), "full");
  Editor editor{inst.src, std::mt19937(20270102)};
  int incremental = 0;
  // The code index is built in the spare, brought up to date from the state
  // of the build before the last one (so by two edits at once, and with the
  // live index's module ids), from the second incremental build on; the
  // first one after a build without a live index copies the live one.
  std::map<std::string, int> made_in;
  std::set<std::string> kinds;
  for (int step = 0; step < 60; ++step) {
    const std::map<std::string, int64_t> before = inst.module_ids();
    editor.touched.clear();
    const std::string what = editor.edit();
    kinds.insert(what);
    RunResult r;
    ++made_in[inst.index_saying_how(r)];
    ASSERT_EQ(r.code, 0) << step << " " << what << "\n" << r.err;
    if (inst.build_kind() == "incremental") ++incremental;
    const std::string rows = canonical_rows(inst.data);
    ASSERT_EQ(rows, inst.full_rows()) << "step " << step << ": " << what << "\n" << r.out;
    // The history's version, its tree made from the last one by the files
    // changed, is the tree of the first version a fresh history makes.
    EXPECT_EQ(head_tree(inst.data / "history.git"), head_tree(inst.reference / "history.git")) << step << " " << what;
    // A module that no edit touched keeps its id.
    const std::map<std::string, int64_t> after = inst.module_ids();
    for (const auto& [path, id] : before)
      if (!editor.touched.count(path) && after.count(path)) EXPECT_EQ(after.at(path), id) << path;
  }
  EXPECT_GE(incremental, 40);
  EXPECT_GE(made_in["spare"], 30);
  EXPECT_GE(made_in["copy"], 1);
  EXPECT_EQ(kinds, (std::set<std::string>{"text", "lines moved", "unexport", "rename", "add module", "remove module",
                                          "xml", "remove object"}));
}

// The code index resolves again only what an edit can have moved: the
// calls of the modules changed; those that reached a changed module whose
// methods moved; the platform's handlers of the XML files changed, of the
// forms and services whose module's methods moved, and those that were in
// such a module; the trigram lists of the trigrams whose segments changed.
// Each edit below, on its own copy of the demo export after a full build,
// takes one of those ways (or the way back to resolving everything), and
// the incremental build ends where a full build does.
TEST(Incremental, EachWayOfResolvingLessEndsWhereAFullBuildDoes) {
  const fs::path form = "Catalogs/Контрагенты/Forms/ФормаЭлемента/Ext/Form/Module.bsl";
  const fs::path list_form = "Catalogs/Контрагенты/Forms/ФормаСписка/Ext/Form/Module.bsl";
  const fs::path events = "CommonModules/КонтрагентыСобытия/Ext/Module.bsl";
  const fs::path large = "DataProcessors/ЗагрузкаЦен/Ext/ObjectModule.bsl";
  const fs::path global = "CommonModules/Глобальный/Ext/Module.bsl";
  std::string large_text;  // many segments of the trigram index
  for (int i = 0; i < 300; ++i)
    large_text += "Процедура Строка" + std::to_string(i) + "() Экспорт\n\tЗ = КонтрагентыСобытия.ПередЗаписьюКонтрагента(" +
                  std::to_string(i) + ", 0);\nКонецПроцедуры\n\n";
  using Edit = std::function<void(const fs::path& src)>;
  const auto replace = [](fs::path relative, std::string from, std::string to) -> Edit {
    return [=](const fs::path& src) {
      std::string text = files::read_file(src / relative);
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      write(src, relative, text.replace(at, from.size(), to));
    };
  };
  const auto prepend = [](fs::path relative, std::string lines) -> Edit {
    return [=](const fs::path& src) { write(src, relative, lines + files::read_file(src / relative)); };
  };
  const auto append = [](fs::path relative, std::string lines) -> Edit {
    return [=](const fs::path& src) { write(src, relative, files::read_file(src / relative) + lines); };
  };
  const std::vector<std::pair<std::string, Edit>> cases = {
      // Its methods stay where they were: no call elsewhere is read again.
      {"a comment after the last method of a common module", append(events, "\n// правка\n")},
      // Calls elsewhere and the subscription reach its methods by their lines.
      {"a common module's methods moved down", prepend(events, "// сдвиг\n\n")},
      {"a method inserted before the exported one of a common module",
       prepend(events, "Процедура Вставка()\nКонецПроцедуры\n\n")},
      // The form's events name methods of its module: Form.xml stays as it was.
      {"a form's module's methods moved down", prepend(form, "// сдвиг\n\n")},
      {"a form's event handler renamed in its module",
       replace(form, "Процедура ПередЗаписью(", "Процедура ПередЗаписьюН(")},
      {"a handler declared in a form's module that had none the form's XML names",
       append(list_form, "\n&НаКлиенте\nПроцедура ПослеЗаписи(ПараметрыЗаписи)\nКонецПроцедуры\n")},
      {"a second declaration of a form's handler above the first",
       prepend(form, "&НаКлиенте\nПроцедура ПослеЗаписи(ПараметрыЗаписи)\nКонецПроцедуры\n\n")},
      {"a form's module removed", [=](const fs::path& src) { fs::remove(src / form); }},
      // A large text: a line at its start moves the segments' bounds, one in
      // its middle changes one segment's trigrams.
      {"a line before the first of a large module", prepend(large, "// начало\n")},
      {"a line changed in the middle of a large module", replace(large, "Строка150()", "Строка150Иная()")},
      // Other names exported: the calls of those names anywhere, and the
      // subscriptions, are resolved again.
      {"an export removed from a common module that others call",
       replace(events, "ПередЗаписьюКонтрагента(Источник, Отказ) Экспорт", "ПередЗаписьюКонтрагента(Источник, Отказ)")},
      {"a common module's method that others call renamed",
       replace(events, "Процедура ПередЗаписьюКонтрагента(", "Процедура ПередЗаписьюКонтрагентаН(")},
      {"a method exported by a global module that an unchanged module calls without a qualifier",
       append(global, "\nПроцедура Добавленная() Экспорт\nКонецПроцедуры\n")},
      {"a method exported by a common module that an unchanged module's unresolved call names",
       append(events, "\nПроцедура Кандидат() Экспорт\nКонецПроцедуры\n")},
      {"a common module's export that a subscription names and it lacked",
       append(events, "\nПроцедура Подписчик(Источник, Отказ) Экспорт\nКонецПроцедуры\n")},
      {"a manager module's export that an unchanged module calls",
       append("Catalogs/Контрагенты/Ext/ManagerModule.bsl", "\nФункция Найденный() Экспорт\nКонецФункции\n")},
      // A module reached from elsewhere comes: every call is resolved again.
      {"a common module added that an unchanged module names by a string",
       [](const fs::path& src) {
         write(src, "CommonModules/Новый/Ext/Module.bsl", "Процедура Новая() Экспорт\nКонецПроцедуры\n");
       }},
  };
  for (const auto& [what, edit] : cases) {
    Installation inst;
    fs::copy(demo_export(), inst.src, fs::copy_options::recursive);
    write(inst.src, large, large_text);
    // A form whose events name no method of its module.
    write(inst.src, list_form.parent_path().parent_path() / "Form.xml",
          files::read_file(inst.src / form.parent_path().parent_path() / "Form.xml"));
    write(inst.src, list_form, "// Без обработчиков.\n");
    // A global common module, and a module whose calls reach nothing yet.
    write(inst.src, "CommonModules/Глобальный.xml",
          std::regex_replace(std::regex_replace(files::read_file(inst.src / "CommonModules/КонтрагентыСобытия.xml"),
                                                std::regex("КонтрагентыСобытия"), "Глобальный"),
                             std::regex("<Global>false</Global>"), "<Global>true</Global>"));
    write(inst.src, global, "Процедура Прочая() Экспорт\nКонецПроцедуры\n");
    write(inst.src, "EventSubscriptions/Подписчик.xml",
          std::regex_replace(files::read_file(inst.src / "EventSubscriptions/ПередЗаписьюКонтрагента.xml"),
                             std::regex("ПередЗаписьюКонтрагента"), "Подписчик"));
    write(inst.src, "Catalogs/Номенклатура/Ext/ObjectModule.bsl",
          files::read_file(inst.src / "Catalogs/Номенклатура/Ext/ObjectModule.bsl") +
              "\nПроцедура ПоИмени() Экспорт\n\tМ = ОбщийМодуль(\"Новый\");\n\tМ.Новая();\n\tДобавленная();\n"
              "\tОбъект.Кандидат();\n\tСправочники.Контрагенты.Найденный();\nКонецПроцедуры\n");
    ASSERT_EQ(inst.index().code, 0) << what;
    edit(inst.src);
    const RunResult r = inst.index();
    ASSERT_EQ(r.code, 0) << what << "\n" << r.err;
    EXPECT_EQ(inst.build_kind(), "incremental") << what;
    EXPECT_EQ(canonical_rows(inst.data), inst.full_rows()) << what;
  }
}

// The checks take the findings of the modules that no change reached from
// their cache only while it was made from the databases being replaced.
TEST(Incremental, TheChecksCacheIsTrustedOnlyForTheDatabasesItWasMadeFrom) {
  Installation inst;
  fs::copy(demo_export(), inst.src, fs::copy_options::recursive);
  ASSERT_EQ(inst.index().code, 0);
  const fs::path cache = inst.data / "checks.sqlite3", kept = inst.root / "checks.kept";
  ASSERT_TRUE(fs::exists(cache));
  fs::copy_file(cache, kept);
  // A finding the kept cache knows nothing of…
  const std::string common = "CommonModules/ЦеныПовтИсп/Ext/Module.bsl";
  write(inst.src, common,
        files::read_file(inst.src / common) +
            "\nПроцедура Проверка() Экспорт\n\tОбщегоНазначенияСервер.НетТакого();\nКонецПроцедуры\n");
  ASSERT_EQ(inst.index().code, 0);
  ASSERT_TRUE(contains(files::read_file(inst.data / "problems.json"), "НетТакого"));
  // …and the kept cache put back: another module's edit checks everything.
  fs::copy_file(kept, cache, fs::copy_options::overwrite_existing);
  const std::string other = "Catalogs/Номенклатура/Ext/ObjectModule.bsl";
  write(inst.src, other, files::read_file(inst.src / other) + "\n// правка\n");
  ASSERT_EQ(inst.index().code, 0);
  EXPECT_EQ(inst.build_kind(), "incremental");
  EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());
  EXPECT_TRUE(contains(files::read_file(inst.data / "problems.json"), "НетТакого"));
}

TEST(Incremental, WhatChangedIsSaidAndCounted) {
  Installation inst;
  fs::copy(demo_export(), inst.src, fs::copy_options::recursive);
  RunResult r = inst.index();
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.out, " Полная перестройка: нет списка файлов прошлой сборки.\n")) << r.out;
  EXPECT_TRUE(fs::exists(inst.data / "last_build.sqlite3"));

  // Nothing changed: nothing is built, the databases stay as they were.
  const std::string index_before = files::read_file(inst.data / "index.sqlite3");
  r = inst.index();
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(std::regex_search(r.out, std::regex(" Изменено модулей: 0, объектов: 0; обновлено за \\d+,\\d с\n"))) << r.out;
  EXPECT_FALSE(contains(r.out, "Индекс: index")) << r.out;
  EXPECT_EQ(files::read_file(inst.data / "index.sqlite3"), index_before);

  // The same bytes written again (a new modification time) are no change either.
  const fs::path module = inst.src / "CommonModules" / "ЦеныПовтИсп" / "Ext" / "Module.bsl";
  const std::string text = files::read_file(module);
  write(inst.src, "CommonModules/ЦеныПовтИсп/Ext/Module.bsl", text);
  r = inst.index();
  EXPECT_TRUE(contains(r.out, " Изменено модулей: 0, объектов: 0;")) << r.out;

  // Two modules and one object's XML.
  write(inst.src, "CommonModules/ЦеныПовтИсп/Ext/Module.bsl", text + "\n// правка\n");
  write(inst.src, "CommonModules/Новый/Ext/Module.bsl", "Процедура Новая() Экспорт\nКонецПроцедуры\n");
  r = inst.index();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, " Изменено модулей: 2, объектов: 1;")) << r.out;
  const std::string stamp = files::read_file(inst.data / "last_update.json");
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\{"finished": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", "seconds": \d+, )"
                                                 R"("build": "incremental", "modules": 2, "objects": 1, "problems": \{"error": \d+, "warning": \d+\}\})")))
      << stamp;

  // --full builds everything, and says why.
  r = inst.index({"--skip-dump", "--full"});
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.out, " Полная перестройка: задан --full.\n")) << r.out;
  EXPECT_EQ(inst.build_kind(), "full");

  // So does a change of Configuration.xml, and one of most modules.
  write(inst.src, "Configuration.xml", files::read_file(inst.src / "Configuration.xml") + "<!-- -->\n");
  r = inst.index();
  EXPECT_TRUE(contains(r.out, " Полная перестройка: изменён Configuration.xml.\n")) << r.out;
  for (const auto& e : fs::recursive_directory_iterator(inst.src / "Catalogs"))
    if (e.path().extension() == ".bsl") write(e.path().parent_path(), e.path().filename(), "// другое\n");
  for (const auto& e : fs::recursive_directory_iterator(inst.src / "Documents"))
    if (e.path().extension() == ".bsl") write(e.path().parent_path(), e.path().filename(), "// другое\n");
  r = inst.index();
  EXPECT_TRUE(std::regex_search(r.out, std::regex(" Полная перестройка: изменено больше трети модулей \\(\\d+ из 17\\)\\.\n")))
      << r.out;
  EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());

  // A state file of another format is not trusted.
  {
    sqlite::Db db = sqlite::Db::open(inst.data / "last_build.sqlite3");
    db.exec("UPDATE meta SET value = '0/0' WHERE key = 'format'");
  }
  r = inst.index();
  EXPECT_TRUE(contains(r.out, " Полная перестройка: изменился формат индекса.\n")) << r.out;
}

TEST(Incremental, KilledDuringAnIncrementalBuildLeavesTheLiveDatabasesAndTheNextRunRight) {
  Installation inst;
  fs::copy(demo_export(), inst.src, fs::copy_options::recursive);
  const std::string body = "Процедура П() Экспорт\n\tЗ = Справочники.Контрагенты.НайтиПоКоду(1);\n" +
                           std::string(20000, 'x') + "\nКонецПроцедуры\n";
  for (int i = 0; i < 1500; ++i)
    write(inst.src, "CommonModules/ЦеныПовтИсп/Ext/М" + std::to_string(i) + ".bsl", body);
  ASSERT_EQ(inst.index().code, 0);
  const auto edit = [&](const std::string& mark) {
    for (int i = 0; i < 400; ++i)
      write(inst.src, "CommonModules/ЦеныПовтИсп/Ext/М" + std::to_string(i) + ".bsl", body + "// " + mark);
  };

  // The rebuild and its children in a session of their own, killed together
  // while the incremental step of the code index runs: before any database
  // is replaced.
  const auto killed_while_updating = [&] {
    RunOptions o = inst.options;
    o.exe = "/bin/sh";
    std::atomic<bool> ended = false;
    std::thread rebuild([&] {
      run({"-c", "exec setsid \"$0\" index --skip-dump", KORVALIS_EXE}, o);
      ended = true;
    });
    bool killed = false;
    while (!ended && !killed) {
      std::error_code ec;
      for (fs::directory_iterator it("/proc", ec), end; !ec && it != end && !killed; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::string cmd;
        try {
          cmd = files::read_file(it->path() / "cmdline");
        } catch (const std::exception&) {
          continue;
        }
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (contains(cmd, " __indexer ") && contains(cmd, " --changes ") && contains(cmd, inst.data.string())) {
          const pid_t group = getpgid(std::stoi(name));
          if (group > 0) killed = ::killpg(group, SIGKILL) == 0;
        }
      }
    }
    rebuild.join();
    return killed;
  };
  const auto live_files = [&] {
    std::map<std::string, std::string> live;
    for (const char* name : {"index.sqlite3", "dependencies.sqlite3", "metadata.sqlite3"})
      live[name] = files::read_file(inst.data / name);
    return live;
  };

  // Killed while a copy of the live index is updated (no spare yet: the
  // full build replaced no index).
  edit("1");
  std::map<std::string, std::string> live = live_files();
  ASSERT_TRUE(killed_while_updating()) << "the rebuild ended before its incremental step was seen";
  for (const auto& [name, bytes] : live) EXPECT_TRUE(files::read_file(inst.data / name) == bytes) << name;
  RunResult next;
  EXPECT_EQ(inst.index_saying_how(next), "copy");
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());

  // Killed while the spare is brought up to date: the spare, its state gone
  // first, is trusted no more, and the next run copies the live index.
  ASSERT_TRUE(fs::exists(inst.spare_state()));
  edit("2");
  live = live_files();
  ASSERT_TRUE(killed_while_updating()) << "the rebuild ended before its incremental step was seen";
  for (const auto& [name, bytes] : live) EXPECT_TRUE(files::read_file(inst.data / name) == bytes) << name;
  EXPECT_FALSE(fs::exists(inst.spare_state()));
  EXPECT_EQ(inst.index_saying_how(next), "copy");
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());
}

// The spare, two builds behind, meets the module the build between added
// as a new one: it takes the id the live index gave it, not the next free
// one in the spare, which the module added now (earlier in the listing's
// order) takes instead.
TEST(Incremental, TheSpareTakesTheLiveIndexsModuleIds) {
  Installation inst;
  fs::copy(demo_export(), inst.src, fs::copy_options::recursive);
  ASSERT_EQ(inst.index().code, 0);
  RunResult r;
  write(inst.src, "CommonModules/ЯПоследний/Ext/Module.bsl", "Процедура Я() Экспорт\nКонецПроцедуры\n");
  ASSERT_EQ(inst.index_saying_how(r), "copy") << r.out;
  const std::map<std::string, int64_t> before = inst.module_ids();
  const std::string late = "CommonModules/ЯПоследний/Ext/Module.bsl";
  ASSERT_TRUE(before.count(late));
  int64_t highest = 0;
  for (const auto& [path, id] : before) highest = std::max(highest, id);

  write(inst.src, "CommonModules/АПервый/Ext/Module.bsl", "Процедура А() Экспорт\nКонецПроцедуры\n");
  ASSERT_EQ(inst.index_saying_how(r), "spare") << r.out;
  const std::map<std::string, int64_t> after = inst.module_ids();
  for (const auto& [path, id] : before) EXPECT_EQ(after.at(path), id) << path;
  EXPECT_EQ(after.at("CommonModules/АПервый/Ext/Module.bsl"), highest + 1);
  EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());
}

// A spare that cannot be trusted is left alone: the code index is built in
// a copy of the live one, as full a build's rows, and the run after takes
// the spare again.
TEST(Incremental, ASpareThatCannotBeTrustedIsLeftForACopy) {
  struct Case {
    const char* what;
    // Spoils the spare of `inst`; what it returns is held through the run.
    std::function<std::optional<platform::ContentLock>(Installation&)> spoil;
  };
  const std::vector<Case> cases{
      {"held by a reader", [](Installation& inst) { return platform::lock_shared(inst.spare()); }},
      {"its state gone",
       [](Installation& inst) {
         fs::remove(inst.spare_state());
         return std::nullopt;
       }},
      {"its state of another format",
       [](Installation& inst) {
         sqlite::Db db = sqlite::Db::open(inst.spare_state());
         db.exec("UPDATE meta SET value = '0/0' WHERE key = 'format'");
         return std::nullopt;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst;
    fs::copy(demo_export(), inst.src, fs::copy_options::recursive);
    Editor editor{inst.src, std::mt19937(7)};
    ASSERT_EQ(inst.index().code, 0);
    RunResult r;
    editor.append_code("CommonModules/ЦеныПовтИсп/Ext/Module.bsl");
    ASSERT_EQ(inst.index_saying_how(r), "copy") << r.out;
    ASSERT_TRUE(fs::exists(inst.spare_state()));

    editor.append_code("Catalogs/Контрагенты/Ext/ObjectModule.bsl");
    // The file the spare is now, under a name of the test's own: untouched.
    fs::create_hard_link(inst.spare(), inst.root / "held.sqlite3");
    const std::string spare_bytes = files::read_file(inst.spare());
    {
      const std::optional<platform::ContentLock> held = c.spoil(inst);
      EXPECT_EQ(inst.index_saying_how(r), "copy") << r.out;
      ASSERT_EQ(r.code, 0) << r.err;
    }
    EXPECT_TRUE(files::read_file(inst.root / "held.sqlite3") == spare_bytes);
    EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());

    editor.append_code("CommonModules/ЦеныПовтИсп/Ext/Module.bsl");
    EXPECT_EQ(inst.index_saying_how(r), "spare") << r.out;
    EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());
  }
}

TEST(Incremental, TheDumpAsksForChangesAndFallsBackToAFullOne) {
  Installation inst("\"exe\": \"" + FAKE_1CV8.string() + "\", \"file\": \"/bases/demo\"");
  const fs::path fixture = inst.dir.path() / "base";
  fs::copy(demo_export(), fixture, fs::copy_options::recursive);
  const fs::path args_file = inst.dir.path() / "1cv8.args";
  inst.options.env["FAKE_1CV8_ARGS"] = args_file.string();
  inst.options.env["FAKE_1CV8_FIXTURE"] = fixture.string();
  inst.options.env["FAKE_1CV8_DUMP_INFO"] = "1";
  ASSERT_EQ(inst.index({}).code, 0);
  EXPECT_FALSE(contains(files::read_file(args_file), "-update"));

  // The dump holds ConfigDumpInfo.xml: only the changes are asked for.
  write(fixture, "CommonModules/ЦеныПовтИсп/Ext/Module.bsl", "Процедура Иная() Экспорт\nКонецПроцедуры\n");
  RunResult r = inst.index({});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path changes = inst.root / "logs" / "changes.txt";
  EXPECT_EQ(files::read_file(args_file), "DESIGNER\n/F/bases/demo\n/DisableStartupDialogs\n/DisableStartupMessages\n/Out" +
                                             (inst.root / "logs" / "dump.log").string() + "\n/DumpConfigToFiles\n" +
                                             (inst.root / "src.new").string() + "\n-update\n-force\n-getChanges\n" +
                                             changes.string() + "\n");
  EXPECT_EQ(files::read_file(changes), "CommonModules/ЦеныПовтИсп/Ext/Module.bsl\n");
  EXPECT_TRUE(contains(r.out, " Изменено модулей: 1, объектов: 0;")) << r.out;
  EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());

  // The platform refuses: one line, then the whole configuration.
  write(fixture, "CommonModules/ЦеныПовтИсп/Ext/Module.bsl", "Процедура Третья() Экспорт\nКонецПроцедуры\n");
  inst.options.env["FAKE_1CV8_REFUSE_UPDATE"] = "1";
  r = inst.index({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, " Платформа не выгрузила изменения (код 1), выгружается вся конфигурация.\n")) << r.out;
  EXPECT_TRUE(contains(r.out, " Выгрузка завершена за ")) << r.out;
  EXPECT_FALSE(contains(files::read_file(args_file), "-update"));
  EXPECT_EQ(canonical_rows(inst.data), inst.full_rows());

  // onec.incremental false keeps the full dump.
  write(inst.root, "settings.json",
        "{\"onec\": {\"exe\": \"" + FAKE_1CV8.string() + "\", \"file\": \"/bases/demo\", \"incremental\": false}}");
  inst.options.env.erase("FAKE_1CV8_REFUSE_UPDATE");
  r = inst.index({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "Платформа не выгрузила")) << r.out;
  EXPECT_FALSE(contains(files::read_file(args_file), "-update"));
}

}  // namespace
}  // namespace korvalis::testing

namespace korvalis::testing {
namespace {

TEST(Incremental, OnATerminalTheStepsSayHowFarTheyHaveCome) {
  Installation inst;
  fs::copy(demo_export(), inst.src, fs::copy_options::recursive);
  const std::string body = "Процедура П() Экспорт\n" + std::string(20000, 'x') + "\nКонецПроцедуры\n";
  for (int i = 0; i < 3000; ++i)
    write(inst.src, "CommonModules/ЦеныПовтИсп/Ext/М" + std::to_string(i) + ".bsl", body);
  RunOptions o = inst.options;
  o.exe = "/usr/bin/env";
  const RunResult r = run({"python3", (fs::path(KORVALIS_SOURCE_DIR) / "tests" / "support" / "tty_answer.py").string(),
                           "--", KORVALIS_EXE, "index", "--skip-dump"},
                          o);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\r   Индекс: index: \\d+ из 3041"))) << r.out;
  // The line is blanked before the step's own output.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(" +\r   Индекс: /"))) << r.out;

  // Into a pipe the output stays without it.
  const RunResult piped = inst.index({"--skip-dump", "--full"});
  EXPECT_FALSE(contains(piped.out, "\r")) << piped.out;
  for (const auto& e : fs::directory_iterator(inst.data))
    EXPECT_FALSE(contains(e.path().filename().string(), "progress")) << e.path();
}

}  // namespace
}  // namespace korvalis::testing

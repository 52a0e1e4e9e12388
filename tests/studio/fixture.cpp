/*
 * Builds the small installation that the studio tests query. The constructor writes an export to
 * disk, has the real indexer turn it into the module index, and then fills the reference map
 * directly with SQL. The sources are worded so that a search for "товар" meets each rank and the
 * near misses, and tests depend on their exact lines and counts. A test that adds files later has
 * to run the indexer again before it queries them.
 */
#include "tests/studio/fixture.h"

#include <sstream>

#include "base/sqlite.h"
#include "indexer/code_index.h"
#include "tests/support/fixture.h"

namespace korvalis::testing {

// Dropping the table removes its indexes too, so the function can be called again on the same file
// and leaves just the new rows.
void write_dependencies(const fs::path& db_path, const std::vector<Ref>& refs) {
  fs::create_directories(db_path.parent_path());
  auto db = sqlite::Db::open(db_path);
  db.exec(
      "DROP TABLE IF EXISTS refs;"
      "CREATE TABLE refs (module TEXT, line INTEGER, kind TEXT, object_name TEXT);"
      "CREATE INDEX idx_refs_obj ON refs(kind, object_name);"
      "CREATE INDEX idx_refs_module ON refs(module);");
  // The order of the placeholders must match the order in bind_all below.
  auto insert = db.prepare("INSERT INTO refs (module, line, kind, object_name) VALUES (?, ?, ?, ?)");
  for (const auto& r : refs) {
    insert.bind_all(r.module, r.line, r.kind, r.object_name);
    insert.run();
  }
}

// Replacing single bytes is correct for Russian names, because in UTF-8 the byte of "/" does not
// occur inside a longer character.
std::string module_path(std::string_view slashed) {
  std::string p(slashed);
  for (char& c : p)
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  return p;
}

// The paths and `db` are ready here, since default member initializers run in order of declaration
// before the constructor's body.
StudioFixture::StudioFixture() {
  fs::create_directories(root / "app");
  write(root, "settings.json", "{\"data_dir\": \"data\"}");
  write(src, "Configuration.xml", "<MetaDataObject/>");
  write(src, "Catalogs/Товары.xml", "<MetaDataObject/>");
  // Rank 0 for "товар": the object's name.
  write(src, "Catalogs/Товары/Ext/ObjectModule.bsl", "Процедура ПередЗаписью(Отказ)\nКонецПроцедуры\n");
  // Rank 1: only the path (a form's folder) holds the word.
  write(src, "Catalogs/Номенклатура/Forms/ТоварыФорма/Ext/Form/Module.bsl",
        "&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\n\t// список товаров\nКонецПроцедуры\n");
  // Rank 2: a declaration; the text's first "товар" comes earlier.
  write(src, "CommonModules/Склад/Ext/Module.bsl",
        "// остатки товаров\n\nПроцедура ЗаписатьТовары() Экспорт\nКонецПроцедуры\n");
  // Rank 3: the word with a capital first letter in the text.
  write(src, "Documents/Заказ/Ext/ObjectModule.bsl",
        "Процедура ОбработкаПроведения(Отказ)\n\t// Товар   резервируется   \n\tСкидка = \"50%\";\n"
        "\tИмя = \"процент_скидки\";\nКонецПроцедуры\n");
  // Never found by "товар": written all in capitals.
  write(src, "Documents/Продажа/Ext/ObjectModule.bsl",
        "Процедура ОбработкаПроведения(Отказ)\n\t// ТОВАР\n\tИмя = \"процентXскидки\"; // 50 процентов\nКонецПроцедуры\n");
  // ASCII text, where LIKE itself ignores case.
  write(src, "Documents/Отчёт/Ext/ManagerModule.bsl",
        "Функция Текст()\n\tВозврат \"SELECT Ref FROM Catalog.Items\";\nКонецФункции\n");
  // The indexer's output is collected and dropped, which keeps the test log short.
  std::ostringstream out, err;
  indexer::index(src, db.index, out, err);
  write_dependencies(db.dependencies,
                     {{module_path("Documents/Заказ/Ext/ObjectModule.bsl"), 7, "Справочники", "Товары"},
                      {module_path("Documents/Заказ/Ext/ObjectModule.bsl"), 3, "Справочники", "Товары"},
                      {module_path("Documents/Заказ/Ext/ObjectModule.bsl"), 5, "Перечисления", "СтатусыТоваров"},
                      {module_path("Documents/Продажа/Ext/ObjectModule.bsl"), 2, "Справочники", "Товары"},
                      {module_path("Documents/Удалённый/Ext/ObjectModule.bsl"), 9, "Справочники", "Товары"}});
}

}  // namespace korvalis::testing

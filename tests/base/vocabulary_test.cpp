#include "base/vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvalis::vocabulary {
namespace {

TEST(Vocabulary, EachFolderHasOneRowAndThePlatformsSpelling) {
  std::set<std::string_view> folders;
  for (const auto& k : OBJECT_KINDS) {
    EXPECT_TRUE(folders.insert(k.folder).second) << k.folder;
    // The platform writes its words with "е": a "ё" in a kind or collection
    // word would never match the code or the XML.
    for (std::string_view word : {k.kind, k.collection})
      EXPECT_EQ(std::string(word).find("ё"), std::string::npos) << word;
  }
  EXPECT_EQ(count_with<&ObjectKind::collection>(), 15u);
}

// Each folder has one branch of the tree, every kind of OBJECT_KINDS among
// them, labelled as the platform labels it.
TEST(Vocabulary, EachCategoryHasOneRowAndEveryKindALabel) {
  std::set<std::string_view> folders;
  for (const auto& c : CATEGORIES) {
    EXPECT_TRUE(folders.insert(c.folder).second) << c.folder;
    EXPECT_FALSE(c.label.empty()) << c.folder;
  }
  for (const auto& k : OBJECT_KINDS) EXPECT_TRUE(folders.count(k.folder)) << k.folder;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Reports", "Отчёты"},
      {"CalculationRegisters", "Регистры расчёта"},
      {"DocumentJournals", "Журналы документов"},
      {"DefinedTypes", "Определяемые типы"},
      {"FunctionalOptions", "Функциональные опции"},
      {"Ext", "Ext"},
      {"Нечто", "Нечто"},
  };
  for (const auto& [folder, label] : cases) EXPECT_EQ(category_label(folder), label) << folder;
  EXPECT_LT(category_rank("Subsystems"), category_rank("CommonModules"));
  EXPECT_LT(category_rank("Catalogs"), category_rank("Documents"));
  EXPECT_EQ(category_rank("Ext"), std::size(CATEGORIES));
}

// The studio's category list labels its 23 categories, every other folder
// shown by its name.
TEST(Vocabulary, TheCategoryListNamesItsOwnCategories) {
  EXPECT_EQ(std::size(CATEGORY_NAMES), 23u);
  for (std::string_view folder : CATEGORY_NAMES) EXPECT_NE(category_name(folder), folder) << folder;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Reports", "Отчёты"},
      {"EventSubscriptions", "Подписки на события"},
      {"DocumentJournals", "DocumentJournals"},
      {"HTTPServices", "HTTPServices"},
      {"DefinedTypes", "DefinedTypes"},
  };
  for (const auto& [folder, label] : cases) EXPECT_EQ(category_name(folder), label) << folder;
}

}  // namespace
}  // namespace korvalis::vocabulary

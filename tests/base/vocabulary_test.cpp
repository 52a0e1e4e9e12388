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
  EXPECT_EQ(category_label("Reports"), "Отчёты");
  EXPECT_EQ(category_label("DocumentJournals"), "DocumentJournals");
  EXPECT_EQ(category_label("Ext"), "Ext");
  EXPECT_EQ(count_with<&ObjectKind::collection>(), 15u);
}

}  // namespace
}  // namespace korvalis::vocabulary

#include "base/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"

namespace korvalis::listing {
namespace {

using files::utf8_path;

// A small export: Cyrillic names, an empty folder, nested folders, files of
// known sizes, and on POSIX a link to a folder outside it.
struct Tree {
  files::TempDir dir;
  files::TempDir outside;
  fs::path root() const { return dir.path(); }
  Tree() {
    for (const char* folder : {"Catalogs/Валюты/Ext", "CommonModules/Общий/Ext", "Пустая"})
      fs::create_directories(root() / utf8_path(folder));
    files::write_file(root() / "Configuration.xml", "<x/>");
    files::write_file(root() / utf8_path("Catalogs/Валюты.xml"), std::string(2481, 'x'));
    files::write_file(root() / utf8_path("Catalogs/Валюты/Ext/ObjectModule.bsl"), "Процедура А() КонецПроцедуры");
    files::write_file(root() / utf8_path("CommonModules/Общий/Ext/Module.bsl"), "");
#ifndef _WIN32
    files::write_file(outside.path() / "secret.bsl", "Пароль");
    fs::create_directory_symlink(outside.path(), root() / "CommonModules" / "Ссылка");
#endif
  }
};

// What the standard library's walk sees, each folder's entries in the order
// of their names, with the kinds, sizes and times asked of each name: the order and
// the facts the listing must give.
void reference_below(const fs::path& root, const fs::path& folder, Listing& out) {
  std::vector<fs::directory_entry> entries(fs::directory_iterator(root / folder), fs::directory_iterator());
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const fs::directory_entry& it : entries) {
    Entry e;
    e.relative = it.path().lexically_relative(root).native();
    const fs::file_status s = it.symlink_status();
    e.kind = fs::is_symlink(s) ? Kind::link : fs::is_directory(s) ? Kind::folder : Kind::file;
    if (e.kind == Kind::file) {
      std::int64_t size = 0;
      EXPECT_TRUE(platform::file_size_and_time(it.path(), size, e.changed));
      e.size = static_cast<std::uint64_t>(size);
    }
    out.push_back(e);
    if (e.kind == Kind::folder) reference_below(root, e.relative, out);
  }
}
Listing reference(const fs::path& root) {
  Listing out;
  reference_below(root, {}, out);
  return out;
}

TEST(Listing, GivesTheWalkOfTheStandardLibraryWithKindsSizesAndTimes) {
  const Tree t;
  const Listing listed = list(t.root());
  EXPECT_EQ(listed, reference(t.root()));
  // By name in every folder, whatever order the system keeps them in.
  std::vector<std::string> names;
  for (const Entry& e : listed) {
    std::string name = files::path_text(fs::path(e.relative));
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(name);
  }
  const std::vector<std::string> expected = {"Catalogs", "Catalogs/Валюты", "Catalogs/Валюты/Ext",
                                             "Catalogs/Валюты/Ext/ObjectModule.bsl", "Catalogs/Валюты.xml",
                                             "CommonModules"};
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), expected);
  EXPECT_EQ(names.back(), "Пустая");
  size_t links = 0, files = 0;
  for (const Entry& e : listed) {
    links += e.kind == Kind::link;
    files += e.kind == Kind::file;
    // Nothing of what a link leads to is listed.
    EXPECT_EQ(files::path_text(e.relative).find("secret"), std::string::npos);
    if (files::path_text(e.relative).ends_with("Валюты.xml")) {
      EXPECT_EQ(e.size, 2481u);
    }
  }
  EXPECT_EQ(files, 4u);
#ifndef _WIN32
  EXPECT_EQ(links, 1u);
#endif
}

TEST(Listing, AFolderThatCannotBeListedIsAnEntryWithItsError) {
  files::TempDir dir;
  const Listing listed = list(dir.path() / utf8_path("нет"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].kind, Kind::unreadable);
  EXPECT_TRUE(listed[0].relative.empty());
  EXPECT_TRUE(listed[0].error) << listed[0].error.message();
}

TEST(Listing, AChainOfFoldersIsListedDownToTheDepthCap) {
  files::TempDir dir;
  const fs::path root = dir.path() / "src";
  fs::path chain;
  for (size_t level = 0; level < MAX_DEPTH + 6; ++level) chain /= "a";
  fs::create_directories(root / chain);
  fs::path top_file = "верх.bsl";
  std::ofstream(root / top_file) << "x";
  fs::path deepest;  // the last folder listed
  for (size_t level = 0; level < MAX_DEPTH; ++level) deepest /= "a";
  const Listing listed = list(root);
  ASSERT_EQ(listed.size(), MAX_DEPTH + 2);  // the folders, the mark, the file
  size_t folders = 0;
  for (const Entry& e : listed) {
    if (e.kind == Kind::folder) ++folders;
    EXPECT_LE(std::count(e.relative.begin(), e.relative.end(), fs::path::preferred_separator) + 1,
              static_cast<std::ptrdiff_t>(MAX_DEPTH));
  }
  EXPECT_EQ(folders, MAX_DEPTH);
  const auto mark = std::find_if(listed.begin(), listed.end(), [](const Entry& e) { return e.kind == Kind::too_deep; });
  ASSERT_NE(mark, listed.end());
  EXPECT_EQ(mark->relative, deepest.native());
  EXPECT_EQ(*(mark - 1), (Entry{deepest.native(), Kind::folder, 0, {}}));
  // Listed in parts, and through the listing's file, the same.
  const Listing top = list(root, 2);
  const Listing deep = folders_at(top, 2);
  EXPECT_EQ(join(top, deep, {list_below(root, deep)}), listed);
  const fs::path file = dir.path() / "listing";
  save(listed, file);
  EXPECT_EQ(load(file), listed);
}

TEST(Listing, FileKeepsEveryEntryAndRefusesWhatIsNoListing) {
  const Tree t;
  Listing listed = list(t.root());
  files::TempDir dir;
  listed.push_back({utf8_path("Catalogs/Закрытая").native(), Kind::unreadable, 0,
                    std::make_error_code(std::errc::permission_denied)});
#ifndef _WIN32
  listed.push_back({"Catalogs/A\xFF" "B.bsl", Kind::file, 7, {}});  // a name that is no UTF-8
#endif
  const fs::path file = dir.path() / "listing";
  save(listed, file);
  const Listing loaded = load(file);
  EXPECT_EQ(loaded, listed);
  EXPECT_EQ(loaded.back().error.message(), listed.back().error.message());

  const std::string bytes = files::read_file(file);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case broken[] = {{"cut in an entry", bytes.substr(0, bytes.size() - 3)},
                         {"another file", "<x/>"},
                         {"empty", ""}};
  for (const Case& c : broken) {
    files::write_file(file, c.bytes);
    EXPECT_THROW(load(file), UserError) << c.name;
  }
  EXPECT_THROW(load(dir.path() / utf8_path("нет")), UserError);
}

// Made in parts, each part listing what is below every n-th folder two
// levels down, then joined: the listing made at once, for any number of
// parts; parts given in the wrong places are refused.
TEST(Listing, InPartsJoinsToTheListingMadeAtOnce) {
  const Tree t;
  for (const char* folder : {"Documents/Д1/Forms/Ф/Ext", "Documents/Д2", "Documents/Д3/Ext"})
    fs::create_directories(t.root() / utf8_path(folder));
  files::write_file(t.root() / utf8_path("Documents/Д1/Forms/Ф/Ext/Form.xml"), std::string(77, 'x'));
  files::write_file(t.root() / utf8_path("Documents/Д3/Ext/ObjectModule.bsl"), "А");
  files::write_file(t.root() / utf8_path("Documents/Д1.xml"), "<x/>");

  const Listing whole = list(t.root());
  const Listing top = list(t.root(), 2);
  const Listing deep = folders_at(top, 2);
  EXPECT_EQ(deep.size(), 5u);  // Валюты, Общий, Д1, Д2, Д3; the link is no folder
  EXPECT_LT(top.size(), whole.size());
  for (const Entry& e : top) EXPECT_LE(std::count(e.relative.begin(), e.relative.end(), fs::path::preferred_separator), 1);

  std::vector<Listing> two;
  for (size_t n = 1; n <= 6; ++n) {
    std::vector<Listing> shares(n), parts;
    for (size_t i = 0; i < deep.size(); ++i) shares[i % n].push_back(deep[i]);
    for (const Listing& share : shares) parts.push_back(list_below(t.root(), share));
    if (n == 2) two = parts;
    EXPECT_EQ(join(top, deep, parts), whole) << n << " parts";
  }
  EXPECT_THROW(join(top, deep, {two[1], two[0]}), UserError);
  EXPECT_THROW(join(top, deep, {}), UserError);

  // A folder gone before its part lists it: an unreadable entry in its place.
  const fs::path gone = fs::path("Documents") / utf8_path("Нет");
  const Listing below_gone = list_below(t.root(), {{gone.native(), Kind::folder, 0, {}}});
  ASSERT_EQ(below_gone.size(), 1u);
  EXPECT_EQ(below_gone[0].kind, Kind::unreadable);
  EXPECT_EQ(below_gone[0].relative, gone.native());
}

}  // namespace
}  // namespace korvalis::listing

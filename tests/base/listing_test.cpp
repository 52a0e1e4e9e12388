#include "base/listing.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "base/files.h"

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

// What the standard library's walk sees, in its order, with the kinds and
// sizes asked of each name: the order and the facts the listing must give.
Listing reference(const fs::path& root) {
  Listing out;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    Entry e;
    e.relative = it->path().lexically_relative(root).native();
    const fs::file_status s = it->symlink_status();
    e.kind = fs::is_symlink(s) ? Kind::link : fs::is_directory(s) ? Kind::folder : Kind::file;
    if (e.kind == Kind::file) e.size = fs::file_size(it->path());
    out.push_back(e);
  }
  return out;
}

TEST(Listing, GivesTheWalkOfTheStandardLibraryWithKindsAndSizes) {
  const Tree t;
  const Listing listed = list(t.root());
  EXPECT_EQ(listed, reference(t.root()));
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

}  // namespace
}  // namespace korvalis::listing

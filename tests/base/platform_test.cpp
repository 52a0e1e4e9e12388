#include "base/platform.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/files.h"

namespace korvalis::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, HeldUntilReleased) {
  files::TempDir dir;
  const fs::path path = dir.path() / "index.lock";
  {
    std::optional<FileLock> first = try_lock_file(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(try_lock_file(path).has_value());
    // Moving the lock keeps it held.
    std::optional<FileLock> moved(std::move(first));
    first.reset();
    EXPECT_FALSE(try_lock_file(path).has_value());
  }
  EXPECT_FALSE(fs::exists(path));
  // A file left by a killed holder is taken over.
  files::write_file(path, "");
  EXPECT_TRUE(try_lock_file(path).has_value());
  EXPECT_THROW(try_lock_file(dir.path() / "missing" / "index.lock"), UserError);
}

}  // namespace
}  // namespace korvalis::platform

/*
 * Checks how context blocks are joined into one text of at most 9000 characters for work on a
 * given module, and which JSON values count as true. Blocks are taken in order, the module's own
 * block is passed over, and the first block that does not fit ends the text.
 */
#include "studio/extension_job.h"
#include "studio/ask.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace korvalis::studio {
namespace {

using json::Json;

// Builds a block of exactly `size` code points, header included. The size must not be below the
// header's length, since the subtraction is unsigned and would wrap.
std::string block(const std::string& path, size_t size) {
  std::string b = "ПУТЬ: " + path + "\n";
  return b + std::string(size - text::code_points(b), 'x');
}

TEST(ExtraContext, SkipsTheOwnModuleAndStopsAtTheLimit) {
  const std::string own = "Catalogs/Товары/Ext/ObjectModule.bsl";
  const std::string a = block("CommonModules/А/Ext/Module.bsl", 4000);
  const std::string b = block("CommonModules/Б/Ext/Module.bsl", 4998);
  const std::string c = block("CommonModules/В/Ext/Module.bsl", 100);
  // The own path only counts on the first line.
  const std::string mentions = "ПУТЬ: X.bsl\n" + own + "\n";
  struct Case {
    std::vector<std::string> blocks;
    std::string text;
  };
  // The two characters between blocks count: 4000 + 2 + 4999 = 9001 is too long. The small block
  // after it is not tried, though it would fit. The own block is skipped without using any of the
  // limit, and the newline at the end of the text is dropped.
  const Case cases[] = {
      {{block(own, 500), a, c}, a + "\n\n" + c},
      // 4000 + 2 + 4998 = 9000 fits exactly; the next block does not.
      {{a, b, c}, a + "\n\n" + b},
      {{a, block("CommonModules/Г/Ext/Module.bsl", 4999), c}, a},
      {{block("CommonModules/Д/Ext/Module.bsl", 9001), a}, ""},
      {{mentions}, "ПУТЬ: X.bsl\n" + own},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extra_context(c.blocks, own), c.text) << c.blocks.size();
}

// Negative fractions are true, and so is a container with one element, even when that element is
// 0.
TEST(Truthy, JsonValues) {
  for (const Json& v : {Json(false), Json(nullptr), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
    EXPECT_FALSE(truthy(v)) << v;
  for (const Json& v : {Json(true), Json(1), Json(-0.5), Json("0"), Json::array({0}), Json{{"a", 0}}})
    EXPECT_TRUE(truthy(v)) << v;
}

}  // namespace
}  // namespace korvalis::studio

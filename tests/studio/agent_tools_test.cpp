// The agent's tool table as the language model gets it.

#include <gtest/gtest.h>

#include "base/json.h"
#include "studio/agent.h"

namespace korvalis::testing {
namespace {

// The names are compared as an ordered list, so moving a tool fails the test even when its
// definition is unchanged. The two checks below also rely on that order.
TEST(AgentToolTable, NamesOrderAndShape) {
  const auto& tools = studio::agent_tools();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["function"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"search_symbols", "search_code", "read_module", "find_references",
                                             "get_object_metadata", "find_objects"}));
  // tools[2] is read_module. Comparing its dump as one string fixes the order of its keys and the
  // unescaped Russian text along with the content.
  EXPECT_EQ(json::dump(tools[2]),
            R"({"type":"function","function":{"name":"read_module","description":"Прочитать строки модуля BSL по )"
            R"(module_id; максимум 160 строк.","parameters":{"type":"object","properties":{"module_id":{"type":)"
            R"("integer"},"start_line":{"type":"integer"},"line_count":{"type":"integer"}},"required":["module_id"]}}})");
  // tools[4] is get_object_metadata.
  EXPECT_EQ(tools[4]["function"]["description"],
            "Реквизиты, табличные части, типы, движения и подписки объекта. name: «Справочник.Контрагенты» или имя.");
}

}  // namespace
}  // namespace korvalis::testing

/*
 * Checks how loosely typed JSON becomes strict values around an agent question: the request body,
 * the step limit from the branding settings, and the arguments of a tool call from the model. Each
 * test is a table of inputs with expected results, and the failing input is printed after the
 * check. Bad tool arguments turn into an empty object, while a bad step limit throws UserError.
 */
#include "studio/ask.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "studio/agent.h"

namespace korvalis::studio {
namespace {

using json::Json;
using json::OrderedJson;

TEST(AskInput, DefaultsAndTruthiness) {
  const AskInput none = ask_input(Json::object());
  EXPECT_EQ(none.question, "");
  EXPECT_EQ(none.model, "");
  EXPECT_EQ(none.ids, Json::array());
  EXPECT_TRUE(none.auto_search);
  EXPECT_FALSE(none.agent);

  // The flag "auto" is true when absent, so a falsy value has to be given to switch it off; null
  // counts as given.
  const Json falsy[] = {false, nullptr, 0, 0.0, "", Json::array(), Json::object()};
  for (const auto& v : falsy) {
    EXPECT_FALSE(truthy(v)) << v;
    EXPECT_FALSE(ask_input(Json{{"auto", v}}).auto_search) << v;
  }
  // A string is judged by being non-empty, not by its meaning, so "0" and "false" are true. An
  // array or object with one element is true even if that element is 0 or null.
  const Json truthful[] = {true, 1, -1, 0.5, "0", "false", Json::array({0}), Json{{"a", nullptr}}};
  for (const auto& v : truthful) {
    EXPECT_TRUE(truthy(v)) << v;
    EXPECT_TRUE(ask_input(Json{{"agent", v}}).agent) << v;
  }
}

TEST(AgentLoop, StepLimitOfBranding) {
  struct Case {
    Json branding;
    int steps;
  };
  // Absent or null gives 5; numbers are cut to whole and held within 1 to 8, so 3.9 gives 3 and -4
  // gives 1. 1e300 and the largest unsigned 64-bit value do not fit an int and must still end at
  // 8.
  const Case cases[] = {
      {Json::object(), 5},
      {{{"agent_max_steps", nullptr}}, 5},
      {{{"agent_max_steps", 3}}, 3},
      {{{"agent_max_steps", 20}}, 8},
      {{{"agent_max_steps", 0}}, 1},
      {{{"agent_max_steps", -4}}, 1},
      {{{"agent_max_steps", 3.9}}, 3},
      {{{"agent_max_steps", 1e300}}, 8},
      {{{"agent_max_steps", 18446744073709551615ull}}, 8},
      {{{"agent_max_steps", " 4"}}, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_steps(c.branding), c.steps) << c.branding;
  // Text has to be a whole number: "2.5" is refused although the number 3.9 is accepted.
  for (const Json& bad : {Json("много"), Json("2.5"), Json(true), Json::array({3})})
    EXPECT_THROW(agent_steps(Json{{"agent_max_steps", bad}}), UserError) << bad;
}

TEST(AgentLoop, ToolCallArguments) {
  struct Case {
    OrderedJson call;
    Json arguments;
  };
  auto call = [](OrderedJson args) { return OrderedJson{{"function", {{"name", "read_module"}, {"arguments", args}}}}; };
  // Arguments may come as an object or as text holding one. 500 passes through unchanged here,
  // above the 160 lines named in the tool's description.
  const Case cases[] = {
      {call({{"module_id", 3}}), {{"module_id", 3}}},
      {call(R"({"module_id": 3, "line_count": 500})"), {{"module_id", 3}, {"line_count", 500}}},
      {call("это не JSON"), Json::object()},
      {call("[1, 2]"), Json::object()},
      {call(""), Json::object()},
      {call(7), Json::object()},
      {call(nullptr), Json::object()},
      {OrderedJson{{"function", {{"name", "read_module"}}}}, Json::object()},
      {OrderedJson("not a call"), Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_arguments(c.call), c.arguments) << c.call;
}

}  // namespace
}  // namespace korvalis::studio

// The MCP server's protocol layer, line by line, over a small indexed
// installation without metadata.

#include "mcp/server.h"

#include <gtest/gtest.h>

#include <sstream>

#include "metadata/store.h"
#include "tests/studio/fixture.h"
#include "tests/support/fixture.h"

namespace korvalis::testing {
namespace {

using json::Json;

// Every test starts from its own fixture and database handle, because gtest builds the class anew
// for each TEST_F. What one test writes into the installation is therefore not seen through
// another test's members.
class McpProtocol : public ::testing::Test {
 protected:
  StudioFixture fx;
  // Must stay declared after fx: members are initialised in declaration order, and this
  // initialiser reads fx.data.
  explore::Databases db = explore::databases_in(fx.data);

  // Feeds one line to the protocol layer and parses the reply. Silence becomes a JSON null, so a
  // test can tell "no reply" from a reply by comparing with nullptr or asking is_object().
  Json answer(std::string_view line) {
    auto a = mcp::handle_line(db, line);
    if (!a) return nullptr;
    EXPECT_EQ(a->find('\n'), std::string::npos) << *a;  // one message, one line
    return Json::parse(*a);
  }
};

// The table pairs a bad line with the code and id it must produce. The id is echoed once it can be
// read as a valid one. It is null when the line does not parse, is not an object, or carries an id
// of a wrong type, as with {"a": 1}.
TEST_F(McpProtocol, ErrorCodes) {
  struct Case {
    const char* line;
    int code;
    Json id;
  };
  // The cases go from the outside in: text that is not JSON (-32700), JSON that is not a valid
  // request (-32600), an unknown method (-32601), bad parameters for a known one (-32602). An
  // empty batch gets a single error object, not an empty array. A scalar "params" already fails as
  // a request, while an array passes that step and is refused by tools/call.
  const Case cases[] = {
      {"{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": ", -32700, nullptr},
      {"\xFF\xFE", -32700, nullptr},
      {"42", -32600, nullptr},
      {"[]", -32600, nullptr},
      {R"({"jsonrpc": "2.0", "id": 7})", -32600, 7},
      {R"({"jsonrpc": "1.0", "id": 7, "method": "ping"})", -32600, 7},
      {R"({"id": 7, "method": "ping"})", -32600, 7},
      {R"({"jsonrpc": "2.0", "id": 7, "method": 5})", -32600, 7},
      {R"({"jsonrpc": "2.0", "id": {"a": 1}, "method": "ping"})", -32600, nullptr},
      {R"({"jsonrpc": "2.0", "id": "x", "method": "ping", "params": 3})", -32600, "x"},
      {R"({"jsonrpc": "2.0", "id": "x", "method": "resources/list"})", -32601, "x"},
      {R"({"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {"name": "drop_tables"}})", -32602, 8},
      {R"({"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {}})", -32602, 8},
      {R"({"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {"name": "find_objects", "arguments": [1]}})",
       -32602, 8},
      {R"({"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": ["search_code"]})", -32602, 8},
  };
  for (const auto& c : cases) {
    const Json a = answer(c.line);
    // ASSERT rather than EXPECT, since the checks below index by key and a null answer has none.
    ASSERT_TRUE(a.is_object()) << c.line;
    EXPECT_EQ(a["jsonrpc"], "2.0") << c.line;
    EXPECT_EQ(a["id"], c.id) << c.line;
    EXPECT_EQ(a["error"]["code"], c.code) << c.line;
    EXPECT_TRUE(a["error"]["message"].is_string()) << c.line;
    EXPECT_FALSE(a.contains("result")) << c.line;
  }
}

// A line nested 100,000 deep is refused as a parse error, and the server
// still answers the next line.
TEST_F(McpProtocol, DeepNestingIsAParseError) {
  // The brackets balance, 100,000 opening and 100,000 closing, so the text is well-formed JSON and
  // depth is the one reason left to refuse it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The second line buries the same nesting in the arguments of an otherwise ordinary call. Its id
  // 1 comes before the deep part, yet the reply must carry a null id, because the line is refused
  // as a whole.
  for (const std::string& line :
       {deep, R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "find_objects", "arguments": {"query": )" +
                  deep + "}}}"}) {
    const Json a = answer(line);
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a["id"], nullptr);
    EXPECT_EQ(a["error"]["code"], -32700);
  }
  EXPECT_EQ(answer(R"({"jsonrpc": "2.0", "id": 2, "method": "ping"})")["id"], 2);
}

TEST_F(McpProtocol, NothingToAnswer) {
  // "\r" is what remains of an empty line with a CRLF ending. A request without an id is a
  // notification, so even tools/list stays unanswered. The last line has an id but holds a
  // "result", which makes it a response; with neither "method" nor "result" it would be a -32600
  // error.
  for (const char* line : {"", "   ", "\r", R"({"jsonrpc": "2.0", "method": "notifications/initialized"})",
                           R"({"jsonrpc": "2.0", "method": "tools/list"})",
                           R"({"jsonrpc": "2.0", "id": 3, "result": {}})"})
    EXPECT_EQ(answer(line), nullptr) << line;
}

TEST_F(McpProtocol, VersionNegotiation) {
  // The argument is pasted in as raw JSON, so a string brings its own quotes and a bare 1 tests a
  // version of the wrong type.
  auto version = [&](const char* asked) {
    return answer(std::string(R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": )") +
                  asked + "}}")["result"]["protocolVersion"];
  };
  EXPECT_EQ(version("\"2024-11-05\""), "2024-11-05");
  EXPECT_EQ(version("\"2025-03-26\""), "2025-03-26");
  // An unsupported version is not an error: the server offers 2025-06-18 instead, and does the
  // same for a value that is not a string.
  EXPECT_EQ(version("\"2025-11-25\""), "2025-06-18");
  EXPECT_EQ(version("1"), "2025-06-18");
  const Json init = answer(R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})")["result"];
  EXPECT_TRUE(init["capabilities"].contains("tools"));
  EXPECT_EQ(init["serverInfo"]["name"], "korvalis");
  // The trailing carriage return of a CRLF client must not spoil the parse. Comparing the whole
  // reply also pins the string id and the empty result object.
  EXPECT_EQ(answer("{\"jsonrpc\": \"2.0\", \"id\": \"p\", \"method\": \"ping\"}\r"),
            Json::parse(R"({"jsonrpc": "2.0", "id": "p", "result": {}})"));
}

TEST_F(McpProtocol, ToolsListSchemas) {
  const Json tools = answer(R"({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})")["result"]["tools"];
  // The checks below address tools by position up to index 15, so a wrong count has to stop the
  // test here. Inserting or reordering a tool shifts those indices.
  ASSERT_EQ(tools.size(), 16u);
  for (const auto& t : tools) {
    EXPECT_EQ(t["annotations"]["readOnlyHint"], true) << t;
    EXPECT_EQ(t["inputSchema"]["type"], "object") << t;
  }
  EXPECT_EQ(tools[2]["name"], "read_module");
  EXPECT_EQ(tools[2]["inputSchema"]["required"], Json::array({"module_id"}));
  // Whole schemas are compared here, so an extra key fails as surely as a changed bound.
  EXPECT_EQ(tools[2]["inputSchema"]["properties"]["line_count"],
            Json::parse(R"({"type": "integer", "minimum": 1, "maximum": 160, "default": 100})"));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["limit"]["maximum"], 30);
  EXPECT_EQ(tools[3]["inputSchema"]["properties"]["limit"]["maximum"], 35);
  EXPECT_EQ(tools[5]["inputSchema"]["properties"]["limit"]["maximum"], 20);
  EXPECT_EQ(tools[4]["inputSchema"]["properties"]["name"], Json::parse(R"({"type": "string"})"));
  // The four that navigate the call index come after the agent's six.
  EXPECT_EQ(tools[6]["name"], "find_definition");
  EXPECT_EQ(tools[6]["inputSchema"]["required"], Json::array({"path", "line", "column"}));
  EXPECT_EQ(tools[7]["name"], "find_usages");
  EXPECT_EQ(tools[7]["inputSchema"]["required"], Json::array({"path"}));
  EXPECT_EQ(tools[7]["inputSchema"]["properties"]["limit"],
            Json::parse(R"({"type": "integer", "minimum": 1, "maximum": 2000, "default": 500})"));
  EXPECT_EQ(tools[7]["inputSchema"]["properties"]["offset"],
            Json::parse(R"({"type": "integer", "minimum": 0, "default": 0})"));
  EXPECT_EQ(tools[8]["name"], "read_method");
  EXPECT_EQ(tools[8]["inputSchema"]["required"], Json::array({"module", "name"}));
  EXPECT_EQ(tools[9]["name"], "call_hierarchy");
  EXPECT_EQ(tools[9]["inputSchema"]["required"], Json::array({"path"}));
  // The checks' findings last, every filter optional.
  EXPECT_EQ(tools[10]["name"], "list_problems");
  // With nothing required the key is still present as an empty array; a missing key would not
  // compare equal.
  EXPECT_EQ(tools[10]["inputSchema"]["required"], Json::array());
  EXPECT_EQ(tools[10]["inputSchema"]["properties"]["limit"],
            Json::parse(R"({"type": "integer", "minimum": 1, "maximum": 500, "default": 100})"));
  // Then the two that read the history.
  EXPECT_EQ(tools[11]["name"], "changes_since");
  EXPECT_EQ(tools[11]["inputSchema"]["required"], Json::array({"since"}));
  EXPECT_EQ(tools[11]["inputSchema"]["properties"]["limit"],
            Json::parse(R"({"type": "integer", "minimum": 1, "maximum": 200, "default": 50})"));
  EXPECT_EQ(tools[12]["name"], "method_history");
  EXPECT_EQ(tools[12]["inputSchema"]["required"], Json::array({"path"}));
  // Then the two that tell where an object and an attribute are used.
  EXPECT_EQ(tools[13]["name"], "find_object_usages");
  EXPECT_EQ(tools[13]["inputSchema"]["required"], Json::array({"object"}));
  EXPECT_EQ(tools[14]["name"], "find_attribute_usages");
  EXPECT_EQ(tools[14]["inputSchema"]["required"], Json::array({"object", "attribute"}));
  // Then the installed extensions, with no arguments.
  EXPECT_EQ(tools[15]["name"], "list_extensions");
  EXPECT_EQ(tools[15]["inputSchema"]["properties"], Json::object());
  EXPECT_EQ(tools[15]["inputSchema"]["required"], Json::array());
}

TEST_F(McpProtocol, ToolCalls) {
  // Returns the "result" member, so it suits calls that get past the protocol checks. A protocol
  // error has no such member.
  auto call = [&](const char* params) {
    return answer(std::string(R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": )") + params + "}")
        ["result"];
  };
  // A list result: the same JSON as text, and under "result" as structured content.
  const Json found = call(R"({"name": "search_symbols", "arguments": {"query": "записатьтовары"}})");
  EXPECT_FALSE(found.contains("isError"));
  ASSERT_EQ(found["structuredContent"]["result"].size(), 1u) << found;
  EXPECT_EQ(Json::parse(found["content"][0]["text"].get<std::string>()), found["structuredContent"]["result"]);
  EXPECT_NE(found["content"][0]["text"].get<std::string>().find("ЗаписатьТовары"), std::string::npos);
  // An object result as it is.
  const Json module = call(R"({"name": "read_module", "arguments": {"module_id": 1, "line_count": 1}})");
  EXPECT_EQ(module["structuredContent"]["start_line"], 1) << module;
  // Tool failures are results.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"name": "read_module", "arguments": {"module_id": 999}})", "Модуль не найден"},
      {R"({"name": "get_object_metadata", "arguments": {"name": "Товары"}})",
       "Метаданные не построены (нет metadata.sqlite3)"},
      {R"({"name": "search_code"})", "Инструменту search_code не передан аргумент query"},
  };
  for (const auto& [params, message] : failures) {
    const Json r = call(params);
    EXPECT_EQ(r["isError"], true) << params;
    EXPECT_EQ(r["content"][0]["text"], message) << params;
  }
  // A database built while the server runs is used from the next call on.
  write(fx.src, "Catalogs/Товары.xml",
        "<MetaDataObject><Catalog><Properties><Name>Товары</Name></Properties></Catalog></MetaDataObject>");
  std::ostringstream out, err;
  // Creates the file in the directory that db was opened on. The next call goes through the same
  // db object, without reopening it.
  metadata::build(fx.src, fx.data / "metadata.sqlite3", out, err);
  const Json card = call(R"({"name": "get_object_metadata", "arguments": {"name": "Товары"}})");
  EXPECT_FALSE(card.contains("isError")) << card;
  EXPECT_TRUE(card["structuredContent"]["text"].get<std::string>().starts_with("Справочник.Товары\n")) << card;
}

TEST_F(McpProtocol, BatchAndServeLoop) {
  // A batch answers its requests, in order, and leaves out its notifications.
  const Json batch = answer(R"([{"jsonrpc": "2.0", "id": 1, "method": "ping"},
      {"jsonrpc": "2.0", "method": "notifications/initialized"}, 5,
      {"jsonrpc": "2.0", "id": 2, "method": "nope"}])");
  // Four entries give three answers: the notification is dropped, while the bare 5 gets an error
  // of its own without spoiling its neighbours.
  ASSERT_EQ(batch.size(), 3u) << batch;
  EXPECT_EQ(batch[0]["id"], 1);
  EXPECT_EQ(batch[1]["error"]["code"], -32600);
  EXPECT_EQ(batch[2]["error"]["code"], -32601);

  // The loop goes on after bad lines and ends with its input.
  std::istringstream in("garbage\n\n{\"jsonrpc\": \"2.0\", \"id\": 9, \"method\": \"ping\"}\n");
  std::ostringstream out, err;
  // Reaching the end of the input counts as success, even though a line before it was bad.
  EXPECT_EQ(mcp::serve(fx.data, in, out, err), 0);
  // Compares exact bytes, which fixes the key order, the compact form, the unescaped Cyrillic and
  // the newline that ends each message.
  EXPECT_EQ(out.str(),
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Строка не является корректным "
            "JSON\"}}\n{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}\n");
}

}  // namespace
}  // namespace korvalis::testing

/*
 * Speaks JSON-RPC 2.0 over a pair of streams, one message per line, to let an MCP client list and
 * call the tools of `explore`. serve reads a line and passes it to handle_line, which parses it
 * and hands the message, or each member of a batch, to handle_message; that one checks the
 * envelope and dispatches by method. Malformed requests become JSON-RPC errors, while a tool that
 * ran and failed becomes an ordinary result marked isError. No session state is kept here, so a
 * tool call is answered whether or not initialize came first.
 */
#include "mcp/server.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <istream>
#include <ostream>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "base/version.h"

namespace korvalis::mcp {

namespace {

using json::Json;
using json::OrderedJson;

constexpr const char* SERVER_NAME = "korvalis";

// Sent to the client in the answer to initialize. It mentions tools by name, so renaming or
// removing a tool in `explore` calls for an edit here too.
constexpr const char* INSTRUCTIONS =
    "Инструменты Korvalis только читают конфигурацию 1С:Предприятия 8.3, выгруженную и "
    "проиндексированную на этой установке, и ничего не меняют. search_symbols ищет объявления "
    "процедур и функций по имени, search_code — фрагменты кода и объекты по фразе, read_module "
    "читает строки модуля по module_id из результатов поиска, find_references находит прямые "
    "текстовые обращения к объекту (например, Справочники.Контрагенты), get_object_metadata "
    "показывает реквизиты, табличные части, типы, движения и подписки объекта, find_objects "
    "ищет объекты по имени или синониму, find_definition ведёт от вызова метода к его объявлению, "
    "find_usages находит все вызовы метода, read_method читает метод целиком, call_hierarchy "
    "показывает, кто вызывает метод и что вызывает он сам, list_problems — ошибки и предупреждения "
    "проверок конфигурации, find_object_usages и find_attribute_usages — где используются объект и его "
    "реквизит в коде и в текстах запросов, list_extensions перечисляет установленные расширения; "
    "find_usages называет и перехваты метода в расширениях. Ссылайтесь на код в виде ПУТЬ:СТРОКА.";

// A failure answered as a JSON-RPC error.
struct RpcError {
  int code;
  std::string message;
};

// `id` is null where the request's own id could not be read, as after a parse error.
OrderedJson error_answer(const Json& id, const RpcError& e) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", e.code}, {"message", e.message}}}};
}

OrderedJson result_answer(const Json& id, OrderedJson result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Settles the protocol version: the asked one when PROTOCOL_VERSIONS lists it, otherwise the first
// entry. An absent, non-string or unknown version is therefore no error; the client sees in the
// answer which version it got.
OrderedJson initialize(const Json& params) {
  std::string version = PROTOCOL_VERSIONS[0];
  if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
    const std::string asked = it->get<std::string>();
    for (const char* v : PROTOCOL_VERSIONS)
      if (asked == v) version = v;
  }
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", SERVER_NAME}, {"title", "Korvalis"}, {"version", CONSOLE_VERSION}}},
          {"instructions", INSTRUCTIONS}};
}

OrderedJson text_content(std::string text) {
  return OrderedJson::array({{{"type", "text"}, {"text", std::move(text)}}});
}

// A failure inside a successful JSON-RPC result, so that its text reaches the client as tool
// output; RpcError is kept for calls that are themselves malformed.
OrderedJson tool_failure(std::string message) {
  return {{"content", text_content(std::move(message))}, {"isError", true}};
}

OrderedJson call_tool(const explore::Databases& db, const Json& params) {
  auto name_it = params.find("name");
  if (name_it == params.end() || !name_it->is_string())
    throw RpcError{INVALID_PARAMS, "Не указано имя инструмента"};
  const std::string name = name_it->get<std::string>();
  // The client's name is echoed in the message, and JSON text must be valid UTF-8, so bad bytes
  // are replaced first.
  if (!explore::find_tool(name, explore::mcp_tools())) throw RpcError{INVALID_PARAMS, "Неизвестный инструмент: " + text::replace_invalid_utf8(name)};
  // Absent and null arguments both count as an empty object, so a tool can be called without them.
  Json arguments = Json::object();
  if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
    if (!it->is_object()) throw RpcError{INVALID_PARAMS, "Аргументы инструмента должны быть объектом"};
    arguments = *it;
  }
  OrderedJson result;
  try {
    result = explore::run_tool(db, name, arguments, explore::mcp_tools());
  } catch (const UserError& e) {
    return tool_failure(e.what());
  } catch (const std::exception& e) {
    return tool_failure(std::string("Ошибка: ") + e.what());
  }
  // The tools answer "not found" and "no metadata" as {"error": message}.
  if (result.is_object() && result.contains("error") && result["error"].is_string())
    return tool_failure(result["error"].get<std::string>());
  // structuredContent has to be an object, so any other result is wrapped: [1, 2] becomes
  // {"result": [1, 2]}. The text part below still carries the unwrapped form, which is why
  // `result` is copied rather than moved.
  OrderedJson structured = result.is_object() ? result : OrderedJson{{"result", result}};
  return {{"content", text_content(json::dump(result))}, {"structuredContent", std::move(structured)}};
}

// The answer to one message of a line, or nothing for a notification.
std::optional<OrderedJson> handle_message(const explore::Databases& db, const Json& msg) {
  if (!msg.is_object()) return error_answer(nullptr, {INVALID_REQUEST, "Сообщение должно быть объектом JSON-RPC"});
  Json id = nullptr;
  // Presence of the key, not its value, separates a request from a notification: "id": null is a
  // request with a bad id and gets an error, as does 1.5.
  const bool has_id = msg.contains("id");
  if (has_id) {
    const Json& given = msg["id"];
    if (!given.is_string() && !given.is_number_integer())
      return error_answer(nullptr, {INVALID_REQUEST, "Идентификатор запроса должен быть строкой или целым числом"});
    id = given;
  }
  auto method_it = msg.find("method");
  if (method_it == msg.end()) {
    // A response of the client: the server sends no requests, so nothing waits for it.
    if (has_id && (msg.contains("result") || msg.contains("error"))) return std::nullopt;
    return error_answer(id, {INVALID_REQUEST, "В запросе нет метода"});
  }
  auto version = msg.find("jsonrpc");
  if (version == msg.end() || *version != "2.0")
    return error_answer(id, {INVALID_REQUEST, "Поддерживается только JSON-RPC 2.0"});
  if (!method_it->is_string()) return error_answer(id, {INVALID_REQUEST, "Метод должен быть строкой"});
  // `params` points either at this static object or into `msg`, which the caller holds, so nothing
  // is copied and both outlive the call.
  static const Json NO_PARAMS = Json::object();
  const Json* params = &NO_PARAMS;
  if (auto p = msg.find("params"); p != msg.end() && !p->is_null()) {
    if (!p->is_object()) {
      if (!has_id) return std::nullopt;
      // Positional parameters, such as [1], are legal JSON-RPC but unsupported by these methods,
      // hence INVALID_PARAMS; a bare 5 is not a legal request at all.
      return error_answer(id, {p->is_array() ? INVALID_PARAMS : INVALID_REQUEST, "Параметры должны быть объектом"});
    }
    params = &*p;
  }
  const std::string method = method_it->get<std::string>();
  // Returning before the dispatch means a notification is not carried out either, even one that
  // names tools/call.
  if (!has_id) return std::nullopt;  // notifications/initialized, notifications/cancelled, ...

  try {
    if (method == "initialize") return result_answer(id, initialize(*params));
    if (method == "ping") return result_answer(id, OrderedJson::object());
    if (method == "tools/list") return result_answer(id, {{"tools", tools_list()}});
    if (method == "tools/call") return result_answer(id, call_tool(db, *params));
    throw RpcError{METHOD_NOT_FOUND, "Метод не найден: " + text::replace_invalid_utf8(method)};
  } catch (const RpcError& e) {
    return error_answer(id, e);
  }
}

}  // namespace

// Builds each tool's JSON Schema from the same explore::mcp_tools() table that call_tool searches,
// so the listed tools are the ones that can be called.
json::OrderedJson tools_list() {
  OrderedJson out = OrderedJson::array();
  for (const auto& tool : explore::mcp_tools()) {
    OrderedJson properties = OrderedJson::object();
    OrderedJson required = OrderedJson::array();
    for (const auto& p : tool.params) {
      OrderedJson value = {{"type", p.type}};
      // Bounds and default appear in the schema only where the parameter has them.
      if (p.minimum) value["minimum"] = *p.minimum;
      if (p.maximum) value["maximum"] = *p.maximum;
      if (p.fallback) value["default"] = *p.fallback;
      properties[std::string(p.name)] = std::move(value);
      if (p.required) required.push_back(p.name);
    }
    OrderedJson schema = {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
    schema["additionalProperties"] = false;
    // The annotations are the same for the whole table, so a tool that changes anything could not
    // be added to it without making them per tool.
    out.push_back({{"name", tool.name},
                   {"description", tool.description},
                   {"inputSchema", std::move(schema)},
                   {"annotations", {{"readOnlyHint", true}, {"openWorldHint", false}}}});
  }
  return out;
}

// Takes a line without its line feed and returns the answer, also without one, or nothing when
// there is nothing to write.
std::optional<std::string> handle_line(const explore::Databases& db, std::string_view line) {
  // A client that ends lines with CRLF leaves the "\r" behind, since std::getline removes only the
  // "\n".
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (text::strip(line).empty()) return std::nullopt;
  Json msg;
  try {
    msg = json::parse_limited(line);
  } catch (const Json::parse_error&) {
    return json::dump(error_answer(nullptr, {PARSE_ERROR, "Строка не является корректным JSON"}));
  }
  try {
    if (!msg.is_array()) {
      auto answer = handle_message(db, msg);
      return answer ? std::optional(json::dump(*answer)) : std::nullopt;
    }
    if (msg.empty()) return json::dump(error_answer(nullptr, {INVALID_REQUEST, "Пустой пакет запросов"}));
    // A batch is answered in the order of its messages, and a bad member does not stop the others:
    // a ping, a notification and a bare 7 give two answers, the ping's and an error with a null
    // id. If only notifications came, nothing is written rather than an empty array.
    OrderedJson answers = OrderedJson::array();
    for (const auto& m : msg)
      if (auto a = handle_message(db, m)) answers.push_back(std::move(*a));
    return answers.empty() ? std::nullopt : std::optional(json::dump(answers));
  } catch (const std::exception& e) {
    // Nothing above should throw; should it, the client still gets an answer.
    return json::dump(error_answer(nullptr, {-32603, std::string("Внутренняя ошибка: ") + e.what()}));
  }
}

// Runs until the input ends or the output fails, and returns 0 either way. `out` carries protocol
// lines alone; messages for people go to `err`.
int serve(const std::filesystem::path& data_dir, std::istream& in, std::ostream& out, std::ostream& err,
          const std::filesystem::path& source_dir) {
  explore::Databases paths = explore::databases_in(data_dir);
  paths.source = source_dir;
  // The generations of the files, kept across calls (the search's names
  // with them).
  explore::DatabaseFiles files(paths);
  err << "Korvalis MCP " << CONSOLE_VERSION << ": данные " << files::path_text(data_dir) << std::endl;
  // With an error code, exists() reports a failed check as false instead of throwing. A missing
  // index is only announced; the loop starts all the same.
  std::error_code ec;
  if (!std::filesystem::exists(paths.index, ec))
    err << "Нет индекса: " << files::path_text(paths.index)
        << ". Постройте его командой korvalis index; инструменты заработают со следующего вызова." << std::endl;
  std::string line;
  while (std::getline(in, line)) {
    if (auto answer = handle_line(files.request(), line)) {
      // The line feed ends the message, so the dumped JSON must stay on one line.
      out << *answer << '\n';
      // The client may wait for this answer before it sends more; left in the buffer, it would
      // stall both sides.
      out.flush();
      if (!out) break;
    }
    files.close_idle();  // a client waits between calls: the files stay unmapped (and free to swap) meanwhile
  }
  return 0;
}

}  // namespace korvalis::mcp

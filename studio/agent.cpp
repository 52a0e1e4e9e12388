/*
 * Answers a question by alternating model requests with tool runs. Each step of agent_stream sends
 * the whole message history with the tool table; a reply without tool calls ends the conversation,
 * otherwise the reply and its tool results join the history for the next request. Modules opened
 * on the way are added to the same source list that prepare_ask started, which is emitted at the
 * end.
 */
#include "studio/agent.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/text.h"
#include "explore/tools.h"
#include "studio/queries.h"

namespace korvalis::studio {

using json::Json;
using json::OrderedJson;

namespace {

// Gives a shared null for a missing key or a non-object, so lookups can be nested without checks
// between them. The result may refer into `obj`, which must outlive it.
const OrderedJson& member(const OrderedJson& obj, const char* key) {
  static const OrderedJson NONE;
  if (!obj.is_object()) return NONE;
  auto it = obj.find(key);
  return it == obj.end() ? NONE : *it;
}

bool has_source(const OrderedJson& sources, int64_t id) {
  return std::any_of(sources.begin(), sources.end(), [&](const OrderedJson& s) {
    const auto& v = member(s, "id");
    return v.is_number_integer() && v.get<int64_t>() == id;
  });
}

// Runs one tool call and gives the text of its tool message; a failure of
// the tool becomes {"error": message} for the model to see.
std::string tool_content(const StudioSettings& settings, const std::string& name, const Json& arguments,
                         OrderedJson& sources) {
  OrderedJson result;
  try {
    result = explore::run_tool({settings.index_db(), settings.deps_db(), settings.meta_db()}, name, arguments);
  } catch (const std::exception& e) {
    // An exception's text may hold bytes that are not valid UTF-8, which JSON text cannot carry.
    return json::dump(OrderedJson{{"error", text::replace_invalid_utf8(e.what())}});
  }
  // A module the model read is one of the answer's sources.
  if (name == "read_module" && result.is_object() && member(result, "path").is_string()) {
    const auto found = resolve_path(Databases{settings.index_db(), settings.deps_db()},
                                    member(result, "path").get<std::string>());
    if (found) {
      const auto& id = member(*found, "id");
      // Keeps a module that was read twice, or was already among the prepared sources, from being
      // listed again.
      if (id.is_number_integer() && !has_source(sources, id.get<int64_t>()))
        sources.push_back(OrderedJson{
            {"id", id}, {"path", member(*found, "path")}, {"reason", "Открыто ИИ через инструмент"}});
    }
  }
  // Limits what one call adds to the history, which is sent again on every later step: 5 calls can
  // add some 110000 characters per step.
  return text::cut(json::dump(result), TOOL_RESULT_CHARS);
}

}  // namespace

const json::OrderedJson& agent_tools() {
  // Built once on the first call; the returned reference stays valid for later requests.
  static const OrderedJson TOOLS = [] {
    OrderedJson tools = OrderedJson::array();
    for (const auto& t : explore::AGENT_TOOLS) {
      // Explicit empty containers, so a tool without parameters is sent with {} and [] instead of
      // null.
      OrderedJson properties = OrderedJson::object();
      OrderedJson required = OrderedJson::array();
      for (const auto& p : t.params) {
        properties[std::string(p.name)] = {{"type", p.type}};
        if (p.required) required.push_back(p.name);
      }
      tools.push_back({{"type", "function"},
                       {"function",
                        {{"name", t.name},
                         {"description", t.description},
                         {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required}}}}}});
    }
    return tools;
  }();
  return TOOLS;
}

int agent_steps(const Json& branding) {
  auto it = branding.find("agent_max_steps");
  if (it == branding.end() || it->is_null()) return DEFAULT_AGENT_STEPS;
  int64_t n = 0;
  // Tested before is_number_integer, which is also true for unsigned values. The comparison is
  // made before the cast, so a number too large for int64_t gives 8 and does not turn negative.
  if (it->is_number_unsigned()) {
    n = it->get<uint64_t>() > MAX_AGENT_STEPS ? MAX_AGENT_STEPS : static_cast<int64_t>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    n = it->get<int64_t>();
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    if (std::isnan(d)) throw UserError("Некорректное значение agent_max_steps в branding.json");
    // Casting a double outside the range of int64_t is undefined, so both ends are settled first:
    // 3.9 gives 3, -1e300 gives 1 and infinity gives 8.
    n = d >= MAX_AGENT_STEPS ? MAX_AGENT_STEPS : d <= 1 ? 1 : static_cast<int64_t>(std::trunc(d));
  } else if (it->is_string()) {
    n = to_integer(it->get<std::string>());
  } else {
    throw UserError("Некорректное значение agent_max_steps в branding.json");
  }
  // Brings integers and texts into range as well: 0 becomes 1 and 20 becomes 8, so the agent loop
  // runs at least once.
  return static_cast<int>(std::clamp<int64_t>(n, 1, MAX_AGENT_STEPS));
}

Json tool_arguments(const OrderedJson& call) {
  const OrderedJson& args = member(member(call, "function"), "arguments");
  Json out;
  if (args.is_string()) {
    try {
      out = json::parse_limited(args.get<std::string>());
    } catch (const Json::parse_error&) {
      return Json::object();
    }
  } else if (args.is_object()) {
    // Json and OrderedJson are separate types; the object is converted by way of its text.
    out = Json::parse(json::dump(args));
  }
  // A text such as "[1,2]" parses but is no object, so it gives {} too.
  return out.is_object() ? out : Json::object();
}

void agent_stream(const StudioSettings& settings, const AskInput& in, const Emit& emit) {
  PreparedAsk prepared = prepare_ask(settings, in, false);
  OrderedJson sources = std::move(prepared.sources);
  const int steps = agent_steps(branding(settings));
  OrderedJson messages = prepared.request["messages"];
  // Relies on prepare_ask putting a message with text content first; get throws on any other type.
  messages[0]["content"] = messages[0]["content"].get<std::string>() + std::string(AGENT_SUFFIX);
  const OrderedJson model = prepared.request["model"];

  // Ends the event stream in a fixed order, with "done" last. A null `content` leaves out the
  // delta. Sources are read at the time of the call, so they include what the tools added.
  auto finish = [&](const OrderedJson* content) {
    if (content) emit(OrderedJson{{"type", "delta"}, {"text", text_form(*content)}});
    emit(OrderedJson{{"type", "sources"}, {"sources", sources}});
    emit(OrderedJson{{"type", "done"}});
  };

  for (int step = 1; step <= steps; ++step) {
    OrderedJson request;
    request["model"] = model;
    request["messages"] = messages;
    request["tools"] = agent_tools();
    request["stream"] = false;
    request["options"] = OrderedJson{{"temperature", 0.15}, {"num_predict", 1700}};
    OrderedJson reply = chat_reply(settings, request);

    const OrderedJson& calls = member(reply, "tool_calls");
    if (!calls.is_array() || calls.empty()) {
      const OrderedJson& content = member(reply, "content");
      const bool shown = !text_form(content).empty();
      finish(shown ? &content : nullptr);
      return;
    }
    // Copied, not moved: `calls` still refers into `reply` and is read below. The reply has to
    // stand before the tool messages that answer it.
    messages.push_back(reply);
    // Of 7 calls in one reply, only the first 5 are run.
    const size_t n = std::min(calls.size(), TOOL_CALLS_PER_STEP);
    for (size_t i = 0; i < n; ++i) {
      const OrderedJson& name_value = member(member(calls[i], "function"), "name");
      const std::string name = name_value.is_string() ? name_value.get<std::string>() : text_form(name_value);
      const Json arguments = tool_arguments(calls[i]);
      // Emitted before the tool runs, so the listener can show the call while it is in progress.
      emit(OrderedJson{{"type", "tool"}, {"name", name}, {"step", step}});
      messages.push_back(OrderedJson{
          {"role", "tool"}, {"tool_name", name}, {"content", tool_content(settings, name, arguments, sources)}});
    }
  }

  // Reached only when every allowed step ended in tool calls.
  messages.push_back(OrderedJson{{"role", "user"}, {"content", std::string(LIMIT_NOTICE)}});
  OrderedJson request;
  request["model"] = model;
  request["messages"] = messages;
  request["stream"] = false;
  request["options"] = OrderedJson{{"temperature", 0.2}, {"num_predict", 2200}};
  const OrderedJson reply = chat_reply(settings, request);
  // Missing content becomes an empty text, so this path emits a delta even then, unlike the early
  // end inside the loop.
  const OrderedJson content = member(reply, "content").is_null() ? OrderedJson("") : member(reply, "content");
  finish(&content);
}

}  // namespace korvalis::studio

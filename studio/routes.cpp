// The studio's route table and its handlers (studio/routes.h).
#include "studio/routes.h"

#include <cassert>
#include <functional>
#include <map>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/errors.h"
#include "base/text.h"
#include "explore/extensions.h"
#include "explore/hierarchy.h"
#include "explore/history.h"
#include "explore/navigation.h"
#include "explore/usage.h"
#include "explore/outline.h"
#include "explore/problems.h"
#include "history/history.h"
#include "metadata/card.h"
#include "studio/access.h"
#include "studio/address.h"
#include "studio/ask.h"
#include "studio/ask_stream.h"
#include "studio/drafts.h"
#include "studio/extension_job.h"
#include "studio/queries.h"
#include "studio/resources.h"
#include "web/page.h"

namespace korvalis::studio {

namespace http = boost::beast::http;
using json::Json;
using json::OrderedJson;

namespace {

constexpr const char* PAGE_POLICY =
    "default-src 'self' 'unsafe-inline'; connect-src 'self'; object-src 'none'";
constexpr const char* NOT_FOUND = "Адрес не найден";

// A JSON value as text for the draft's members: null is empty.
std::string member_text(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : json::dump(*it);
}

// A request as its route sees it: the query's parameters of a GET, the body
// object of a POST, and the headers that choose a fixed answer's variant.
struct Input {
  std::map<std::string, std::string> params;
  Json body;
  std::string accept_encoding, if_none_match;

  std::string param(const char* name, const char* fallback = "") const {
    auto it = params.find(name);
    return it == params.end() ? std::string(fallback) : it->second;
  }
};

// Runs `events` on an event stream of the connection. A client that goes
// away ends it with `gone_line` on the console and no further word; any
// other failure is its last event {"type": "error", "error": ...}.
void run_stream(Connection& c, const char* gone_line, const std::function<void(EventStream&)>& events) {
  EventStream stream(c.socket, c.stall);
  try {
    events(stream);
  } catch (const ClientGone&) {
    console_line(gone_line);
  } catch (const std::exception& e) {
    try {
      stream.send(OrderedJson{{"type", "error"}, {"error", text::replace_invalid_utf8(ai_error(e))}});
    } catch (const std::exception&) {
      // The client has gone as well.
    }
  }
}

// POST /api/ask_stream. The question is prepared before the stream opens,
// so its refusals are ordinary JSON answers (thrown to the caller). The head
// goes out with the first event.
void ask_stream(const Handler& h, const Input& in, Connection& c) {
  const AskInput question = ask_input(in.body);
  const PreparedAsk prepared = prepare_ask(h.settings, question, true);
  run_stream(c, "Генерация остановлена пользователем", [&](EventStream& stream) {
    log_answer(c, 200);
    run_ask_stream(h.settings, question, prepared, [&](const OrderedJson& event) { stream.send(event); });
  });
}

// POST /api/extension_stream: the job is checked before anything is
// answered, so a refusal is a plain JSON answer (thrown to the caller); the
// head goes out at once, and every outcome after it is an event.
void extension_stream_answer(const Handler& h, const Input& in, Connection& c) {
  const ExtensionJob job = prepare_extension(h.settings, in.body);
  run_stream(c, "Доработка остановлена пользователем", [&](EventStream& stream) {
    stream.open();
    log_answer(c, 200);
    extension_stream(h.settings, job, [&](const OrderedJson& event) { stream.send(event); });
  });
}

Response json_ok(const OrderedJson& body) { return json_answer(http::status::ok, body); }

// 404 {"error": missing}.
Response not_found(const char* missing) { return error_answer(http::status::not_found, missing); }

// What a handler looked up, or 404 naming what is missing when there is
// nothing.
//   module(id 7), found    ->  200 {"id": 7, ...}
//   module(id 999), none   ->  404 {"error": "Модуль не найден"}
Response found_or_404(const std::optional<OrderedJson>& found, const char* missing) {
  return found ? json_ok(*found) : not_found(missing);
}

// The installation's history: the user's work tree around the export, or
// data/history.git.
history::Location history_at(const Handler& h) { return history::locate(h.settings.data_dir, h.settings.source_dir); }

Response icon_answer(const Input& in) {
  return resource_answer(icon_resource(), in.accept_encoding, in.if_none_match);
}

// GET /api/meta: the object's card from the metadata, which may not be
// built yet.
Response meta_answer(const Handler& h, const Input& in) {
  std::error_code ec;
  if (!fs::is_regular_file(h.settings.meta_db(), ec)) return not_found("Метаданные не построены");
  auto card = metadata::object_card(*explore::connect(h.databases, explore::DbFile::metadata), in.param("category"),
                                    in.param("name"));
  // The installed extensions that adopt the object, when there are any.
  if (card) {
    OrderedJson adopting = explore::adopting_extensions(h.databases, in.param("category"), in.param("name"));
    if (!adopting.empty()) (*card)["extensions"] = std::move(adopting);
  }
  return found_or_404(card, "Объект не найден в метаданных");
}

// POST /api/draft: the answer saved as a draft, its path answered.
Response draft_answer(const Handler& h, const Input& in) {
  auto sources = in.body.find("sources");
  const std::string saved = save_draft(h.settings.drafts_dir(), member_text(in.body, "title"),
                                       member_text(in.body, "question"), member_text(in.body, "answer"),
                                       sources == in.body.end() ? Json::array() : *sources);
  return json_ok(OrderedJson{{"path", saved}});
}

// A route answers at once, or runs a stream on the connection and answers
// through it.
using Answering = Response (*)(const Handler&, const Input&);
using Streaming = void (*)(const Handler&, const Input&, Connection&);

struct Route {
  http::verb method;
  std::string_view path;  // the whole path, the query left aside
  std::variant<Answering, Streaming> run;
};

constexpr http::verb GET = http::verb::get;
constexpr http::verb POST = http::verb::post;

// Every address of the studio. Any other pair of method and path, a path
// with the other method among them, is 404 "Адрес не найден".
const Route ROUTES[] = {
    {GET, "/",
     [](const Handler&, const Input& in) {
       Response r = resource_answer(page_resource(), in.accept_encoding, in.if_none_match);
       if (r.result() == http::status::ok) r.set("Content-Security-Policy", PAGE_POLICY);
       return r;
     }},
    // The tab's icon; a browser asks /favicon.ico by itself, so both names
    // answer the same picture.
    {GET, "/favicon.svg", [](const Handler&, const Input& in) { return icon_answer(in); }},
    {GET, "/favicon.ico", [](const Handler&, const Input& in) { return icon_answer(in); }},
    {GET, "/api/status", [](const Handler& h, const Input&) { return json_ok(stats(h.databases)); }},
    {GET, "/api/categories", [](const Handler& h, const Input&) { return json_ok(categories(h.databases)); }},
    {GET, "/api/tree",
     [](const Handler& h, const Input& in) {
       return json_ok(tree_objects(h.databases, in.param("category"), in.param("q"), in.param("offset", "0"), TREE_PAGE));
     }},
    {GET, "/api/configuration",
     [](const Handler& h, const Input&) { return json_ok(configuration_categories(h.databases)); }},
    {GET, "/api/configuration_tree",
     [](const Handler& h, const Input& in) {
       return json_ok(configuration_objects(h.databases, in.param("category"), in.param("q"), in.param("offset", "0"),
                                            TREE_PAGE));
     }},
    {GET, "/api/subsystems", [](const Handler& h, const Input&) { return json_ok(subsystems(h.databases)); }},
    {GET, "/api/object",
     [](const Handler& h, const Input& in) {
       return json_ok(object_modules(h.databases, in.param("category"), in.param("name")));
     }},
    {GET, "/api/modules", [](const Handler& h, const Input&) { return json_ok(module_list(h.databases)); }},
    {GET, "/api/search",
     [](const Handler& h, const Input& in) {
       const SearchTurn turn(h.shared.searches);
       return json_text_answer(search_page(h.databases, in.param("q"), in.param("offset", "0"), in.param("word"),
                                           in.param("case"), 60, in.param("scope")));
     }},
    {GET, "/api/search_lines",
     [](const Handler& h, const Input& in) {
       return found_or_404(module_lines(h.databases, in.param("id"), in.param("q"), in.param("word"), in.param("case")),
                           "Модуль не найден");
     }},
    {GET, "/api/module",
     [](const Handler& h, const Input& in) {
       // "whole=1": the whole text in the one answer, for the page's viewer.
       auto found = module(h.databases, in.param("id"),
                           in.param("whole") == "1" ? WHOLE_TEXT : static_cast<int64_t>(MAX_SOURCE_OUTPUT));
       return found ? json_text_answer(std::move(*found)) : not_found("Модуль не найден");
     }},
    {GET, "/api/lines_around",
     [](const Handler& h, const Input& in) {
       return found_or_404(lines_around(h.databases, in.param("id"), in.param("line")), "Модуль не найден");
     }},
    {GET, "/api/module_text",
     [](const Handler& h, const Input& in) {
       return found_or_404(module_text(h.databases, in.param("id"), in.param("from", "0"), MODULE_TEXT_PIECE),
                           "Модуль не найден");
     }},
    {GET, "/api/resolve",
     [](const Handler& h, const Input& in) {
       return found_or_404(resolve_path(h.databases, in.param("path")), "Модуль не найден в индексе");
     }},
    {GET, "/api/deps",
     [](const Handler& h, const Input& in) {
       return json_ok(dependencies_page(h.databases, in.param("q"), in.param("offset", "0")));
     }},
    {GET, "/api/deps_total",
     [](const Handler& h, const Input& in) { return json_ok(dependency_totals(h.databases, in.param("q"))); }},
    {GET, "/api/mentions", [](const Handler& h, const Input& in) { return json_ok(mentions(h.databases, in.param("path"))); }},
    {GET, "/api/query_mentions",
     [](const Handler& h, const Input& in) { return json_ok(query_mentions(h.databases, in.param("path"))); }},
    {GET, "/api/definition",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::definition_or_object(h.databases, to_integer(in.param("module_id")),
                                                    to_integer(in.param("line")), to_integer(in.param("col"))));
     }},
    {GET, "/api/usages",
     [](const Handler& h, const Input& in) {
       return found_or_404(explore::usages(h.databases, to_integer(in.param("module_id")), to_integer(in.param("line")),
                                           to_integer(in.param("offset", "0")),
                                           to_integer(in.param("limit", std::to_string(explore::USAGES_PAGE).c_str()))),
                           "Метод не найден");
     }},
    {GET, "/api/usage_of_object",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::object_usages(h.databases, in.param("category"), in.param("name"), in.param("source"),
                                             to_integer(in.param("offset", "0"))));
     }},
    {GET, "/api/usage_of_attribute",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::attribute_usages(h.databases, in.param("category"), in.param("name"),
                                                in.param("attribute"), to_integer(in.param("offset", "0"))));
     }},
    {GET, "/api/query_at",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::query_at(h.databases, to_integer(in.param("module_id")), to_integer(in.param("line")),
                                        to_integer(in.param("col"))));
     }},
    {GET, "/api/hover",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::hover(h.databases, to_integer(in.param("module_id")), to_integer(in.param("line")),
                                     to_integer(in.param("col"))));
     }},
    {GET, "/api/outline",
     [](const Handler& h, const Input& in) {
       return found_or_404(explore::outline(h.databases, to_integer(in.param("module_id"))), "Модуль не найден");
     }},
    {GET, "/api/callees",
     [](const Handler& h, const Input& in) {
       return found_or_404(explore::callees(h.databases, to_integer(in.param("module_id")), to_integer(in.param("line"))),
                           "Метод не найден");
     }},
    {GET, "/api/callers",
     [](const Handler& h, const Input& in) {
       return found_or_404(explore::callers(h.databases, to_integer(in.param("module_id")), to_integer(in.param("line"))),
                           "Метод не найден");
     }},
    {GET, "/api/extensions", [](const Handler& h, const Input&) { return json_ok(explore::extensions_list(h.databases)); }},
    {GET, "/api/interceptions",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::method_interceptions(h.databases, to_integer(in.param("module_id")),
                                                    to_integer(in.param("line"))));
     }},
    {GET, "/api/interception_view",
     [](const Handler& h, const Input& in) {
       return found_or_404(
           explore::wrapper_view(h.databases, to_integer(in.param("module_id")), to_integer(in.param("line"))),
           "Метод не найден");
     }},
    {GET, "/api/extension_findings",
     [](const Handler& h, const Input&) { return json_ok(explore::extension_findings(h.databases)); }},
    {GET, "/api/address", [](const Handler& h, const Input& in) { return json_ok(open_address(h.databases, in.param("q"))); }},
    {GET, "/api/problems",
     [](const Handler& h, const Input& in) {
       return found_or_404(explore::module_problems(h.databases, to_integer(in.param("module_id"))),
                           "Модуль не найден");
     }},
    {GET, "/api/problems_summary",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::problems_summary(
           h.databases, to_integer(in.param("offset", "0")),
           to_integer(in.param("limit", std::to_string(explore::PROBLEM_MODULES_PAGE).c_str()))));
     }},
    {GET, "/api/meta", meta_answer},
    {GET, "/api/history",
     [](const Handler& h, const Input& in) {
       return json_ok(history::versions(history_at(h), to_integer(in.param("offset", "0")), HISTORY_PAGE));
     }},
    {GET, "/api/changes",
     [](const Handler& h, const Input& in) {
       return json_ok(history::changes(history_at(h), in.param("from"), in.param("to")));
     }},
    {GET, "/api/diff",
     [](const Handler& h, const Input& in) {
       return json_ok(history::diff(history_at(h), in.param("path"), in.param("from"), in.param("to")));
     }},
    {GET, "/api/file_history",
     [](const Handler& h, const Input& in) { return json_ok(history::file_history(history_at(h), in.param("path"))); }},
    {GET, "/api/method_history",
     [](const Handler& h, const Input& in) {
       return json_ok(explore::module_method_history(h.databases, history_at(h), to_integer(in.param("module_id")),
                                                     to_integer(in.param("line"))));
     }},
    {GET, "/api/models",
     [](const Handler& h, const Input&) { return json_ok(OrderedJson{{"models", public_models(h.settings)}}); }},
    {GET, "/api/branding",
     [](const Handler& h, const Input&) { return json_ok(OrderedJson{{"service_name", service_name(h.settings)}}); }},
    {GET, "/api/features", [](const Handler& h, const Input&) { return json_ok(studio_features(h.settings)); }},
    {POST, "/api/ask", [](const Handler& h, const Input& in) { return json_ok(ask(h.settings, ask_input(in.body))); }},
    {POST, "/api/ask_stream", ask_stream},
    {POST, "/api/draft", draft_answer},
    {POST, "/api/extension_stream", extension_stream_answer},
    {POST, "/api/extension_save",
     [](const Handler& h, const Input& in) { return json_ok(OrderedJson{{"path", save_extension(h.settings, in.body)}}); }},
};

// HEAD is answered by the GET route of the path (its head alone is sent).
const Route* find_route(http::verb method, std::string_view path) {
  if (method == http::verb::head) method = GET;
  for (const Route& r : ROUTES)
    if (r.method == method && r.path == path) return &r;
  return nullptr;
}

// Every value of a list header, joined as one list.
std::string list_header(const Request& req, http::field name) {
  std::string out;
  for (auto [it, end] = req.equal_range(name); it != end; ++it) {
    if (!out.empty()) out += ", ";
    out.append(it->value().data(), it->value().size());
  }
  return out;
}

std::string_view target_of(const Request& req) { return {req.target().data(), req.target().size()}; }
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The query's parameters of a GET or HEAD, the body object of a POST.
Input input_of(const Request& req) {
  Input in;
  if (req.method() != POST) {
    in.accept_encoding = list_header(req, http::field::accept_encoding);
    in.if_none_match = list_header(req, http::field::if_none_match);
    const std::string_view target = target_of(req);
    const size_t q = target.find('?');
    in.params = query_params(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  } else {
    in.body = post_body(req.body());
  }
  return in;
}

}  // namespace

std::optional<Response> admit(const Request& req, Shared& shared, const std::string& client,
                              std::chrono::milliseconds& wait) {
  if (req.method() != GET && req.method() != http::verb::head && req.method() != POST)
    return answer(http::status::not_implemented, "Метод не поддерживается", "text/plain; charset=utf-8");
  if (auto refusal = access_refusal(req, shared.settings, shared.sign_ins, client, wait)) return refusal;
  if (!find_route(req.method(), path_of(target_of(req)))) return not_found(NOT_FOUND);
  return std::nullopt;
}

std::optional<Response> handle_request(Shared& shared, Connection& c) {
  const Request& req = c.parser.get();
  const Route* route = find_route(req.method(), path_of(target_of(req)));
  assert(route);
  const Handler handler{shared.settings, shared};
  try {
    const Input in = input_of(req);
    if (const auto* respond = std::get_if<Answering>(&route->run)) return (*respond)(handler, in);
    std::get<Streaming>(route->run)(handler, in, c);
    return std::nullopt;
  } catch (const std::exception& e) {
    const auto status = status_of(e);
    if (!status) throw;
    return error_answer(static_cast<http::status>(status->status), status->message);
  }
}

std::optional<ErrorStatus> status_of(const std::exception& e) {
  if (dynamic_cast<const NotFound*>(&e)) return ErrorStatus{404, e.what()};
  if (dynamic_cast<const UserError*>(&e) || dynamic_cast<const DbError*>(&e) || dynamic_cast<const Json::exception*>(&e))
    return ErrorStatus{400, e.what()};
  if (dynamic_cast<const HttpStatusError*>(&e) || dynamic_cast<const NetworkError*>(&e))
    return ErrorStatus{400, ai_error(e)};
  return std::nullopt;
}

}  // namespace korvalis::studio

#pragma once
// The studio's route table: every address it answers, by method and path,
// and how a request that passed the checks on its head reaches its handler.
//
//   GET /api/module?id=7 HTTP/1.1   ->  route (GET, "/api/module"), params {id: 7}
//   POST /api/draft HTTP/1.1        ->  route (POST, "/api/draft"), body {...}
//   GET /api/nothing                ->  404 {"error": "Адрес не найден"}
//   HEAD /api/status HTTP/1.1       ->  route (GET, "/api/status"), the head alone sent
//
// A handler answers at once, or runs an event stream on the connection and
// answers through it (the ask and the extension job). A thing a handler
// looks up and does not find is 404 {"error": what is missing}.

#include <exception>
#include <optional>
#include <string>

#include "studio/http_io.h"
#include "studio/server_state.h"

namespace korvalis::studio {

// How a failure meant for the user is answered when no answer has begun:
//
//   kind                                   status   message
//   NotFound                               404      e.what()
//   UserError, DbError, Json::exception    400      e.what()
//   HttpStatusError, NetworkError          400      ai_error(e)
//
//   UserError "Некорректный раздел"   ->  400 {"error": "Некорректный раздел"}
//   NetworkError "connection refused" ->  400 {"error": "ИИ-сервер недоступен: connection refused"}
//
// Nothing for any other exception, ClientGone among them: it is not meant
// for the user and goes on up.
struct ErrorStatus {
  unsigned status;
  std::string message;
};
std::optional<ErrorStatus> status_of(const std::exception& e);

// The checks on a head, in this order, before any body is read: the method
// (GET, HEAD or POST, else 501 "Метод не поддерживается"), the access checks of
// studio/access.h, the route (404 "Адрес не найден"). Nothing when the
// request may go on to its handler.
std::optional<Response> admit(const Request& req, Shared& shared, const std::string& client,
                              std::chrono::milliseconds& wait);

// Answers a request that admit let through, by its route; nothing when a
// stream has answered it. A failure meant for the user is answered as
// status_of maps it; any other goes on up.
std::optional<Response> handle_request(Shared& shared, Connection& c);

}  // namespace korvalis::studio

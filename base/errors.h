#pragma once
// The kinds of failure that the boundaries (command line, studio) tell apart.
// Each carries the exact Russian message meant for the user.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvalis {

// A refused value or a failed action: the message is shown as it stands.
struct UserError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Something the user asked for does not exist (a module, an object, a file).
struct NotFound : UserError {
  using UserError::UserError;
};

// An HTTP server answered with an error status (4xx or 5xx).
struct HttpStatusError : std::runtime_error {
  HttpStatusError(int status_code, std::string body_text)
      : std::runtime_error("HTTP " + std::to_string(status_code)),
        status(status_code),
        body(std::move(body_text)) {}
  int status;
  std::string body;
};

// An HTTP server could not be reached or the exchange broke off (refused,
// reset, name not resolved, a wait limit passed); the message is the cause.
struct NetworkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An answer longer than its caller allows: the whole body, or one line of a
// streamed body. The exchange was cut off there, so it counts as a broken
// exchange; `limit` is the cap in bytes that was passed.
struct AnswerTooLarge : NetworkError {
  enum class Part { answer, line };
  AnswerTooLarge(Part what, size_t limit_bytes)
      : NetworkError(std::string(what == Part::line ? "строка ответа" : "ответ") + " больше " +
                     std::to_string(limit_bytes / (1024 * 1024)) + " МБ"),
        part(what),
        limit(limit_bytes) {}
  Part part;
  size_t limit;
};

// The client of a stream went away; the job ends without another word.
struct ClientGone : std::runtime_error {
  explicit ClientGone(const std::string& why = "client gone") : std::runtime_error(why) {}
};

// A failure of the SQLite library; the message is SQLite's own.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The system's own words for an error, as UTF-8 text without a final
// period, for a message meant for the user:
//   Linux    the C library's text ("No such file or directory")
//   Windows  the system's message in the user's language, read as UTF-16
//            (FormatMessageW) for the system's codes, so that a Russian
//            Windows gives "Отказано в доступе" where the narrow texts of
//            the C++ library and of Boost come in the ANSI code page;
//            the C library's codes (std::generic_category) have no such
//            text there and get the Russian one of this table.
// Every text of a system error that reaches the user goes through here.
std::string error_text(const std::error_code& ec);
// The same for a C library code (errno).
std::string errno_text(int err);
// What a failure of a file operation (std::filesystem_error) says to the user:
//   "Не удалось переименовать C:\inst\src в C:\inst\src.old: Отказано в доступе"
// and any other std::system_error: its code's error_text.
std::string system_failure_text(const std::exception& e);

}  // namespace korvalis

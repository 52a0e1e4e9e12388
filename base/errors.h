#pragma once
// The kinds of failure that the boundaries (command line, studio) tell apart.
// Each carries the exact Russian message meant for the user.

#include <stdexcept>
#include <string>

namespace korvalis {

// A refused value or a failed action: the message is shown as it stands.
struct UserError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Something the user asked for does not exist (a module, an object, a file).
struct NotFound : UserError {
  using UserError::UserError;
};

// A failure of the SQLite library; the message is SQLite's own.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace korvalis

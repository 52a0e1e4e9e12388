#pragma once
// Console output of the maintenance commands.

#include <string_view>

namespace korvalis::console {

// One time-stamped line on standard output, flushed at once:
// "14:03:07 message" (local time, 24-hour clock).
void log(std::string_view message);

// Makes the console take UTF-8 (a no-op where it always does). On Windows
// it also puts the standard streams in binary mode: lines end with "\n" as
// everywhere else (the console starts a new line on it all the same), and
// output piped to another program arrives as written.
void use_utf8();

}  // namespace korvalis::console

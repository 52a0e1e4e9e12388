// The Windows command line of an argument vector (declared in process.h).
// Pure text work, so that it is built and tested on every system.

#include "base/process.h"

namespace korvalis::process {

namespace {

// One argument as the C runtime reads it back: backslashes count only
// before a double quote (2n+1 of them give n and a quote), so those are
// doubled, and so are the ones before the closing quote.
void append_quoted(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') line.append(backslashes * 2 + 1, '\\');
    else line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string quoted_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    append_quoted(line, arg);
  }
  return line;
}

}  // namespace korvalis::process

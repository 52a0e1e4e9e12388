#pragma once
// Command-line parsing shared by the user commands and the components:
// Russian help and usage texts over CLI11, and the rule that every usage
// error ends with exit code 2 (help ends with 0).

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis::cmdline {

// Russian labels, help flag and groups for `app`; call before adding options.
void russify(CLI::App& app);

// Parses args (in program order, without the program name). Returns the exit
// code when the call ends here: 0 after printing help to `out`, 2 after a
// usage error (usage and message on `err`). Returns nothing when parsing
// succeeded and the command should run.
std::optional<int> parse(CLI::App& app, std::vector<std::string> args, std::ostream& out,
                         std::ostream& err);

// Prints the usage and `message` to `err`; returns 2, the usage-error code.
int usage_error(const CLI::App& app, std::string_view message, std::ostream& err);

// Runs a command's work: 0 when it finishes; 1 after writing a failure to
// standard error (a UserError's message as it stands, anything else after
// "Ошибка: "), with standard output flushed first.
int run_reporting(const std::function<void()>& work);

// The Russian text of a parser error.
std::string error_text(const CLI::ParseError& e);

}  // namespace korvalis::cmdline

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
//
// The console's code pages belong to the shell that started the program
// as well (cmd.exe goes on in code page 65001 otherwise, and its own
// programs print in it): use_utf8 notes them and puts them back when the
// program ends, by returning from main, exit(), Ctrl+C, Ctrl+Break or the
// console's closing. A standard stream that is a console is written
// through WriteConsoleW, so the console shows UTF-16 whatever its code
// page; one that goes to a file or a pipe gets the UTF-8 bytes.
void use_utf8();

// Whether standard output is a terminal (a console on Windows) rather
// than a file or a pipe.
bool output_is_terminal();

// Puts back the console code pages that use_utf8 found; for a handler that
// ends the program itself (ExitProcess). Nothing where there is no console.
void restore_code_pages();

}  // namespace korvalis::console

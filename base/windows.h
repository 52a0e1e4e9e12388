#pragma once
// Windows only: the program's UTF-8 text and the system's UTF-16 side.
//
// Inside the program text is UTF-8 (std::string); the system's wide
// interfaces (CreateProcessW, GetEnvironmentVariableW, the command line)
// take and give UTF-16. These two conversions are the only crossing, so no
// text ever passes through the ANSI code page, which cannot hold Cyrillic
// on most installations:
//
//   wide("Справочники")  ->  L"Справочники"
//   utf8(L"D:\\Базы")    ->  "D:\\Базы"
//
// Notes on invalid input: a byte sequence that is not UTF-8 becomes U+FFFD
// in `wide`, an unpaired surrogate becomes U+FFFD in `utf8`; neither throws.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace korvalis::windows {

std::wstring wide(std::string_view utf8_text);
std::string utf8(std::wstring_view wide_text);

// The system's message for the error `code` (a GetLastError or WSA code) in
// the user's language, as UTF-8 without the final period and line end;
// "ошибка N" for a code the system has no text for. A message that names
// its subject as "%1" ("%1 не является приложением Win32") gets `subject`
// there, or loses the blank and "%1" when there is none.
std::string error_message(unsigned long code, std::string_view subject = {});

// The text of the calling thread's last system error (GetLastError).
std::string last_error_text(std::string_view subject = {});

}  // namespace korvalis::windows

#endif

/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into UTF-8 messages. Both
 * conversions ask the system twice, first for the length and then for the text itself. The error
 * functions build on them: the code goes to the system's message table, then to a small table of
 * socket texts, and last becomes a bare number.
 */
#include "base/windows.h"

#include <winsock2.h>
#include <windows.h>

#include <system_error>

namespace korvalis::windows {

std::wstring wide(std::string_view text) {
  // A length of zero makes MultiByteToWideChar fail, so empty text is answered here.
  if (text.empty()) return {};
  // The explicit length lets a view without a terminating zero be converted, and n then counts no
  // terminator.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The code is read before error_message runs, since the system calls made there may replace it.
std::string last_error_text(std::string_view subject) { return error_message(GetLastError(), subject); }

namespace {

// Texts for the Winsock codes that a system may have no message for (Wine
// has none for several): the words of Windows' own Russian messages.
struct SocketText {
  DWORD code;
  const char* text;
};
constexpr SocketText SOCKET_TEXTS[] = {
    {WSAEACCES, "Сделана попытка доступа к сокету методом, запрещённым правами доступа"},
    {WSAEADDRINUSE, "Обычно разрешается только одно использование адреса сокета (протокол/сетевой адрес/порт)"},
    {WSAEADDRNOTAVAIL, "Требуемый адрес для своего контекста неверен"},
    {WSAECONNREFUSED, "Подключение не установлено, т.к. конечный компьютер отверг запрос на подключение"},
    {WSAECONNRESET, "Удаленный хост принудительно разорвал существующее подключение"},
    {WSAETIMEDOUT, "Попытка установить соединение была безуспешной, т.к. от другого компьютера за требуемое время не получен нужный отклик"},
    {WSAHOST_NOT_FOUND, "Этот хост неизвестен"},
};

}  // namespace

std::string error_message(unsigned long code, std::string_view subject) {
  const DWORD err = code;
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, so it must go back through LocalFree. No arguments are
  // passed, hence inserts are ignored and "%1" stays in the text for the loop below.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, err, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (!text.empty()) {
    std::string out = utf8(text);
    for (size_t at = out.find("%1"); at != std::string::npos; at = out.find("%1", at)) {
      if (!subject.empty()) {
        out.replace(at, 2, subject);
        // Searching resumes behind the inserted subject, so a subject that itself contains "%1"
        // cannot loop for ever.
        at += subject.size();
      } else {
        // Without a subject the blank before goes too: "Файл %1 занят" becomes "Файл занят".
        const size_t from = at > 0 && out[at - 1] == ' ' ? at - 1 : at;
        out.erase(from, at + 2 - from);
        at = from;
      }
    }
    return out;
  }
  for (const SocketText& t : SOCKET_TEXTS)
    if (t.code == err) return t.text;
  return "ошибка " + std::to_string(err);
}

}  // namespace korvalis::windows

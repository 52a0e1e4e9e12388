#include "base/platform.h"

#include <cstdlib>
#include <ctime>

#include "base/errors.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#endif

namespace korvalis::platform {

std::filesystem::path executable_path() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf);
#else
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw UserError("Не удалось определить путь программы: " + ec.message());
  return exe;
#endif
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

std::string native_line_ends(std::string_view text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return std::string(text);
#endif
}

std::tm utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  return utc;
}

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

std::string format_time(const std::tm& time, const char* format) {
  char out[64];
  return std::string(out, std::strftime(out, sizeof out, format, &time));
}

std::string local_time_text(const char* format) { return format_time(local_now(), format); }

bool wait_readable(std::intptr_t socket_handle, int milliseconds) {
#ifdef _WIN32
  WSAPOLLFD p{static_cast<SOCKET>(socket_handle), POLLRDNORM, 0};
  return WSAPoll(&p, 1, milliseconds) > 0;
#else
  pollfd p{static_cast<int>(socket_handle), POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, milliseconds);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
#endif
}

}  // namespace korvalis::platform

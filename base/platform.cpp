#include "base/platform.h"

#include <cstdlib>

#include "base/errors.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#include <poll.h>
#endif

namespace korvalis::platform {

std::filesystem::path executable_dir() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf).parent_path();
#else
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw UserError("Не удалось определить папку программы: " + ec.message());
  return exe.parent_path();
#endif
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

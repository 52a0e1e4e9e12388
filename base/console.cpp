#include "base/console.h"

#include <ctime>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvalis::console {

void log(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::cout << stamp << ' ' << message << std::endl;
}

void use_utf8() {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
}

}  // namespace korvalis::console

#include "base/console.h"

#include "base/platform.h"

#include <ctime>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvalis::console {

void log(std::string_view message) {
  const std::tm local = platform::local_now();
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

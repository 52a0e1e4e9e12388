#include "base/console.h"

#include "base/platform.h"

#include <ctime>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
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
  // cmd.exe and PowerShell show the program's UTF-8 bytes as such, and
  // what is typed into the console arrives as UTF-8.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
#endif
}

}  // namespace korvalis::console

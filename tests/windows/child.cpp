// A child program for the process and swap tests of the Windows build; what
// it does is named by its first argument:
//   args A B ...         prints each further argument on a line of its own,
//                        then the current folder and KORVALIS_TEST_VALUE;
//                        writes "ошибка" to standard error; exits with 3
//   command-line         prints the command line Windows passed, unsplit
//   flood N              writes N bytes to standard output and to standard error
//   spawn-and-sleep      prints "начал", starts itself with "sleep" (a
//                        grandchild holding the same output), sleeps 30 s
//   sleep                sleeps 30 s
//   console              prints whether it has a console ("консоль есть" or
//                        "консоли нет")
//   hold-db FILE READY S opens the SQLite database FILE read-only as the
//                        studio does, reads from it, creates READY, keeps the
//                        connection S seconds
//   lock FILE READY S    holds try_lock_file(FILE), creates READY, waits S seconds
//   hold-file FILE READY S  opens FILE as an editor does (reading and writing
//                        shared, deleting not), creates READY, keeps it S seconds

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/sqlite.h"
#include "base/windows.h"

namespace fs = std::filesystem;
using namespace korvalis;

namespace {

void pause_seconds(const std::string& s) { std::this_thread::sleep_for(std::chrono::seconds(std::stoi(s))); }

void mark(const std::string& ready) { files::write_file(files::utf8_path(ready), ""); }

}  // namespace

int main(int argc, char** argv) {
  console::use_utf8();
  const std::vector<std::string> args = platform::arguments(argc, argv);
  const std::string what = args.empty() ? "" : args[0];
  if (what == "args") {
    for (size_t i = 1; i < args.size(); ++i) std::cout << args[i] << "\n";
    std::cout << files::path_text(fs::current_path()) << "\n";
    std::cout << platform::get_env("KORVALIS_TEST_VALUE").value_or("(нет)") << "\n";
    std::cerr << "ошибка";
    return 3;
  }
  if (what == "command-line") {
    std::cout << windows::utf8(GetCommandLineW());
    return 0;
  }
  if (what == "flood" && args.size() == 2) {
    const std::string block(std::stoul(args[1]), 'x');
    std::cout << block;
    std::cerr << block;
    return 0;
  }
  if (what == "spawn-and-sleep") {
    std::cout << "начал" << std::endl;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    std::wstring line = windows::wide(process::quoted_command_line({files::path_text(platform::executable_path()), "sleep"}));
    if (!CreateProcessW(platform::executable_path().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
      return 4;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    pause_seconds("30");
    return 0;
  }
  if (what == "console") {
    std::cout << (GetConsoleCP() != 0 ? "консоль есть" : "консоли нет");
    return 0;
  }
  if (what == "sleep") {
    pause_seconds("30");
    return 0;
  }
  if (what == "hold-db" && args.size() == 4) {
    sqlite::Db db = sqlite::open_read_only(files::utf8_path(args[1]));
    auto q = db.prepare("SELECT count(*) FROM sqlite_master");
    q.step();
    mark(args[2]);
    pause_seconds(args[3]);
    return 0;
  }
  if (what == "lock" && args.size() == 4) {
    auto lock = platform::try_lock_file(files::utf8_path(args[1]));
    if (!lock) return 5;
    mark(args[2]);
    pause_seconds(args[3]);
    return 0;
  }
  if (what == "hold-file" && args.size() == 4) {
    const HANDLE h = CreateFileW(files::utf8_path(args[1]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 5;
    mark(args[2]);
    pause_seconds(args[3]);
    CloseHandle(h);
    return 0;
  }
  std::cerr << "unknown request\n";
  return 2;
}

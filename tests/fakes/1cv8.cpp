// A stand-in for the platform's 1cv8.exe in Designer batch mode, for the
// Windows build: the same interface as the script tests/fakes/1cv8 beside
// it, so the tests under Wine drive it with the same environment:
//   FAKE_1CV8_ARGS     file that receives the arguments, one per line
//   FAKE_1CV8_FIXTURE  export folder copied into the target (default: none)
//   FAKE_1CV8_EXIT     exit code (default 0)
//   FAKE_1CV8_LOG      text written to the log (default: a success line)
//   FAKE_1CV8_STDERR   text written to standard error
//   FAKE_1CV8_FILLED   file created once the target is filled
//   FAKE_1CV8_PAUSE    seconds to wait after that, before exiting (default: none)
//   FAKE_1CV8_DUMP_INFO  when set, every dump writes ConfigDumpInfo.xml, as the
//                      platform does
//   FAKE_1CV8_REFUSE_UPDATE  exit code of a dump with -update, which then
//                      writes nothing (default: the update is made)
// With -update the target holds the previous dump: the fixture is laid over
// it, files that do not differ left as they are (their times too) and files
// the fixture lacks removed; -getChanges FILE lists the files changed, one
// per line.
// The export of the extensions (-AllExtensions after the target) has its own:
//   FAKE_1CV8_EXTENSIONS_ARGS    file that receives its arguments
//   FAKE_1CV8_EXTENSIONS         folder of extension exports copied into the target (default: none)
//   FAKE_1CV8_EXTENSIONS_REFUSE  non-empty: refuse the flag as a platform without it does
// It also writes the whole command line it was started with, as Windows
// passed it, to FAKE_1CV8_COMMAND_LINE when that is set: the quoting of the
// Designer's arguments is part of the interface.
//
//   1cv8.exe DESIGNER /F"D:\base" /Out"D:\inst\logs\dump.log" /DumpConfigToFiles D:\inst\src.new
//     -> arguments DESIGNER, /FD:\base, /OutD:\inst\logs\dump.log, /DumpConfigToFiles, D:\inst\src.new

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/platform.h"
#include "base/windows.h"

namespace fs = std::filesystem;
using korvalis::files::utf8_path;
using korvalis::platform::get_env;

namespace {

void write_text(const std::string& file, const std::string& text) {
  std::ofstream out(utf8_path(file), std::ios::binary | std::ios::trunc);
  out << text;
}

// File by file: the Windows standard library refuses fs::copy of a folder
// onto one that exists.
void copy_into(const std::string& fixture, const std::string& target) {
  const fs::path from = utf8_path(fixture), to = utf8_path(target);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path there = to / fs::relative(e.path(), from);
    if (e.is_directory()) fs::create_directories(there);
    else fs::copy_file(e.path(), there, fs::copy_options::overwrite_existing);
  }
}

}  // namespace

int run(int argc, char** argv) {
  const std::vector<std::string> args = korvalis::platform::arguments(argc, argv);
  const bool all_extensions = std::find(args.begin(), args.end(), "-AllExtensions") != args.end();
  if (auto file = get_env(all_extensions ? "FAKE_1CV8_EXTENSIONS_ARGS" : "FAKE_1CV8_ARGS")) {
    std::string lines;
    for (const auto& a : args) lines += a + "\n";
    write_text(*file, lines);
  }
  if (auto file = get_env("FAKE_1CV8_COMMAND_LINE"); file && !all_extensions)
    write_text(*file, korvalis::windows::utf8(GetCommandLineW()));
  if (args.empty() || args[0] != "DESIGNER") {
    std::cerr << "expected DESIGNER\n";
    return 101;
  }
  std::string log, target, changes;
  bool update = false;
  int dump = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-update") {
      update = true;
    } else if (a == "-getChanges" && i + 1 < args.size()) {
      changes = args[++i];
    } else if (a == "-force") {
    } else if (dump == 1) {
      target = a;
      dump = 2;
    } else if (a.starts_with("/Out")) {
      log = a.substr(4);
    } else if (a == "/DumpConfigToFiles") {
      dump = 1;
    }
  }
  if (log.empty() || target.empty()) {
    std::cerr << "expected /Out and /DumpConfigToFiles FOLDER\n";
    return 102;
  }
  if (all_extensions) {
    if (auto refuse = get_env("FAKE_1CV8_EXTENSIONS_REFUSE"); refuse && !refuse->empty()) {
      write_text(log, "Неверный параметр командной строки:\n-AllExtensions");
      return 1;
    }
    write_text(log, "Выгрузка расширений успешно завершена");
    fs::create_directories(utf8_path(target));
    if (auto fixture = get_env("FAKE_1CV8_EXTENSIONS"); fixture && !fixture->empty()) copy_into(*fixture, target);
    return 0;
  }
  if (auto refuse = get_env("FAKE_1CV8_REFUSE_UPDATE"); update && refuse && !refuse->empty()) {
    write_text(log, "Обновление выгрузки невозможно: файл ConfigDumpInfo.xml не соответствует базе");
    return std::stoi(*refuse);
  }
  write_text(log, get_env("FAKE_1CV8_LOG").value_or("Выгрузка конфигурации в файлы успешно завершена"));
  if (auto err = get_env("FAKE_1CV8_STDERR"); err && !err->empty()) std::cerr << *err;
  fs::create_directories(utf8_path(target));
  std::string changed;
  if (auto fixture = get_env("FAKE_1CV8_FIXTURE"); fixture && !fixture->empty() && update) {
    const fs::path from = utf8_path(*fixture), to = utf8_path(target);
    for (const auto& e : fs::recursive_directory_iterator(from)) {
      const fs::path there = to / fs::relative(e.path(), from);
      if (e.is_directory()) {
        fs::create_directories(there);
      } else if (!fs::exists(there) || korvalis::files::read_file(e.path()) != korvalis::files::read_file(there)) {
        fs::copy_file(e.path(), there, fs::copy_options::overwrite_existing);
        changed += fs::relative(e.path(), from).generic_string() + "\n";
      }
    }
    std::vector<fs::path> gone;
    for (const auto& e : fs::recursive_directory_iterator(to))
      if (!fs::exists(from / fs::relative(e.path(), to)) && e.path().filename() != "ConfigDumpInfo.xml")
        gone.push_back(e.path());
    for (const fs::path& p : gone) {
      if (!fs::exists(p)) continue;
      changed += fs::relative(p, to).generic_string() + "\n";
      fs::remove_all(p);
    }
  } else if (auto fixture = get_env("FAKE_1CV8_FIXTURE"); fixture && !fixture->empty()) {
    copy_into(*fixture, target);
  }
  if (get_env("FAKE_1CV8_DUMP_INFO"))
    write_text(korvalis::files::path_text(utf8_path(target) / "ConfigDumpInfo.xml"), "<ConfigDumpInfo format=\"Hierarchical\"/>\n");
  if (!changes.empty()) write_text(changes, changed);
  if (auto filled = get_env("FAKE_1CV8_FILLED"); filled && !filled->empty()) write_text(*filled, "");
  if (auto pause = get_env("FAKE_1CV8_PAUSE"); pause && !pause->empty())
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(*pause)));
  const auto code = get_env("FAKE_1CV8_EXIT");
  return code && !code->empty() ? std::stoi(*code) : 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "1cv8 stand-in: " << e.what() << "\n";
    return 103;
  }
}

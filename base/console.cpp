#include "base/console.h"

#include "base/platform.h"

#include <ctime>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <streambuf>
#include <string>

#include "base/windows.h"
#endif

namespace korvalis::console {

void log(std::string_view message) {
  const std::tm local = platform::local_now();
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::cout << stamp << ' ' << message << std::endl;
}

#ifdef _WIN32
namespace {

// The console's code pages as the program found them (0: no console).
struct CodePages {
  UINT output = 0, input = 0;
};
CodePages& found_code_pages() {
  static CodePages pages;
  return pages;
}

void restore_at_exit() { restore_code_pages(); }

// Restores the code pages on Ctrl+C, Ctrl+Break and the console's closing,
// then lets the next handler (the system's, which ends the program) act.
BOOL WINAPI restore_on_event(DWORD) {
  restore_code_pages();
  return FALSE;
}

// The bytes of `text` up to the end of its last whole UTF-8 sequence: what
// may go to the console now, the rest waiting for its other bytes.
size_t whole_sequences(const std::string& text) {
  size_t end = text.size();
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) end = text.size() - back;  // started, not finished
    break;
  }
  return end;
}

// A standard stream that is a console, written through WriteConsoleW: the
// console gets UTF-16, whatever its code page, and a sequence split between
// two writes is held back until it is whole. Without a buffer of its own,
// so that every write reaches it under its lock: the studio's threads write
// to std::cerr at once.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::lock_guard<std::mutex> one_at_a_time(mutex_);
    pending_.append(s, static_cast<size_t>(n));
    write_out();
    return n;
  }
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char one = static_cast<char>(c);
    xsputn(&one, 1);
    return c;
  }

 private:
  void write_out() {
    const size_t whole = whole_sequences(pending_);
    const std::wstring wide = windows::wide(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    for (size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      const DWORD n = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
      if (!WriteConsoleW(console_, wide.data() + at, n, &written, nullptr) || written == 0) break;
      at += written;
    }
  }

  HANDLE console_;
  std::mutex mutex_;
  std::string pending_;
};

// std::cout or std::cerr through a ConsoleBuffer when its handle is a
// console; left as it is when it goes to a file or a pipe.
void write_console_wide(std::ostream& stream, DWORD which) {
  const HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) return;
  static ConsoleBuffer* buffers[2] = {nullptr, nullptr};
  ConsoleBuffer*& slot = buffers[which == STD_OUTPUT_HANDLE ? 0 : 1];
  if (slot) return;
  slot = new ConsoleBuffer(h);  // lives as long as the program: the streams write to it until exit
  stream.rdbuf(slot);
}

}  // namespace

void restore_code_pages() {
  const CodePages& pages = found_code_pages();
  if (pages.output != 0 && GetConsoleOutputCP() != pages.output) SetConsoleOutputCP(pages.output);
  if (pages.input != 0 && GetConsoleCP() != pages.input) SetConsoleCP(pages.input);
}
#else
void restore_code_pages() {}
#endif

void use_utf8() {
#ifdef _WIN32
  // cmd.exe and PowerShell show the program's UTF-8 bytes as such, and
  // what is typed into the console arrives as UTF-8. The console belongs to
  // the shell too: its code pages are put back when the program ends.
  CodePages& pages = found_code_pages();
  if (pages.output == 0 && pages.input == 0) {
    pages.output = GetConsoleOutputCP();
    pages.input = GetConsoleCP();
    if (pages.output != 0 || pages.input != 0) {
      std::atexit(restore_at_exit);
      SetConsoleCtrlHandler(restore_on_event, TRUE);
    }
  }
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
  write_console_wide(std::cout, STD_OUTPUT_HANDLE);
  write_console_wide(std::cerr, STD_ERROR_HANDLE);
#endif
}

bool output_is_terminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
  return isatty(STDOUT_FILENO) == 1;
#endif
}

}  // namespace korvalis::console

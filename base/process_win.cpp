// Child processes on Windows (the interface is process.h).
//
//   run({"C:\\inst\\app\\korvalis.exe", "__indexer", "index", "--root", "D:\\Базы\\src"})
//     CreateProcessW(L"C:\\inst\\app\\korvalis.exe",
//                    L"C:\\inst\\app\\korvalis.exe __indexer index --root D:\\Базы\\src", ...)
//
// Every text crosses to the system as UTF-16 (base/windows.h): the program,
// the command line, the environment block and the working folder, so a
// Cyrillic path reaches the child whole. The child
//   - gets the NUL device as standard input and two pipes for its output,
//     and no other handle of ours (an explicit inheritance list, so that a
//     child started by another thread at the same moment does not keep our
//     pipes open);
//   - runs without a console window: with a hidden console of its own
//     (CREATE_NO_WINDOW), which the programs it starts share, or, when the
//     caller knows it starts none, with no console at all (DETACHED_PROCESS),
//     which spares the console host process the system starts for one;
//   - starts suspended inside a job object of its own, so that whatever it
//     starts belongs to the job too. The job is set to end everything in it
//     when its last handle closes, which the end of this program does in any
//     case; the time limit ends it with TerminateJobObject.
//   - without a time limit, is stopped together with this program by Ctrl+C,
//     as a child in the caller's process group is on Linux: while it runs, a
//     console control handler ends this program on Ctrl+C, Ctrl+Break or the
//     console's closing, with exit code 130 (128 + SIGINT, as a shell reports
//     it on Linux), and the job goes with it. A child with a time limit (a
//     BSL Language Server run of the studio) is left to its limit, so the
//     studio's own Ctrl+C handling ends the studio in order.
// The two pipes are drained by threads of their own while the caller waits
// for the child, so a child that fills one pipe never blocks on it.

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <thread>

#include "base/console.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/windows.h"

namespace korvalis::process {

namespace {

// Closes a handle when it goes away.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

[[noreturn]] void start_failed(const std::string& program) {
  throw UserError("Не удалось запустить " + program + ": " + windows::last_error_text(program));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

// The parent's environment with `extra` added or put in place (names compare
// without case, as Windows has them), as a block of NAME=VALUE\0 ... \0.
std::wstring environment_block(const std::map<std::string, std::string>& extra) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> names;
  for (const auto& [k, v] : extra) names.push_back(windows::wide(k));
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      const std::wstring_view entry(e);
      // "=C:=C:\dir" entries keep the current folder of each drive.
      const size_t eq = entry.find(L'=', 1);
      const std::wstring_view name = entry.substr(0, eq);
      if (std::none_of(names.begin(), names.end(), [&](const std::wstring& n) { return same_name(n, name); }))
        entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : extra) entries.push_back(windows::wide(k + "=" + v));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Reads a pipe to its end into `sink`.
void drain(HANDLE pipe, std::string& sink) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) sink.append(buf, got);
}

bool has_extension(const std::filesystem::path& p) { return p.has_extension(); }

std::optional<std::filesystem::path> existing_program(const std::filesystem::path& candidate,
                                                      const std::vector<std::wstring>& extensions) {
  std::error_code ec;
  if (has_extension(candidate) && std::filesystem::is_regular_file(candidate, ec)) return candidate;
  for (const auto& ext : extensions) {
    std::filesystem::path with = candidate;
    with += ext;
    if (std::filesystem::is_regular_file(with, ec)) return with;
  }
  return std::nullopt;
}

std::vector<std::wstring> split(const std::wstring& list) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(L';', start);
    std::wstring part = list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

std::wstring env_wide(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

// Ends the program on an interrupt from the console; the system closes our
// handles, the jobs of the running children with them.
BOOL WINAPI interrupted(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    console::restore_code_pages();
    ExitProcess(130);
  }
  return FALSE;
}

// The console control handler above, registered while the object lives.
struct StopOnInterrupt {
  bool active;
  explicit StopOnInterrupt(bool wanted) : active(wanted && SetConsoleCtrlHandler(interrupted, TRUE)) {}
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
  ~StopOnInterrupt() {
    if (active) SetConsoleCtrlHandler(interrupted, FALSE);
  }
};

}  // namespace

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::wstring pathext = env_wide(L"PATHEXT");
  const std::vector<std::wstring> extensions = split(pathext.empty() ? std::wstring(L".COM;.EXE;.BAT;.CMD") : pathext);
  const std::filesystem::path given = files::utf8_path(name);
  if (name.find_first_of("/\\:") != std::string::npos) return existing_program(given, extensions);
  for (const std::wstring& dir : split(env_wide(L"PATH"))) {
    if (auto found = existing_program(std::filesystem::path(dir) / given, extensions)) return found;
  }
  return std::nullopt;
}

Result run(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) throw UserError("Не задана программа для запуска");
  const auto program = find_executable(argv[0]);
  if (!program) {
    std::error_code ec;
    const bool exists = argv[0].find_first_of("/\\:") != std::string::npos &&
                        std::filesystem::is_regular_file(files::utf8_path(argv[0]), ec);
    throw UserError("Не удалось запустить " + argv[0] +
                    (exists ? ": файл не является исполняемым" : ": программа не найдена"));
  }

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r_raw = nullptr, out_w_raw = nullptr, err_r_raw = nullptr, err_w_raw = nullptr;
  if (!CreatePipe(&out_r_raw, &out_w_raw, &inheritable, 0)) start_failed(argv[0]);
  Handle out_r(out_r_raw), out_w(out_w_raw);
  if (!CreatePipe(&err_r_raw, &err_w_raw, &inheritable, 0)) start_failed(argv[0]);
  Handle err_r(err_r_raw), err_w(err_w_raw);
  SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul.h) start_failed(argv[0]);

  // Only these three handles go to the child.
  HANDLE inherited[] = {nul.h, out_w.h, err_w.h};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::unique_ptr<char[]> attr_buf(new char[attr_size]);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.get());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) start_failed(argv[0]);
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> attrs_guard(
      attrs, &DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr))
    start_failed(argv[0]);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.h;
  startup.StartupInfo.hStdOutput = out_w.h;
  startup.StartupInfo.hStdError = err_w.h;
  startup.lpAttributeList = attrs;

  // The job: everything in it ends when its last handle (ours) closes.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.h) start_failed(argv[0]);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::vector<std::string> args(argv);
  args[0] = files::path_text(*program);
  std::wstring command_line = windows::wide(options.command_line ? *options.command_line : quoted_command_line(args));
  std::wstring environment = environment_block(options.env);
  const std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.wstring();

  const StopOnInterrupt stop_with_us(!options.timeout);
  PROCESS_INFORMATION info{};
  const DWORD flags = (options.without_console ? DETACHED_PROCESS : CREATE_NO_WINDOW) | CREATE_UNICODE_ENVIRONMENT |
                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                      cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info))
    start_failed(argv[0]);
  Handle process(info.hProcess), thread(info.hThread);
  if (!AssignProcessToJobObject(job.h, process.h)) {
    TerminateProcess(process.h, 1);
    start_failed(argv[0]);
  }
  ResumeThread(thread.h);
  // The child holds its own copies of the write ends: ours go, so that the
  // pipes end when the child and its children are done with them.
  out_w.reset();
  err_w.reset();
  nul.reset();

  Result result;
  std::thread out_reader(drain, out_r.h, std::ref(result.out));
  std::thread err_reader(drain, err_r.h, std::ref(result.err));
  const DWORD wait_ms = options.timeout ? static_cast<DWORD>(std::max<int64_t>(0, options.timeout->count())) : INFINITE;
  if (WaitForSingleObject(process.h, wait_ms) == WAIT_TIMEOUT) {
    result.timed_out = true;
    TerminateJobObject(job.h, 1);
    WaitForSingleObject(process.h, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  if (result.timed_out) TerminateJobObject(job.h, 1);  // anything the child left behind
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace korvalis::process

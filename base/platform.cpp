/*
 * Carries out each system-dependent task twice, once through the Win32 API and once through POSIX
 * and Linux calls, with the branch picked at compile time. The first half covers arguments, byte
 * search, clocks, environment and socket waits; the second covers locks, flushing, renames and
 * tests for files held open. The file functions share one convention: the system's last error
 * (GetLastError or errno) carries the reason from the failing call to the place that words the
 * message. A cleanup call in between can overwrite it, so the code is saved before closing a
 * handle and put back afterwards. The two lock types own a raw handle, with -1 for an object that
 * holds nothing.
 */
#include "base/platform.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/errors.h"
#include "base/files.h"
#include "base/paths.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include "base/windows.h"
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace korvalis::platform {

// Both branches drop the first element, the program's name. CommandLineToArgvW may return null, in
// which case the list is empty; its array is a single block that LocalFree releases.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; wide && i < n; ++i) args.push_back(windows::utf8(wide[i]));
  if (wide) LocalFree(wide);
  return args;
#else
  // With argc 0 there is no name to skip, and the range is empty instead of beginning past its
  // end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

std::filesystem::path executable_path() {
#ifdef _WIN32
  // 32768 characters is room for the longest path Windows handles. The call returns the length
  // written, without the terminator, and the buffer is cut to it.
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf);
#else
  std::error_code ec;
  // /proc/self/exe is the kernel's link to the running binary, so the result depends neither on
  // the working folder nor on how the program was started.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw UserError("Не удалось определить путь программы: " + korvalis::error_text(ec));
  return exe;
#endif
}

namespace {

const char* plain_find(const char* hay, size_t size, std::string_view needle) {
#ifdef _WIN32
  const size_t at = std::string_view(hay, size).find(needle);
  return at == std::string_view::npos ? nullptr : hay + at;
#else
  return static_cast<const char*>(::memmem(hay, size, needle.data(), needle.size()));
#endif
}

}  // namespace

// Returns a pointer into `hay`, which therefore has to outlive the result. A needle of one byte
// goes straight to plain_find, since the vector loop needs two different positions to compare.
const char* find_bytes(const char* hay, size_t size, std::string_view needle) {
  const size_t n = needle.size();
  if (n == 0) return hay;
  if (n > size) return nullptr;
#ifdef __SSE2__
  if (n >= 2) {
    // Sixteen starts at a time: where two bytes of the needle stand at
    // their distance, the rest is compared. The bytes are the last and the
    // first that does not begin a UTF-8 sequence: D0 and D1 begin most
    // Cyrillic letters and tell little.
    size_t p = 0;
    // For "да" (D0 B4 D0 B0) q is 3 and p moves from 0 to 1, so the loop looks for B4 and B0 two
    // bytes apart and passes over the frequent D0.
    const size_t q = n - 1;
    while (p < q && static_cast<unsigned char>(needle[p]) >= 0xC0) ++p;
    // Each byte before the last was a lead byte. The first one is used then, which keeps p below
    // q.
    if (p == q) p = 0;
    const __m128i at_p = _mm_set1_epi8(needle[p]), at_q = _mm_set1_epi8(needle[q]);
    size_t i = 0;
    // The load at i + q reads up to byte i + q + 15, so the bound keeps it inside `hay`, and the
    // load at p, being lower, with it. With size 40 and n = 4 the blocks begin at 0 and 16; at 32
    // the sum is 51, and the last 8 bytes are left to plain_find.
    for (; i + q + 16 <= size; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + q));
      // Bit k is set when both chosen bytes match for a needle beginning at i + k.
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, at_p), _mm_cmpeq_epi8(b, at_q))));
      while (mask != 0) {
        const char* start = hay + i + static_cast<size_t>(std::countr_zero(mask));
        // Bits are taken from the lowest up, so the first full match is also the leftmost. The
        // comparison stays in bounds: a start is at most i + 15 and its last byte at most i + q +
        // 15.
        if (std::memcmp(start, needle.data(), n) == 0) return start;
        // Clears the lowest set bit: 10100 becomes 10000, and the next candidate follows.
        mask &= mask - 1;
      }
    }
    // Starts below i have all been ruled out, so searching from i can neither miss an earlier
    // match nor return a later one first.
    return plain_find(hay + i, size - i, needle);  // the last starts, fewer than sixteen
  }
#endif
  return plain_find(hay, size, needle);
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

std::tm local_now() { return local_time(std::time(nullptr)); }

// Uses the forms that write into the caller's struct, because plain localtime fills one static
// struct shared by all threads. utc_time does the same with gmtime.
std::tm local_time(std::time_t moment) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &moment);
#else
  localtime_r(&moment, &local);
#endif
  return local;
}

// Reads the local wall clock back as if it were UTC; the difference from the real moment is the
// offset. At 12:00 UTC a Moscow clock shows 15:00, which gives 10800 seconds, or 180 minutes. West
// of UTC the result is negative.
int utc_offset_minutes(std::time_t moment) {
  std::tm local = local_time(moment);
#ifdef _WIN32
  const std::time_t as_utc = _mkgmtime(&local);
#else
  const std::time_t as_utc = timegm(&local);
#endif
  return static_cast<int>((as_utc - moment) / 60);
}

// Expects bare line feeds: on Windows "a\nb" becomes "a\r\nb", and a carriage return already in
// the text is copied as it is.
std::string native_line_ends(std::string_view text) {
#ifdef _WIN32
  std::string out;
  // Leaves room for one line feed in every 16 bytes; text with shorter lines just makes the string
  // grow.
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

std::tm utc_now() { return utc_time(std::time(nullptr)); }

std::tm utc_time(std::time_t moment) {
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &moment);
#else
  gmtime_r(&moment, &utc);
#endif
  return utc;
}

std::optional<std::string> get_env(const char* name) {
#ifdef _WIN32
  const std::wstring wide_name = windows::wide(name);
  // A result of 0 is told apart only by the last error, so a code left by an earlier call must not
  // be taken for this one's.
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // Asked with no buffer, the call returns the length with the terminator; the second call returns
  // it without. For "abc" n is 4 and the string is then cut to 3.
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), n));
  return windows::utf8(value);
#else
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied at once, because a later change to the environment may invalidate the pointer getenv
  // returned.
  return std::string(v);
#endif
}

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  // The C runtime's copy and the system's (which children inherit) both.
  _wputenv_s(windows::wide(name).c_str(), windows::wide(value).c_str());
  SetEnvironmentVariableW(windows::wide(name).c_str(), windows::wide(value).c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// strftime returns 0 when the text and its terminator do not fit in 64 bytes, so a result of more
// than 63 bytes comes out as an empty string.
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
    // A signal that interrupts poll says nothing about the socket, so the wait is taken up again
    // instead of being reported as a time-out.
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
#endif
}

void wait_any_readable(const std::vector<std::intptr_t>& sockets, int milliseconds, std::vector<bool>& ready) {
  // Sized and cleared before anything can return, so after a time-out or an error the caller still
  // finds one false for each socket.
  ready.assign(sockets.size(), false);
  if (sockets.empty()) return;
#ifdef _WIN32
  std::vector<WSAPOLLFD> p(sockets.size());
  for (size_t k = 0; k < sockets.size(); ++k) p[k] = {static_cast<SOCKET>(sockets[k]), POLLRDNORM, 0};
  if (WSAPoll(p.data(), static_cast<ULONG>(p.size()), milliseconds) <= 0) return;
#else
  std::vector<pollfd> p(sockets.size());
  for (size_t k = 0; k < sockets.size(); ++k) p[k] = {static_cast<int>(sockets[k]), POLLIN, 0};
  int r;
  while ((r = ::poll(p.data(), static_cast<nfds_t>(p.size()), milliseconds)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return;
#endif
  // Tests for any event and not just readable data: poll reports a hang-up or an error without
  // being asked, and the caller has to notice those sockets too.
  for (size_t k = 0; k < sockets.size(); ++k) ready[k] = p[k].revents != 0;
}

}  // namespace korvalis::platform

namespace korvalis::platform {

namespace {

#ifdef _WIN32
std::string last_error_text() { return windows::last_error_text(); }
#else
// Takes errno as it stands at this moment, which is why the callers restore it after close().
std::string last_error_text() { return errno_text(errno); }
#endif

}  // namespace

// The source gives up its handle, so its destructor does nothing and the file is removed once, by
// the new owner.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

// The file is removed while still locked: whoever locks it afterwards holds
// a file without a name and tries again (see try_lock_file).
FileLock::~FileLock() {
  if (handle_ == -1) return;
#ifdef _WIN32
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Marks the file for deletion through the open handle; this needs the DELETE access that
  // try_lock_file asks for.
  FILE_DISPOSITION_INFO remove{TRUE};
  SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
  CloseHandle(h);  // closing the handle releases its lock
#else
  ::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
#endif
}

std::optional<FileLock> try_lock_file(const std::filesystem::path& path) {
#ifdef _WIN32
  // A file being removed by its last holder refuses to open for a moment.
  for (int attempt = 0;; ++attempt) {
    // Every kind of sharing is allowed so that a second process can open the file and be refused
    // by the lock itself, which gives "held by someone else" and not an open error.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      // Up to 100 pauses of 10 ms, about a second in all, before the refusal counts as a real
      // failure.
      if ((err == ERROR_ACCESS_DENIED || err == ERROR_DELETE_PENDING) && attempt < 100) {
        Sleep(10);
        continue;
      }
      throw UserError("Не удалось открыть файл блокировки " + files::path_text(path) + ": " + last_error_text());
    }
    FileLock lock(reinterpret_cast<std::intptr_t>(h), path);
    OVERLAPPED at{};
    // The zeroed OVERLAPPED means offset 0, and the length is 1: the first byte is locked, which
    // Windows permits even in an empty file.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD err = GetLastError();
      lock.handle_ = -1;  // not a holder: the file is not ours to remove
      CloseHandle(h);
      if (err == ERROR_LOCK_VIOLATION) return std::nullopt;
      // CloseHandle may have changed the last error, and the message below is built from it.
      SetLastError(err);
      throw UserError("Не удалось заблокировать файл " + files::path_text(path) + ": " + last_error_text());
    }
    return lock;
  }
#else
  // Each pass opens the path afresh, since a descriptor whose file has lost its name can never
  // become the lock others see.
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      throw UserError("Не удалось открыть файл блокировки " + files::path_text(path) + ": " + last_error_text());
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      const int err = errno;
      ::close(fd);  // not a holder: the file is not ours to remove
      errno = err;
      if (err == EWOULDBLOCK) return std::nullopt;
      throw UserError("Не удалось заблокировать файл " + files::path_text(path) + ": " + last_error_text());
    }
    // Locked after its holder removed it: the name now leads elsewhere or nowhere.
    struct stat held{}, named{};
    // Say A holds inode 10 and B has it open. A unlinks it and closes, B's flock succeeds on the
    // nameless inode, and C creates inode 11 at the path and locks that. Without comparing device
    // and inode, B and C would both believe they hold the lock. When the name is gone, stat fails
    // and the next pass creates the file again.
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return FileLock(fd, path);
    ::close(fd);
  }
#endif
}

namespace {

// Words the message from the last error, so a caller must have that code in place when it gets
// here.
[[noreturn]] void sync_failed(const std::filesystem::path& path) {
  throw UserError("Не удалось сохранить на диск " + files::path_text(path) + ": " + last_error_text());
}

#ifndef _WIN32
void sync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) sync_failed(path);
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  // close() may overwrite errno, so the result of fsync is kept across it.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (r != 0) sync_failed(path);
}
#endif

}  // namespace

void sync_file(const std::filesystem::path& path) {
#ifdef _WIN32
  // FlushFileBuffers needs a handle with write access, though nothing is written here; on Linux
  // fsync accepts a read-only descriptor.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) sync_failed(path);
  const BOOL ok = FlushFileBuffers(h);
  const DWORD err = GetLastError();
  CloseHandle(h);
  SetLastError(err);
  if (!ok) sync_failed(path);
#else
  sync_path(path, O_RDONLY);
#endif
}

void sync_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
  std::error_code ec;
  // Windows flushes nothing here, but a missing folder still fails as it does on Linux, where
  // O_DIRECTORY also turns away a path that is not a folder.
  if (!std::filesystem::is_directory(folder, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    sync_failed(folder);
  }
#else
  sync_path(folder, O_RDONLY | O_DIRECTORY);
#endif
}

// On false, `size` and `changed` keep the values they had.
bool file_size_and_time(const std::filesystem::path& path, std::int64_t& size, std::int64_t& changed) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d) || (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // Joins two 32-bit halves: high 1 and low 5 make 4294967301. The cast comes before the shift
  // because shifting a 32-bit value by 32 is undefined.
  size = static_cast<std::int64_t>((static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  changed = static_cast<std::int64_t>((static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                                      d.ftLastWriteTime.dwLowDateTime);
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  size = static_cast<std::int64_t>(st.st_size);
  changed = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
  return true;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD err = GetLastError();
  // Translated to portable codes, which is_in_use recognises as well as the raw Windows ones.
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
    return std::make_error_code(std::errc::device_or_resource_busy);
  if (err == ERROR_ACCESS_DENIED) return std::make_error_code(std::errc::permission_denied);
  return std::error_code(static_cast<int>(err), std::system_category());
#else
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
#endif
}

std::error_code replace_keeping(const std::filesystem::path& from, const std::filesystem::path& to,
                                const std::filesystem::path& kept) {
  std::error_code ec;
  if (!std::filesystem::exists(to, ec)) return replace_file(from, to);
  // Checked before `kept` is touched, so a missing source does not cost the caller the earlier
  // backup. exists() reports a plain absence without an error, hence the code made here.
  if (!std::filesystem::exists(from, ec)) return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
#ifdef _WIN32
  std::filesystem::remove(kept, ec);
  if (ReplaceFileW(to.c_str(), from.c_str(), kept.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return {};
  const DWORD err = GetLastError();
  // The old file moved to the backup name, the new one not to its place:
  // the old one goes back.
  if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && !MoveFileExW(kept.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 gets this far only after the old file was moved back to
  // `to`, so it is reported as busy and the call can be repeated.
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_UNABLE_TO_REMOVE_REPLACED ||
      err == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    return std::make_error_code(std::errc::device_or_resource_busy);
  if (err == ERROR_ACCESS_DENIED) return std::make_error_code(std::errc::permission_denied);
  return std::error_code(static_cast<int>(err), std::system_category());
#else
  // With old file A at `to` and new file B at `from`, the exchange leaves B at `to` and A at
  // `from`; the rename then carries A to `kept`. If that rename fails, A stays at `from`.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    std::filesystem::rename(from, kept, ec);
    return ec;
  }
  // EINVAL and ENOSYS mean that the file system or the kernel does not support the exchange; other
  // errors are real failures and end the attempt.
  if (errno != EINVAL && errno != ENOSYS) return std::error_code(errno, std::generic_category());
  // link() refuses an existing name, so the old backup goes first. If it could not be removed,
  // link() fails and `to` is still unchanged.
  std::filesystem::remove(kept, ec);
  if (::link(to.c_str(), kept.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return replace_file(from, to);
#endif
}

ContentLock::ContentLock(ContentLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

ContentLock& ContentLock::operator=(ContentLock&& other) noexcept {
  if (this != &other) {
    this->~ContentLock();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Unlike FileLock, this leaves the file in place and just closes the handle. The value -1 covers
// moved-from objects and the empty locks given out on Windows.
ContentLock::~ContentLock() {
  if (handle_ == -1) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing the handle releases its lock
#else
  ::close(static_cast<int>(handle_));
#endif
  handle_ = -1;
}

namespace {

// The constructor of ContentLock is private and open to the two friend functions below, so they
// pass it in as `make`. A lock that is held and a file that cannot be opened both come back as
// nothing.
std::optional<ContentLock> lock_content(const std::filesystem::path& path, bool alone, ContentLock (*make)(std::intptr_t)) {
#ifdef _WIN32
  if (!alone) return make(-1);
  // Share mode 0 makes the open fail while another handle to the file exists; success is the whole
  // answer, so the handle is closed at once.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  CloseHandle(h);
  return make(-1);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int r;
  // LOCK_SH without LOCK_NB waits for a writer to finish, while the exclusive request returns
  // immediately.
  do r = ::flock(fd, alone ? LOCK_EX | LOCK_NB : LOCK_SH);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return make(fd);
#endif
}

}  // namespace

std::optional<ContentLock> lock_shared(const std::filesystem::path& path) {
  return lock_content(path, false, [](std::intptr_t h) { return ContentLock(h); });
}

std::optional<ContentLock> try_lock_alone(const std::filesystem::path& path) {
  return lock_content(path, true, [](std::intptr_t h) { return ContentLock(h); });
}

// The system tests for the target and moves in a single call, so no other process can create `to`
// between a check and the rename.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  throw std::filesystem::filesystem_error("rename", from, to,
                                          std::error_code(static_cast<int>(err), std::system_category()));
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  throw std::filesystem::filesystem_error("rename", from, to, std::error_code(errno, std::generic_category()));
#endif
}

bool is_in_use(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category())
    return ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_LOCK_VIOLATION ||
           ec.value() == ERROR_ACCESS_DENIED || ec.value() == ERROR_DIR_NOT_EMPTY;
  // A folder whose files are still being deleted (held open with deleting
  // shared) is not empty yet.
  if (ec == std::errc::directory_not_empty) return true;
#endif
  // Comparing with std::errc goes through the category's mapping, so this matches system codes as
  // well as the generic ones made by replace_file and replace_keeping.
  return ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy ||
         ec == std::errc::operation_not_permitted || ec == std::errc::text_file_busy;
}

std::optional<std::filesystem::path> held_file(const std::filesystem::path& folder) {
#ifdef _WIN32
  std::error_code ec;
  // An error while walking ends the loop, and the answer is then nothing, the same as when no held
  // file was found.
  for (std::filesystem::recursive_directory_iterator it(files::system_path(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    // Kept apart from `ec`, so that one entry whose type cannot be read is skipped without ending
    // the walk.
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    // Opening for DELETE removes nothing; it fails when another opener did not share deletion,
    // which is the condition that blocks a rename or removal.
    const HANDLE h = CreateFileW(it->path().c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      continue;
    }
    const DWORD err = GetLastError();
    // Other errors, such as a file that vanished during the walk, do not point to a holder and are
    // passed over.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED) return it->path();
  }
#else
  (void)folder;
#endif
  return std::nullopt;
}

#ifndef _WIN32
void set_up_allocator() {}

void return_free_memory() {
#ifdef __GLIBC__
  // The argument 0 asks for no spare room to be kept at the top of the heap.
  malloc_trim(0);
#endif
}

void return_memory_as_freed() {
#ifdef __GLIBC__
  // Blocks of 256 KiB and more get their own mapping, which goes back to the system when freed.
  // Setting these values also stops glibc from raising its thresholds by itself as large blocks
  // are freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}
#endif

}  // namespace korvalis::platform

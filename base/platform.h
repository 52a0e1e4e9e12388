#pragma once
// What differs between operating systems, kept in one place.

#include <ctime>
#include <cstdint>
#include <system_error>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis::platform {

// The program's arguments as UTF-8, without the program's name. On Windows
// they come from the wide command line (GetCommandLineW), since `argv`
// holds them in the ANSI code page, which loses Cyrillic.
std::vector<std::string> arguments(int argc, char** argv);

// The running executable itself, and its folder (the installation's `app`).
std::filesystem::path executable_path();
std::filesystem::path executable_dir();

// The first place of `needle` in the `size` bytes at `hay`, or null; an
// empty needle is found at `hay`. With SSE2, sixteen places are tried at
// once by two of the needle's bytes; the rest, and machines without it, go
// to glibc's memmem on Linux and to std::string_view::find on Windows,
// whose C runtime has none.
const char* find_bytes(const char* hay, size_t size, std::string_view needle);

// The local date and time now.
std::tm local_now();
// The local date and time of a moment, and how far the local clock is
// ahead of UTC then, in minutes (Moscow: 180).
std::tm local_time(std::time_t moment);
std::tm utc_time(std::time_t moment);
int utc_offset_minutes(std::time_t moment);
// Text with line feeds turned into the platform's line ends.
std::string native_line_ends(std::string_view text);

// The date and time now in UTC.
std::tm utc_now();
// A time written with strftime's `format`.
std::string format_time(const std::tm& time, const char* format);

// The value of an environment variable; nothing when it is not set (an
// empty value is a value). Names and values are UTF-8 (Windows: through the
// wide environment).
std::optional<std::string> get_env(const char* name);
void set_env(const char* name, const std::string& value);

// The local time now, written with strftime's `format`
// ("%Y-%m-%dT%H:%M:%S" -> "2024-05-17T14:03:07").
std::string local_time_text(const char* format);

}  // namespace korvalis::platform

namespace korvalis::platform {

// Waits until a socket has data to read (or is closed by its peer), at most
// `milliseconds`. True when it is readable, false on time-out or error.
bool wait_readable(std::intptr_t socket_handle, int milliseconds);
// The same over several sockets at once: waits until one of them is
// readable (or closed, or failed), at most `milliseconds`; `ready[k]` tells
// each apart. Nothing is waited for when `sockets` is empty.
void wait_any_readable(const std::vector<std::intptr_t>& sockets, int milliseconds, std::vector<bool>& ready);

// Sets up where the program's memory comes from; the first thing main()
// does, before any library allocates. Windows (allocator_win.cpp): C++'s
// new and delete, SQLite, ICU and libxml2 allocate from mimalloc's heaps of
// each thread instead of the system heap, which serialises every thread on
// one lock. Nothing elsewhere: glibc's arenas serve threads well.
void set_up_allocator();

// Hands memory the allocator holds free back to the system, where it keeps
// it otherwise (glibc keeps what each thread's arena freed); a long-running
// server calls it once a load has passed. Nothing elsewhere.
void return_free_memory();

// Has the allocator give freed memory back as it goes, for long work whose
// buffers come and go by the thousand (a build's texts): large blocks are
// mapped on their own and the top of the heap is trimmed once a megabyte is
// free, where glibc would keep them for reuse and let the peak creep up.
// Nothing elsewhere.
void return_memory_as_freed();

}  // namespace korvalis::platform

namespace korvalis::platform {

// An exclusive lock on a file, held while the object lives; the file is
// removed when the object goes away. The system releases the lock when the
// process ends in any way, a kill included, so a crash leaves no stale lock
// (only the file, which the next holder takes over). The handle is not inherited
// by child processes: a child left running after its parent died holds
// nothing. One process locking the same file twice is refused the second
// time, as another process would be.
//   Linux: flock(LOCK_EX | LOCK_NB); Windows: LockFileEx on the first byte.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  friend std::optional<FileLock> try_lock_file(const std::filesystem::path& path);
  FileLock(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::filesystem::path path_;
};

// Locks `path` (created empty when missing) without waiting; nothing when
// someone else holds it. Throws UserError when the file cannot be opened.
std::optional<FileLock> try_lock_file(const std::filesystem::path& path);

// Puts what was written to a file, or to a folder's list of names (a file
// renamed into it), on the disk before returning, so a power cut after the
// call finds it. Throws UserError naming the path when it is missing or the
// disk refuses.
//   Linux: fsync of the file or folder; Windows: FlushFileBuffers of the
//   file, and nothing for a folder (replace_file writes its rename through).
void sync_file(const std::filesystem::path& path);
void sync_folder(const std::filesystem::path& folder);

// A file's size and the time of its last write, from one question to the
// system (std::filesystem asks once for each); false when it cannot be
// looked at or is a folder. The time is in the system's own units (Linux:
// nanoseconds since 1970; Windows: 100 ns since 1601), to compare with
// another look at the same file.
bool file_size_and_time(const std::filesystem::path& path, std::int64_t& size, std::int64_t& changed);

// Replaces `to` by `from` in one step (a file, or a folder onto a missing
// name); the error of the attempt, none on success.
//   Linux: rename(2); Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING |
//   MOVEFILE_WRITE_THROUGH, which returns once the rename is on the disk.
// A target that is in use (Windows: another process has it open, which
// refuses the replacement with a sharing violation or a denied access)
// gives std::errc::device_or_resource_busy or permission_denied, as Linux
// would, so callers can tell "try again" from a real failure.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces `to` by `from` in one step, as replace_file does, and keeps the
// file that was `to` under the name `kept` (replaced where it exists); the
// name `to` leads to one of the two files at every moment. With no file at
// `to`, `from` is renamed to it and `kept` is left alone.
//   Linux: renameat2(RENAME_EXCHANGE) of `from` and `to`, then `from` (now
//   the old file) renamed to `kept`; where the file system cannot exchange,
//   a hard link `kept` of `to` made first, then the rename. Windows:
//   ReplaceFileW with `kept` as its backup name.
// Errors as replace_file's; a failure before `to` changed leaves all three
// names as they were, one after it leaves the old file at `from`.
std::error_code replace_keeping(const std::filesystem::path& from, const std::filesystem::path& to,
                                const std::filesystem::path& kept);

// A lock on a database file's content, held by its readers shared and by a
// writer alone, so that a writer never writes a file that a reader still
// has open under another name (a reader of the file before a swap, say).
// Released when the object goes, and by the system when the process ends;
// not inherited by child processes. The file itself is never changed.
//   Linux: flock on a descriptor of the file (LOCK_SH, LOCK_EX | LOCK_NB),
//   which SQLite's own locks (fcntl) do not meet.
//   Windows: a file that any process has open cannot be renamed, so no
//   reader reads a file under another name than its own, and a reader's
//   own handles are its lock: lock_shared holds nothing (a handle of its
//   own would keep the file from being replaced); try_lock_alone opens the
//   file sharing nothing, which fails while anyone has it open, and closes
//   it again (the writer is another process), holding nothing either.
class ContentLock {
 public:
  ContentLock(ContentLock&& other) noexcept;
  ContentLock& operator=(ContentLock&& other) noexcept;
  ContentLock(const ContentLock&) = delete;
  ~ContentLock();

 private:
  friend std::optional<ContentLock> lock_shared(const std::filesystem::path& path);
  friend std::optional<ContentLock> try_lock_alone(const std::filesystem::path& path);
  explicit ContentLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// A shared lock on the file `path` leads to now, waiting while a writer
// holds it; nothing when the file cannot be opened or locked (Windows: an
// empty lock).
std::optional<ContentLock> lock_shared(const std::filesystem::path& path);
// The lock alone, without waiting; nothing when anyone holds it (Windows:
// has the file open), or the file cannot be opened.
std::optional<ContentLock> try_lock_alone(const std::filesystem::path& path);

// Moves `from` (a file or a folder) to the name `to` unless `to` exists;
// false, with nothing moved, when it does. Throws filesystem_error on any
// other failure.
//   Linux: renameat2(RENAME_NOREPLACE); Windows: MoveFileExW without
//   MOVEFILE_REPLACE_EXISTING.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True when a failure of a rename or removal means that another program
// holds the file open (Windows refuses with a sharing violation, a lock
// violation or a denied access; Linux only says busy), so that trying again
// later may succeed.
bool is_in_use(const std::error_code& ec);

// The first file below `folder` that another program holds open so that it
// can be neither renamed nor removed; nothing when there is none or the
// system cannot tell (Linux, where an open file never stands in the way).
//   Windows: the first file that refuses to open for deletion with every
//   sharing allowed (CreateFileW with DELETE access).
std::optional<std::filesystem::path> held_file(const std::filesystem::path& folder);

}  // namespace korvalis::platform

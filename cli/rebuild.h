#pragma once
// The index rebuild: export (unless skipped), then the three indexing
// components as child processes of this very program, all three at once,
// each database swapped into the data folder in one step and in this order,
// then last_update.json.
//
//   data/index.building.sqlite3         -> data/index.sqlite3
//   data/dependencies.building.sqlite3  -> data/dependencies.sqlite3
//   data/metadata.building              -> data/metadata.sqlite3

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/listing.h"
#include "base/platform.h"
#include "base/process.h"
#include "checks/rules.h"
#include "cli/settings.h"

namespace korvalis::cli {

// Runs one component ("__indexer", ...) as a child process, prints its
// standard output indented by three blanks; throws UserError with the tail
// of its standard error when it fails.
// `program` is this executable unless given.
void run_step(const std::string& title, const std::string& component,
              const std::vector<std::string>& arguments, const fs::path& program = {});

// The same in two halves, for steps that run at once: start_step starts the
// child; finish_step waits for it, then prints and throws as run_step does.
// A started step that is never finished is waited for when it goes.
struct StartedStep {
  std::string title;
  std::future<process::Result> result;
};
StartedStep start_step(const std::string& title, const std::string& component,
                       const std::vector<std::string>& arguments, const fs::path& program = {});
// What a step that succeeded wrote, decoded (its standard output as
// printed, without the indentation).
struct StepOutput {
  std::string out, err;
};
StepOutput finish_step(StartedStep& step);

// How `swap` retries while the final file is in use (Windows: a reader
// has it open). A studio that sees the swap's mark lets go of the file as
// the requests under way end, and its new requests wait for the new file
// (explore/databases.h), so the attempts come often; together they
// outlast the longest requests by far.
struct SwapPolicy {
  int attempts = 300;
  std::chrono::milliseconds wait{50};
  // One attempt at replacing `to` by `from`; the default is
  // platform::replace_file.
  std::function<std::error_code(const fs::path& from, const fs::path& to)> rename;
  // Where the replaced file is kept (platform::replace_keeping), when not
  // empty and `rename` is not given.
  fs::path kept;
};

// Replaces `final_file` by `new_file` in one step, with the swap marked
// beside the final file for its readers while it is tried
// (files::SwapMark, lasting the attempts and SWAP_MARK_SPARE; gone on
// return). Throws UserError when the final file stays in use through every
// attempt, filesystem_error on any other failure.
inline constexpr std::chrono::milliseconds SWAP_MARK_SPARE{5000};
void swap(const fs::path& new_file, const fs::path& final_file, const SwapPolicy& policy = {});

// The export listed by eight processes at once (the component "__listing",
// of `program`, this executable unless given): this one lists the first two
// levels (the categories and their objects), each part what is below every
// eighth object folder; the same as listing::list(source). A part that fails
// is listed here instead; an export with few object folders is listed here
// alone. The parts' files are hidden files of `data`, gone on return.
listing::Listing list_in_parts(const fs::path& data, const fs::path& source, const fs::path& program = {});

// The component "__listing": what is below the folders of a listing file
// (--folders), in a listing file (--out), for the rebuild's listing in
// parts.
int listing_part_main(const std::vector<std::string>& args);

// How the export's folders are rotated (src.new -> src -> src.old) and
// cleared while a program holds a file in them open (Windows refuses to
// rename or remove a folder then: an editor, an antivirus scan, a search
// indexer): each step is tried again after `wait`, `attempts` times in all.
struct RotationPolicy {
  int attempts = 10;
  std::chrono::milliseconds wait{1500};
};

// Removes `folder` with all it holds, if it exists, trying again while a
// file in it is held. Throws UserError naming the held file when one stays
// held through every attempt:
//   "Не удалось удалить D:\inst\src.old: файл D:\inst\src.old\Configuration.xml
//    открыт другой программой. Закройте её и повторите."
// and UserError with the system's text on any other failure.
void remove_folder(const fs::path& folder, const RotationPolicy& policy = {});
// Renames `from` to the missing name `to` the same way:
//   "Не удалось переименовать D:\inst\src в D:\inst\src.old: файл ... открыт другой программой. ..."
void rename_folder(const fs::path& from, const fs::path& to, const RotationPolicy& policy = {});

// The rebuild's lock, data/index.lock, held until the returned lock goes
// (with this process, however it ends). Every writer of the data folder's
// shared files takes it. Throws UserError when another run holds it.
platform::FileLock rebuild_lock(const fs::path& data);

// The one line of last_update.json, with the checks' counts when they ran:
//   {"finished": "2026-12-20T23:01:02", "seconds": 12, "problems": {"error": 0, "warning": 3}}
std::string last_update_json(const std::tm& finished_local, int64_t seconds,
                             const std::optional<checks::Counts>& problems = std::nullopt);

// What a rebuild did: all built anew, or the modules and objects that
// changed rebuilt; last_update.json then reads
//   {"finished": "2026-12-20T23:01:02", "seconds": 1, "build": "incremental", "modules": 3, "objects": 1,
//    "problems": {"error": 0, "warning": 3}}
// (on a full build the counts are those of the whole export).
struct UpdateSummary {
  bool full = true;
  int64_t modules = 0;
  int64_t objects = 0;
};
std::string last_update_json(const std::tm& finished_local, int64_t seconds, const UpdateSummary& summary,
                             const std::optional<checks::Counts>& problems);

}  // namespace korvalis::cli

#include "cli/rebuild.h"

#include <algorithm>
#include <functional>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/cmdline.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/listing.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/progress.h"
#include "base/sqlite.h"
#include "base/swap_mark.h"
#include "base/text.h"
#include "cli/build_state.h"
#include "checks/report.h"
#include "cli/check.h"
#include "cli/entry.h"
#include "cli/export.h"
#include "cli/history.h"
#include "metadata/store.h"

namespace korvalis::cli {

namespace {

// "src" -> "src.new"; trailing separators do not count.
fs::path sibling(const fs::path& folder, const std::string& suffix) {
  fs::path f = folder;
  while (!f.empty() && f.filename().empty() && f.has_parent_path() && f != f.root_path())
    f = f.parent_path();
  fs::path name = f.filename();
  name += files::utf8_path(suffix);
  return f.parent_path() / name;
}

bool in_use(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy ||
         ec == std::errc::operation_not_permitted || ec == std::errc::text_file_busy;
}

// Runs one step of the rotation until it succeeds, fails for another
// reason than a held file, or has used up its attempts; `failed` is the
// start of the message ("Не удалось удалить D:\inst\src.old").
void retrying(const std::function<std::error_code()>& step, const fs::path& folder, const std::string& failed,
              const RotationPolicy& policy) {
  std::error_code ec;
  for (int i = 0; i < policy.attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(policy.wait);
    ec = step();
    if (!ec) return;
    if (!platform::is_in_use(ec)) break;
  }
  if (platform::is_in_use(ec)) {
    if (const std::optional<fs::path> held = platform::held_file(folder))
      throw UserError(failed + ": файл " + files::path_text(*held) +
                      " открыт другой программой. Закройте её и повторите.");
  }
  throw UserError(failed + ": " + korvalis::error_text(ec));
}

void remove_with_companions(const fs::path& db) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(db) += files::utf8_path(suffix));
}

// Files of the data folder that go away however the run ends.
struct HiddenFiles {
  std::vector<fs::path> paths;
  ~HiddenFiles() {
    for (const fs::path& p : paths) {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
  }
};

// Below this many folders two levels down the export is listed by this
// process alone: the parts' processes would cost more than they save.
constexpr size_t FOLDERS_FOR_PARTS = 256;
constexpr size_t LISTING_PARTS = 8;

// The export listed once for the steps that walk all of it, in a hidden file
// of the data folder, written when a step first asks for it (a run with
// nothing to build writes none), that goes away however the run ends.
struct ListingFile {
  listing::Listing listing;  // what the file holds, for the history too
  ListingFile(const fs::path& data, const fs::path& source) : listing(list_in_parts(data, source)), data_(data) {}
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;
  // The file, written at the first call.
  const fs::path& path() {
    if (gone_at_end_.paths.empty()) {
      const fs::path file = files::hidden_sibling(data_ / "listing");
      gone_at_end_.paths.push_back(file);  // a half-written one goes too
      listing::save(listing, file);
    }
    return gone_at_end_.paths.front();
  }

 private:
  fs::path data_;
  HiddenFiles gone_at_end_;
};

// The extensions' export into `<extensions>.new`, rotated into place as the
// configuration's is. A refusal leaves the previous folder as it was.
void dump_and_rotate_extensions(const Settings& settings) {
  const fs::path& folder = settings.extensions_dir;
  const fs::path fresh = sibling(folder, ".new"), old = sibling(folder, ".old");
  fs::remove_all(fresh);
  const ExtensionsDump dumped = dump_extensions(settings, fresh);
  console::log(dumped.line);
  std::error_code ignored;
  if (!dumped.exported) {
    fs::remove_all(fresh, ignored);
    return;
  }
  fs::remove_all(old);
  if (fs::exists(folder)) fs::rename(folder, old);
  fs::rename(fresh, folder);
  fs::remove_all(old, ignored);
}

// The files the code index could not read, from the last line of its
// summary (indexer::index):
//   "BSL модулей: 3 | XML: 3 | Процедур/функций: 3 | Ошибок: 2"  ->  2
int64_t index_errors(std::string_view out) {
  constexpr std::string_view MARK = "| Ошибок: ";
  const size_t at = out.rfind(MARK);
  if (at == std::string_view::npos) return 0;
  int64_t n = 0;
  for (size_t k = at + MARK.size(); k < out.size() && out[k] >= '0' && out[k] <= '9'; ++k) n = n * 10 + (out[k] - '0');
  return n;
}

// The code index's lines about files it could not read, which a step that
// succeeds otherwise keeps to itself, printed as its output is.
void show_file_errors(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Ошибка файла: ")) std::cout << "   " << line << "\n";
  std::cout.flush();
}

}  // namespace

listing::Listing list_in_parts(const fs::path& data, const fs::path& source, const fs::path& program) {
  listing::Listing top = listing::list(source, 2);
  const listing::Listing deep = listing::folders_at(top, 2);
  if (deep.size() < FOLDERS_FOR_PARTS)  // one part, listed here
    return listing::join(std::move(top), deep, {listing::list_below(source, deep)});
  HiddenFiles files;
  std::vector<listing::Listing> shares(LISTING_PARTS);
  for (size_t i = 0; i < deep.size(); ++i) shares[i % LISTING_PARTS].push_back(deep[i]);
  std::vector<std::optional<StartedStep>> started(LISTING_PARTS);
  std::vector<fs::path> outs(LISTING_PARTS);
  for (size_t k = 0; k < LISTING_PARTS; ++k) {
    const fs::path folders = files::hidden_sibling(data / "listing-folders");
    outs[k] = files::hidden_sibling(data / "listing-part");
    files.paths.insert(files.paths.end(), {folders, outs[k]});
    listing::save(shares[k], folders);
    started[k] = start_step("Список выгрузки", "__listing",
                            {"--root", files::path_text(source), "--folders", files::path_text(folders), "--out",
                             files::path_text(outs[k])},
                            program);
  }
  std::vector<listing::Listing> parts(LISTING_PARTS);
  for (size_t k = 0; k < LISTING_PARTS; ++k) {
    try {
      const process::Result r = started[k]->result.get();
      if (r.exit_code == 0) {
        parts[k] = listing::load(outs[k]);
        continue;
      }
    } catch (const std::exception&) {
      // listed here below
    }
    parts[k] = listing::list_below(source, shares[k]);
  }
  return listing::join(std::move(top), deep, std::move(parts));
}

StartedStep start_step(const std::string& title, const std::string& component,
                       const std::vector<std::string>& arguments, const fs::path& program) {
  std::vector<std::string> argv{files::path_text(program.empty() ? platform::executable_path() : program),
                                component};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // A step starts no program of its own: no console for it.
  process::Options options;
  options.without_console = true;
  return {title,
          std::async(std::launch::async, [argv = std::move(argv), options] { return process::run(argv, options); })};
}

StepOutput finish_step(StartedStep& step) {
  const process::Result r = step.result.get();
  std::string out = text::replace_invalid_utf8(r.out);
  const std::string_view shown = text::strip(out);
  if (!shown.empty()) {
    std::istringstream lines{std::string(shown)};
    for (std::string line; std::getline(lines, line);) std::cout << "   " << line << "\n";
    std::cout.flush();
  }
  std::string err = text::replace_invalid_utf8(r.err);
  if (r.exit_code != 0)
    throw UserError("Шаг «" + step.title + "» завершился с ошибкой:\n" + text::tail(text::strip(err), 1500));
  return {std::move(out), std::move(err)};
}

void run_step(const std::string& title, const std::string& component,
              const std::vector<std::string>& arguments, const fs::path& program) {
  console::log(title);
  StartedStep step = start_step(title, component, arguments, program);
  finish_step(step);
}

void swap(const fs::path& new_file, const fs::path& final_file, const SwapPolicy& policy) {
  std::function<std::error_code(const fs::path&, const fs::path&)> attempt = policy.rename;
  if (!attempt && !policy.kept.empty())
    attempt = [&](const fs::path& from, const fs::path& to) { return platform::replace_keeping(from, to, policy.kept); };
  if (!attempt) attempt = platform::replace_file;
  const files::SwapMark mark(final_file, policy.attempts * policy.wait + SWAP_MARK_SPARE);
  for (int i = 0; i < policy.attempts; ++i) {
    const std::error_code ec = attempt(new_file, final_file);
    if (!ec) return;
    if (!in_use(ec)) throw fs::filesystem_error("rename", new_file, final_file, ec);
    std::this_thread::sleep_for(policy.wait);
  }
  throw UserError("Не удалось заменить " + files::path_text(final_file) +
                  ": файл занят. Остановите студию и повторите.");
}

void remove_folder(const fs::path& folder, const RotationPolicy& policy) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  retrying(
      [&] {
        std::error_code removing;
        fs::remove_all(files::system_path(folder), removing);
        return removing;
      },
      folder, "Не удалось удалить " + files::path_text(folder), policy);
}

void rename_folder(const fs::path& from, const fs::path& to, const RotationPolicy& policy) {
  retrying(
      [&] {
        std::error_code renaming;
        fs::rename(from, to, renaming);
        return renaming;
      },
      from, "Не удалось переименовать " + files::path_text(from) + " в " + files::path_text(to), policy);
}

int listing_part_main(const std::vector<std::string>& args) {
  CLI::App app("Korvalis: часть списка выгрузки для перестройки индекса", "korvalis __listing");
  cmdline::russify(app);
  std::string root, folders, out;
  app.add_option("--root", root, "Папка выгрузки")->required();
  app.add_option("--folders", folders, "Список папок, содержимое которых перечислить")->required();
  app.add_option("--out", out, "Куда записать часть списка")->required();
  if (auto code = cmdline::parse(app, args, std::cout, std::cerr)) return *code;
  return cmdline::run_reporting([&] {
    listing::save(listing::list_below(files::utf8_path(root), listing::load(files::utf8_path(folders))),
                  files::utf8_path(out));
  });
}

std::string last_update_json(const std::tm& finished, int64_t seconds, const std::optional<checks::Counts>& problems) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &finished);
  std::string out = std::string("{\"finished\": \"") + stamp + "\", \"seconds\": " + std::to_string(seconds);
  if (problems)
    out += ", \"problems\": {\"error\": " + std::to_string(problems->errors) +
           ", \"warning\": " + std::to_string(problems->warnings) + "}";
  return out + "}";
}

namespace {

// A live database copied for an incremental build: as a file when its
// log holds nothing (no writer ever leaves one behind but a killed one),
// else through SQLite, so that what the log holds comes along.
void copy_database(const fs::path& live, const fs::path& copy) {
  remove_with_companions(copy);
  std::error_code ec;
  const auto log_size = fs::file_size(fs::path(live) += "-wal", ec);
  if (ec || log_size == 0) {
    fs::copy_file(live, copy);
    return;
  }
  sqlite::Db from = sqlite::open_read_only(live);
  sqlite::Db to = sqlite::Db::open(copy);
  sqlite3_backup* b = sqlite3_backup_init(to.get(), "main", from.get(), "main");
  if (!b) throw DbError(std::string("SQLite: ") + sqlite3_errmsg(to.get()));
  const int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw DbError(std::string("SQLite: ") + sqlite3_errstr(rc));
}

// The database a build kept when it made another live, to be brought up
// to date by the next incremental build instead of a copy of the live one:
//
//   data/index.spare.sqlite3               the index as the build before
//                                          the last one left it
//   data/index.spare.last_build.sqlite3    what that build read
//                                          (build_state.h)
//
// The state is written once the file is in place and removed before the
// file is touched: a spare with its state holds exactly that state.
struct Spare {
  fs::path file;
  fs::path state;
};

Spare spare_of(const fs::path& live) {
  const std::string stem = files::path_text(live.stem());  // "index"
  return {live.parent_path() / files::utf8_path(stem + ".spare.sqlite3"),
          live.parent_path() / files::utf8_path(stem + ".spare." + BUILD_STATE_FILE)};
}

// The building file of an incremental build of `live`, and the files its
// component takes again there.
struct Readied {
  std::vector<fs::path::string_type> changed;
  bool from_spare = false;
  std::optional<platform::ContentLock> held;  // the spare's, while its component writes it
};

// The spare, renamed to `building`, when it can be trusted: its state there
// and of this format, Configuration.xml the same in it, no more than a
// third of its modules to take again (those changed since it was live, and
// since then; `objects_alike`: no object come or gone meanwhile either), and
// no one else holding its lock (a studio's reader of the file it was).
// The component then takes the files that differ from the spare's state
// to the live one's or to `now`. Else a copy of `live`, which takes what
// `live_changes` lists.
Readied ready_building(const fs::path& live, const fs::path& building, const BuildState* kept,
                       const BuildState& live_state, const BuildState& now, const Changes& live_changes,
                       bool objects_alike) {
  Readied r;
  const Spare spare = spare_of(live);
  std::error_code ec;
  if (kept && kept->format == build_format() && fs::is_regular_file(spare.file, ec)) {
    const Changes to_live = compare(*kept, live_state), to_now = compare(*kept, now);
    std::set<fs::path::string_type> both(to_live.files.begin(), to_live.files.end());
    both.insert(to_now.files.begin(), to_now.files.end());
    const int64_t modules = std::count_if(both.begin(), both.end(), is_module);
    const bool trusted = !to_live.configuration && !to_now.configuration && modules * 3 <= modules_of(*kept) &&
                         (!objects_alike || (!to_live.objects_listed && !to_now.objects_listed));
    if (trusted) r.held = platform::try_lock_alone(spare.file);
    if (r.held) {
      // Untrusted from here on, until it is live and spare again.
      fs::remove(spare.state);
      platform::sync_folder(live.parent_path());
      remove_with_companions(building);
      fs::rename(spare.file, building);
      r.changed.assign(both.begin(), both.end());
      r.from_spare = true;
      return r;
    }
  }
  copy_database(live, building);
  r.changed = live_changes.files;
  return r;
}

// The states of the spares of the code index and the reference map: most
// often one file under two names, read once.
struct SpareStates {
  std::shared_ptr<const BuildState> index, dependencies;
};

SpareStates load_spare_states(const fs::path& index_live, const fs::path& deps_live) {
  const auto load = [](const fs::path& file) -> std::shared_ptr<const BuildState> {
    std::optional<BuildState> s = load_state(file);
    return s ? std::make_shared<const BuildState>(std::move(*s)) : nullptr;
  };
  SpareStates s;
  s.index = load(spare_of(index_live).state);
  std::error_code ec;
  s.dependencies = fs::equivalent(spare_of(index_live).state, spare_of(deps_live).state, ec) && !ec
                       ? s.index
                       : load(spare_of(deps_live).state);
  return s;
}

// Whether a step's database keeps a spare.
bool spared(std::string_view component) { return component == "__indexer" || component == "__dependencies"; }

// Waits for a step; on a terminal its line shows meanwhile how far the
// component has come, as it says in `progress_file`, and is blanked before
// the step's own output.
void wait_showing_progress(StartedStep& step, const fs::path& progress_file) {
  if (progress_file.empty()) return;
  size_t shown = 0;
  while (step.result.wait_for(progress::PROGRESS_EVERY) != std::future_status::ready) {
    const std::optional<progress::Reading> r = progress::read(progress_file);
    if (!r) continue;
    const std::string line = "   " + step.title + ": " + std::to_string(r->done) + " из " + std::to_string(r->total);
    const size_t width = text::code_points(line);
    std::cout << "\r" << line << std::string(shown > width ? shown - width : 0, ' ') << std::flush;
    shown = std::max(shown, width);
  }
  if (shown > 0) std::cout << "\r" << std::string(shown, ' ') << "\r" << std::flush;
}

// "1,2" for 1.23 seconds, as the Russian texts write a fraction.
std::string seconds_text(std::chrono::steady_clock::duration d) {
  const int64_t tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

}  // namespace

std::string last_update_json(const std::tm& finished, int64_t seconds, const UpdateSummary& summary,
                             const std::optional<checks::Counts>& problems) {
  const std::string without = last_update_json(finished, seconds);  // {"finished": ..., "seconds": N}
  std::string line = without.substr(0, without.size() - 1);
  line += std::string(", \"build\": \"") + (summary.full ? "full" : "incremental") +
          "\", \"modules\": " + std::to_string(summary.modules) + ", \"objects\": " +
          std::to_string(summary.objects);
  if (problems) line += last_update_json(finished, seconds, problems).substr(without.size() - 1);
  else line += "}";
  return line;
}

platform::FileLock rebuild_lock(const fs::path& data) {
  const fs::path lock_file = data / "index.lock";
  std::optional<platform::FileLock> lock = platform::try_lock_file(lock_file);
  if (!lock)
    throw UserError("Индекс уже перестраивается другим запуском (файл блокировки " + files::path_text(lock_file) +
                    "). Дождитесь его окончания.");
  return std::move(*lock);
}

void cmd_index(const Settings& settings, bool skip_dump, bool full) {
  const fs::path& data = settings.data_dir;
  const fs::path& source = settings.source_dir;
  files::create_folders(data);
  // One rebuild at a time: a second one would remove the first's export and
  // building files under it.
  const platform::FileLock lock = rebuild_lock(data);
  const bool with_history = history_enabled(settings);  // a wrong value stops the run before it begins

  // What a rebuild killed before its end left: its listing, change and
  // progress files, a state on its way to a spare, a checks' cache half
  // written.
  files::remove_leftovers(data, [](const std::string& name) {
    for (const char* left : {".listing", ".changes.", ".progress.", ".spared_state."})
      if (name.starts_with(left) && files::is_hidden_sibling(name)) return true;
    return name.starts_with(".checks.sqlite3.") && files::is_hidden_sibling(name, ".building");
  });

  std::string mode;
  if (auto onec = settings.values.find("onec"); onec != settings.values.end() && onec->is_object())
    mode = string_value(settings, *onec, "mode");
  if (!skip_dump && mode != "manual") {
    const fs::path fresh = sibling(source, ".new"), old = sibling(source, ".old");
    // What an earlier run left (a failed export, an old export still held
    // open when it ended) goes first, before the long export.
    remove_folder(fresh);
    remove_folder(old);
    dump_config(settings, fresh, source);
    remove_folder(old);
    if (fs::exists(source)) rename_folder(source, old);
    rename_folder(fresh, source);
    // Still held, it stays for the next run to clear.
    std::error_code ignored;
    fs::remove_all(old, ignored);
    if (onec_extensions(settings)) dump_and_rotate_extensions(settings);
  }

  std::error_code ec;
  if (!fs::is_regular_file(source / "Configuration.xml", ec)) {
    throw UserError("В " + files::path_text(source) +
                    " нет Configuration.xml. Выгрузите конфигурацию в эту папку (Конфигуратор → "
                    "Конфигурация → Выгрузить конфигурацию в файлы).");
  }

  const auto start = std::chrono::steady_clock::now();
  const std::string source_text = files::path_text(source);
  const fs::path index_building = data / "index.building.sqlite3";
  const fs::path deps_building = data / "dependencies.building.sqlite3";
  const fs::path index_live = data / "index.sqlite3", deps_live = data / "dependencies.sqlite3";
  const fs::path metadata_live = data / "metadata.sqlite3";
  const fs::path state_file = data / BUILD_STATE_FILE;

  // What the last build read, and what changed since: the databases are
  // built anew only when it cannot tell, or when too much changed. The
  // list is read while the export is listed.
  std::future<std::optional<BuildState>> loading =
      std::async(std::launch::async, [&state_file] { return load_state(state_file); });
  std::future<SpareStates> loading_spares =
      std::async(std::launch::async, [&] { return load_spare_states(index_live, deps_live); });
  std::optional<ListingFile> listed;
  listed.emplace(data, source);
  // The history reads the export and writes its own repository beside the
  // databases' steps; its version comes once they are in place.
  std::optional<HistoryBeside> history;
  if (with_history) history.emplace(settings, listed->listing);
  std::optional<BuildState> previous = loading.get();
  std::string full_reason;
  if (full)
    full_reason = "задан --full";
  else if (!previous)
    full_reason = "нет списка файлов прошлой сборки";
  else if (previous->format != build_format())
    full_reason = "изменился формат индекса";
  else if (!fs::is_regular_file(index_live, ec) || !fs::is_regular_file(deps_live, ec) ||
           !fs::is_regular_file(metadata_live, ec))
    full_reason = "нет прошлых баз";
  // The extensions' modules are stored after the configuration's and read
  // from a folder of their own: the code index takes them in whole builds.
  const bool with_extensions = onec_extensions(settings) && fs::is_directory(settings.extensions_dir, ec);
  if (full_reason.empty() && with_extensions && !fs::is_empty(settings.extensions_dir, ec))
    full_reason = "в индекс входят расширения конфигурации";
  const listing::Listing& listing_now = listed->listing;
  BuildState now = state_of(source, listing_now, full_reason.empty() ? &*previous : nullptr);
  Changes changes;
  if (full_reason.empty()) {
    changes = compare(*previous, now);
    const int64_t before = modules_of(*previous);
    if (changes.configuration)
      full_reason = "изменён Configuration.xml";
    else if (changes.modules * 3 > before)
      full_reason = "изменено больше трети модулей (" + std::to_string(changes.modules) + " из " +
                    std::to_string(before) + ")";
  }
  const bool full_build = !full_reason.empty();

  struct Step {
    const char* title;
    const char* component;
    fs::path building;
    fs::path live;
    std::vector<std::string> arguments;
  };
  std::vector<Step> steps;
  HiddenFiles changes_file;
  // The spares being brought up to date, locked until their components end.
  std::vector<platform::ContentLock> spares_held;
  if (full_build) {
    console::log("Полная перестройка: " + full_reason + ".");
    // The three components each read the export on their own, so they run
    // at once; their databases go live in this order, each only after the
    // ones before it did. A run that stops leaves the building files where
    // they are, for the next run to clear (a swap that gave up leaves the
    // whole new database).
    steps = {
        {"Индекс: index", "__indexer", index_building, index_live,
         {"index", "--root", source_text, "--db", files::path_text(index_building), "--listing",
          files::path_text(listed->path())}},
        {"Индекс: dependencies", "__dependencies", deps_building, deps_live,
         {"--source", source_text, "--out", files::path_text(deps_building), "--listing",
          files::path_text(listed->path())}},
        {"Индекс: метаданные из XML", "__metadata", metadata::building_path(metadata_live), metadata_live,
         {"--source", source_text, "--out", files::path_text(metadata_live), "--leave-building", "--listing",
          files::path_text(listed->path())}},
    };
    // The extensions go into the code index beside the configuration.
    if (with_extensions)
      steps.front().arguments.insert(steps.front().arguments.end(),
                                     {"--extensions", files::path_text(settings.extensions_dir)});
    for (size_t i = 0; i + 1 < steps.size(); ++i) remove_with_companions(steps[i].building);
  } else if (changes.any()) {
    // Only what changed, in the spares brought up to date or in copies of
    // the live databases: the files to take again go to each component as
    // a listing of their own.
    std::optional<SpareStates> spares_read;
    const auto spare_states = [&]() -> const SpareStates& {
      if (!spares_read) spares_read = loading_spares.get();
      return *spares_read;
    };
    const auto incremental = [&](const Readied& r) {
      const fs::path changed_list = files::hidden_sibling(data / "changes");
      changes_file.paths.push_back(changed_list);
      listing::Listing changed;
      for (const auto& p : r.changed) changed.push_back({p, listing::Kind::file, 0, {}});
      listing::save(changed, changed_list);
      return std::vector<std::string>{"--listing", files::path_text(listed->path()), "--changes",
                                      files::path_text(changed_list)};
    };
    if (!changes.files.empty()) {
      const SpareStates& spares = spare_states();
      Readied r = ready_building(index_live, index_building, spares.index.get(), *previous, now, changes, false);
      Step s{"Индекс: index", "__indexer", index_building, index_live,
             {"index", "--root", source_text, "--db", files::path_text(index_building)}};
      const std::vector<std::string> more = incremental(r);
      s.arguments.insert(s.arguments.end(), more.begin(), more.end());
      // The spare's modules take the ids the live index gives them.
      if (r.from_spare) s.arguments.insert(s.arguments.end(), {"--ids-from", files::path_text(index_live)});
      if (r.held) spares_held.push_back(std::move(*r.held));
      steps.push_back(std::move(s));
    }
    // The references name only objects the export holds: when objects come
    // or go, every module is read again.
    if (changes.objects_listed) {
      remove_with_companions(deps_building);
      steps.push_back({"Индекс: dependencies", "__dependencies", deps_building, deps_live,
                       {"--source", source_text, "--out", files::path_text(deps_building), "--listing",
                        files::path_text(listed->path())}});
    } else if (changes.modules > 0) {
      const SpareStates& spares = spare_states();
      Readied r = ready_building(deps_live, deps_building, spares.dependencies.get(), *previous, now, changes, true);
      Step s{"Индекс: dependencies", "__dependencies", deps_building, deps_live,
             {"--source", source_text, "--out", files::path_text(deps_building)}};
      const std::vector<std::string> more = incremental(r);
      s.arguments.insert(s.arguments.end(), more.begin(), more.end());
      if (r.held) spares_held.push_back(std::move(*r.held));
      steps.push_back(std::move(s));
    }
    // The metadata is read from the XML files and the objects' folders.
    if (changes.xml > 0 || changes.objects_listed)
      steps.push_back({"Индекс: метаданные из XML", "__metadata", metadata::building_path(metadata_live),
                       metadata_live,
                       {"--source", source_text, "--out", files::path_text(metadata_live), "--leave-building", "--listing",
          files::path_text(listed->path())}});
  }

  // What the rest of the run asks of the last build's list, which then goes:
  // the checks that follow are the run's largest part.
  const bool previous_current = previous && previous->format == build_format();
  const bool files_alike = previous && now.files == previous->files && now.objects == previous->objects;
  previous.reset();
  platform::return_free_memory();

  // On a terminal the code index and the reference map say how far they
  // have come.
  const bool terminal = console::output_is_terminal();
  std::vector<fs::path> progress_files(steps.size());
  HiddenFiles progress_gone;
  std::vector<std::optional<StartedStep>> started(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i == 0) console::log(steps[i].title);
    if (terminal && std::string_view(steps[i].component) != "__metadata") {
      progress_files[i] = files::hidden_sibling(data / "progress");
      progress_gone.paths.push_back(progress_files[i]);
      steps[i].arguments.insert(steps[i].arguments.end(), {"--progress", files::path_text(progress_files[i])});
    }
    started[i] = start_step(steps[i].title, steps[i].component, steps[i].arguments);
  }
  // What the export held that the builds went without, as the code index
  // counts it: the folders the listing could not read (named in its
  // output), and the files it could not (gone or refused after the
  // listing). The reference map reads the same listing.
  int64_t skipped = 0;
  size_t finished = 0;
  std::exception_ptr failure;
  for (size_t i = 0; i < steps.size() && !failure; ++i) {
    if (i > 0) console::log(steps[i].title);
    try {
      wait_showing_progress(*started[i], progress_files[i]);
      const StepOutput shown = finish_step(*started[i]);
      if (std::string_view(steps[i].component) == "__indexer" && (skipped = index_errors(shown.out)) > 0)
        show_file_errors(shown.err);
      ++finished;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The checks' cache, made from the databases about to be replaced, lets
  // the checks read again only what the changes reach.
  std::optional<checks::Changes> check_changes;
  if (!full_build && !failure && checks_cache_current(settings)) {
    check_changes.emplace();
    check_changes->objects = changes.objects_listed;
    for (const auto& p : changes.files) check_changes->files.push_back(files::path_text(fs::path(p)));
  }
  // The databases of the steps that finished before any failed go live
  // together, one rename after another under one mark, which the studio's
  // readers wait out (explore/databases.h): a request never reads one
  // file of this rebuild beside another of the last.
  // From the first swap on, the databases no longer match the last build's
  // list: it goes first, and the new one comes once all are in place and
  // checked.
  // The live databases replaced become the spares, with that list as
  // their state; the spares replaced lose theirs first.
  spares_held.clear();  // no reader waits for them: none reads the building files
  HiddenFiles spared_state;
  if (finished > 0) {
    if (previous_current) {
      spared_state.paths.push_back(files::hidden_sibling(data / "spared_state"));
      fs::rename(state_file, spared_state.paths.front());
    } else {
      fs::remove(state_file);
    }
    for (size_t i = 0; i < finished; ++i)
      if (spared(steps[i].component)) fs::remove(spare_of(steps[i].live).state);
    platform::sync_folder(data);
  }
  std::vector<size_t> kept;  // the steps whose live database became the spare
  {
    const files::SwapMark together(data / files::SWAP_SET, files::SWAP_MARK_MOST);
    for (size_t i = 0; i < finished; ++i) {
      // On the disk before it becomes the live database, and its new name
      // after: a power cut then finds the old database or the whole new one.
      // A database brought up to date from its spare writes only the pages
      // that changed.
      platform::sync_file(steps[i].building);
      SwapPolicy policy;
      if (spared(steps[i].component) && fs::is_regular_file(steps[i].live, ec)) {
        policy.kept = spare_of(steps[i].live).file;
        kept.push_back(i);
      }
      cli::swap(steps[i].building, steps[i].live, policy);  // not std::filesystem::swap of the two paths
      platform::sync_folder(data);
    }
  }
  // The state file is never written again once in place: each spare's is
  // another name of it (a copy where the file system has no links). They
  // reach the disk with last_update.json; a spare whose state did not stays
  // untrusted.
  if (!spared_state.paths.empty()) {
    for (const size_t i : kept) {
      const Spare spare = spare_of(steps[i].live);
      std::error_code linked;
      fs::create_hard_link(spared_state.paths.front(), spare.state, linked);
      if (!linked) continue;
      const fs::path written = files::hidden_sibling(spare.state);
      spared_state.paths.push_back(written);
      fs::copy_file(spared_state.paths.front(), written);
      platform::sync_file(written);
      if (const std::error_code renamed = platform::replace_file(written, spare.state))
        throw fs::filesystem_error("rename", written, spare.state, renamed);
    }
  }
  if (failure) std::rethrow_exception(failure);

  // The checks read the databases just put in place; their findings go
  // beside them in one step. A failure of the checks leaves the databases
  // live and says so (and the next rebuild a full one). With nothing
  // rebuilt, the findings beside the databases are theirs still.
  std::optional<checks::Counts> problems;
  const fs::path problems_file = data / checks::PROBLEMS_FILE;
  if (steps.empty() && fs::is_regular_file(problems_file, ec)) {
    try {
      problems = checks::count(checks::parse_findings(files::read_file(problems_file)));
    } catch (const std::exception&) {
      // checked again below
    }
  }
  const bool checked_before = problems.has_value();
  if (!checked_before) {
    try {
      problems = check_after_rebuild(settings, check_changes);
      console::log("Проверки конфигурации: ошибок " + std::to_string(problems->errors) + ", предупреждений " +
                   std::to_string(problems->warnings));
    } catch (const std::exception& e) {
      console::log(std::string("Проверки конфигурации не выполнены: ") + e.what());
    }
  }
  // The history records what the databases now hold; a version it cannot
  // record (a folder it cannot read) leaves the databases live and says so.
  if (history) history->finish();
  // The list of what the databases now hold, once they are checked too.
  if (problems && (!steps.empty() || !files_alike))
    save_state(now, state_file);

  const auto took = std::chrono::steady_clock::now() - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(took).count();
  const std::tm local = platform::local_now();
  const UpdateSummary summary{full_build, full_build ? modules_of(now) : changes.modules,
                              full_build ? objects_of(now) : changes.objects};
  // Written beside and renamed over, so a reader never sees half a file.
  files::write_atomic(data / "last_update.json", last_update_json(local, seconds, summary, problems));
  platform::sync_folder(data);
  if (!full_build)
    console::log("Изменено модулей: " + std::to_string(changes.modules) + ", объектов: " +
                 std::to_string(changes.objects) + "; обновлено за " + seconds_text(took) + " с");
  if (skipped > 0)
    throw UserError("Индексы обновлены не полностью: не удалось прочитать папок и файлов выгрузки: " +
                    std::to_string(skipped) + " (названы выше). Студия подхватит индексы без перезапуска.");
  console::log("Индексы обновлены. Студия подхватит их без перезапуска.");
}

}  // namespace korvalis::cli

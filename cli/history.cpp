/*
 * Records a version of the export beside a rebuild, prunes the stored versions and compares two
 * exports. HistoryBeside records on a thread of its own, with a callback that blocks until the
 * rebuild answers: finish() says yes, and the destructor says no if finish() never ran. The thread
 * only collects its lines; finish() logs them from the caller's thread. Pruning takes the
 * rebuild's lock, the comparison does not.
 */
#include "cli/history.h"

#include <ctime>
#include <functional>
#include <iostream>

#include "base/console.h"
#include "base/errors.h"
#include "base/files.h"
#include "cli/rebuild.h"
#include "history/history.h"

namespace korvalis::cli {

bool history_enabled(const Settings& settings) {
  auto it = settings.values.find("history");
  if (it == settings.values.end() || it->is_null()) return true;
  // The string "false" is refused here too, and not taken for true.
  if (!it->is_boolean())
    throw UserError("В файле настроек " + files::path_text(settings.file) +
                    " значение \"history\" должно быть true или false.");
  return it->get<bool>();
}

namespace {

// What the rebuild logs of the version, as lines; `proceed` as record_export
// takes it.
std::vector<std::string> record_quietly(const Settings& settings, const listing::Listing& files,
                                        const std::function<bool()>& proceed) {
  if (const auto user = history::user_work_tree(settings.source_dir))
    return {"История: папка выгрузки находится в репозитории git " + files::path_text(user->repository) +
            "; он не изменяется, студия читает версии из него."};
  std::vector<std::string> lines{"История: запись версии выгрузки"};
  const auto recorded = history::record_export(history::own_repository(settings.data_dir), settings.source_dir,
                                               files, std::time(nullptr), proceed);
  if (recorded)
    lines.push_back("История: версия " + recorded->id.substr(0, 10) + " — " + recorded->message);
  else
    lines.push_back("История: выгрузка не изменилась, новая версия не записана.");
  return lines;
}

}  // namespace

HistoryBeside::HistoryBeside(const Settings& settings, const listing::Listing& files) {
  // Shared, because std::function needs a callable it can copy and a plain future cannot be
  // copied.
  std::shared_future<bool> go_on = go_on_.get_future().share();
  // The async policy starts the work now and not at the first get(). `settings` is captured by
  // reference, so it must outlive the object as `files` must.
  lines_ = std::async(std::launch::async, [&settings, &files, go_on] {
    return record_quietly(settings, files, [go_on] { return go_on.get(); });
  });
}

HistoryBeside::~HistoryBeside() {
  // The answer comes before the wait, since the thread may be blocked on it. A promise takes one
  // value only, hence the check.
  if (!answered_) go_on_.set_value(false);
  // After finish() the future is no longer valid. Otherwise wait() lets the thread end without
  // rethrowing what it threw.
  if (lines_.valid()) lines_.wait();
}

// To be called once: a second set_value would throw.
void HistoryBeside::finish() {
  answered_ = true;
  go_on_.set_value(true);
  try {
    // get() waits for the thread and rethrows its exception, so a failed recording costs one log
    // line and the rebuild goes on.
    for (const std::string& line : lines_.get()) console::log(line);
  } catch (const std::exception& e) {
    console::log(std::string("История: версия не записана: ") + e.what());
  }
}

void cmd_history_prune(const Settings& settings, int64_t keep) {
  fs::create_directories(settings.data_dir);
  // Held until the function returns. When a rebuild is running this throws and does not wait.
  const platform::FileLock lock = rebuild_lock(settings.data_dir);
  const history::Pruned p = history::prune(history::own_repository(settings.data_dir), keep);
  console::log("История: оставлено версий " + std::to_string(p.kept) + ", удалено " + std::to_string(p.removed) +
               "; объектов в репозитории " + std::to_string(p.objects) + ".");
}

int cmd_compare(const Settings& settings, const std::string& folder, const std::string& format) {
  const fs::path other = files::absolute_normal(files::utf8_path(folder));
  // Both folders are checked before the comparison, and the first that fails ends the command.
  for (const fs::path& f : {settings.source_dir, other}) {
    std::error_code ec;
    if (!fs::is_regular_file(f / "Configuration.xml", ec)) {
      std::cerr << "В " << files::path_text(f) << " нет Configuration.xml: это не выгрузка конфигурации.\n";
      return 2;
    }
  }
  const history::ChangeTree tree = history::compare_folders(settings.source_dir, other);
  // A format other than "json" prints the text form.
  if (format == "json") {
    json::OrderedJson out = {{"from", files::path_text(settings.source_dir)}, {"to", files::path_text(other)}};
    const json::OrderedJson more = history::to_json(tree);
    // The tree's keys follow "from" and "to", which were put in first.
    for (const auto& [k, v] : more.items()) out[k] = v;
    std::cout << json::dump(out) << "\n";
  } else {
    std::cout << "Сравнение выгрузок: " << files::path_text(settings.source_dir) << " → " << files::path_text(other)
              << "\n" << history::to_text(tree);
  }
  std::cout.flush();
  return 0;
}

}  // namespace korvalis::cli

#pragma once
// The history's commands: the version written after each rebuild,
// `history prune` and `compare`.
//
//   settings.json  "history": true (the default) or false: whether `index`
//                  writes data/history.git

#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/listing.h"
#include "cli/settings.h"

namespace korvalis::cli {

// Whether `index` keeps the versions: the setting "history", true when
// absent or null. Throws UserError naming the file for a value that is not
// true or false.
bool history_enabled(const Settings& settings);

// The rebuild's version of the export when the setting is on, under its
// lock: the export (listed as `files`) committed to data/history.git, unless
// the export folder is inside a git work tree of the user's own (left alone:
// the studio reads that one). Started with the listing, it reads the export
// and writes its objects while the databases are built; finish() then lets
// it become a version and logs what it did, at that point of the rebuild's
// output (a failure as "История: версия не записана: …"). Destroyed
// unfinished (the rebuild failed), it makes no version and waits for its
// thread.
class HistoryBeside {
 public:
  // `files` must outlive the object.
  HistoryBeside(const Settings& settings, const listing::Listing& files);
  HistoryBeside(const HistoryBeside&) = delete;
  HistoryBeside& operator=(const HistoryBeside&) = delete;
  ~HistoryBeside();
  void finish();

 private:
  std::promise<bool> go_on_;
  std::future<std::vector<std::string>> lines_;
  bool answered_ = false;
};

// korvalis history prune --keep N, under the rebuild's lock.
void cmd_history_prune(const Settings& settings, int64_t keep);

// korvalis compare FOLDER --format text|json: the change tree from the
// current export to FOLDER on standard output. 0 whatever the
// differences; 2 with the message on standard error when either folder is
// no export.
int cmd_compare(const Settings& settings, const std::string& folder, const std::string& format);

}  // namespace korvalis::cli

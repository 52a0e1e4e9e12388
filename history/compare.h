#pragma once
// How a change tree is made from the files that differ between two sides
// (two trees of versions, two export folders). Used inside history/ only.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <git2.h>

#include "history/file_record.h"
#include "history/history.h"

namespace korvalis::history {

// One file that differs: "/"-separated path.
struct Difference {
  std::string path;
  Status status;
};

// One side of a comparison: the bytes of a file it holds, and whether it
// holds one.
struct Side {
  std::function<std::string(const std::string& path)> read;
  std::function<bool(const std::string& path)> has;
};

// A tree of a version as a side (null: no files). The tree and the
// repository must outlive the side.
Side tree_side(git_repository* repo, git_tree* tree);

// The change tree of the differences. Methods are compared (both texts
// read) only when `methods` is set; binary files are told only then too.
ChangeTree change_tree(const std::vector<Difference>& differences, const Side& from, const Side& to, bool methods);

// The files of two flat listings (path -> blob id) that differ.
std::vector<Difference> differences(const std::map<std::string, git_oid>& from,
                                    const std::map<std::string, git_oid>& to);

// The files that differ between two trees (either may be null: no files),
// identical subtrees skipped.
std::vector<Difference> differences(git_repository* repo, git_tree* from, git_tree* to);

}  // namespace korvalis::history

namespace korvalis::history {

// One file of an export as listed: "/"-separated path, size and time.
struct ExportFile {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // listing::Entry::modified
};

// The files of an export as the history keeps them: the listing's files,
// "/"-separated, in the listing's order (path_less), without
// ConfigDumpInfo.xml at the top (links are not followed). Throws UserError
// for a folder that could not be listed.
std::vector<ExportFile> export_files(const listing::Listing& listing);

// Each file of the export at `root` with its size, time and blob id, in the
// order of `files`, the files read by several threads at once (the CPUs the
// process may use). With `known` (the record of the newest version, in the
// same order), a file whose listed size and time are the recorded ones
// takes the recorded blob unread. With a repository every blob read that it lacks is
// written into it as well, each a loose object written whole or not at all.
// A time within RACY of the scan's start (or later) is left unrecorded.
std::vector<RecordedFile> scan_files(const fs::path& root, std::vector<ExportFile> files,
                                     const std::vector<RecordedFile>* known, const fs::path& repository);

// Each file's blob id, every file read.
std::map<std::string, git_oid> blob_ids(const fs::path& root, std::vector<ExportFile> files);

}  // namespace korvalis::history

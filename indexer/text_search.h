#pragma once
// The text stage of the search (search.h): the modules whose stored text
// holds one of a query's case variants, found through the trigram index
// where the file has a complete one, else by a scan of every text, in
// parallel parts either way. Shared by the stages beside it in this folder;
// callers elsewhere use text_matches (search.h).
//
//   variants {"Запрос", "запрос", "ЗАПРОС"}, limit 3
//     trigram index complete  ->  its candidates' texts (or only their named
//                                 segments) checked, ascending
//     otherwise               ->  every text scanned, in parts of about
//                                 equal bytes, joined in id order
//     either way              ->  the same ids, e.g. {12, 40, 41}

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/pool.h"
#include "base/read_pool.h"
#include "base/sqlite.h"

struct sqlite3;

namespace korvalis::indexer {

// text_matches on `pool` with two more inputs of the search's own: `skip`,
// ids ascending, left out as if their texts did not match (the modules the
// name passes found), and `readers`, connections to the file of `index` kept
// for its readers (none: the parts open their own).
std::vector<int64_t> text_matches_except(sqlite::Db& index, const std::vector<std::string>& variants, int64_t limit,
                                         parallel::Pool* pool, const std::vector<int64_t>& skip,
                                         sqlite::ReadPool* readers);

// Makes the SQL function contains_any(text, v1, ..., vn) known to `db`:
// 1 when the text contains one of the v, ASCII letters compared without
// case and every other byte exactly (what "text LIKE '%v%' ESCAPE '\'"
// answers for the escaped v), in one call per row; 0 for a null text.
void register_contains_any(sqlite3* db);

// The file behind a connection, for the connections of its own that a
// parallel reader opens.
std::filesystem::path file_of(sqlite::Db& db);

}  // namespace korvalis::indexer

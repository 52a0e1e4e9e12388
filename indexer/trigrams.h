#pragma once
// The trigram index of module texts: for every three code points that
// follow each other somewhere in a text, the modules whose text holds them.
// It answers which modules may contain a text, so the text pass reads only
// those instead of every module; the pass's own rule then decides.
//
//   module_trigrams (trigram INTEGER PRIMARY KEY, modules BLOB)
//   trigram_state   (modules INTEGER)   one row once the index is complete
//
// A trigram is three code points, each folded by the simple case folding
// of Unicode (one code point to one: "Ё" -> "ё", "K" -> "k"), packed into
// 21 bits each:
//
//   "Тов"  ->  (U+0442 << 42) | (U+043E << 21) | U+0432
//
// `modules` lists the ids of the modules that hold the trigram, ascending,
// as the differences from the id before (the first from 0), each an
// unsigned LEB128 varint:
//
//   ids 3, 4, 300  ->  03 01 A8 02
//
// Why it never misses a module the pass would find: the pass looks for the
// case variants of the query with LIKE, ASCII letters compared without case
// and every other byte exactly. A text that holds a variant so holds it
// under the simple folding too, code point by code point, and with it every
// trigram of the folded variant. Each variant is looked up on its own, so
// casings that change a text's length ("ß" -> "Ss" at the start, "İ" ->
// "i̇") stay right. A variant of fewer than three code points has no
// trigram: such a query is left to the scan.
//
// Segments: a module text larger than SEGMENT_BYTES is cut into runs of
// whole lines of about equal size, one per SEGMENT_BYTES begun and at most
// MOST_SEGMENTS, each ending just after a line feed (the last at the text's
// end). Beside each module id of a list, `segment_trigrams.masks` holds, in the same order, which segments
// hold the trigram within them, bit j for segment j, as a varint; 0 stands
// for every segment (so does any mask of a text of one segment):
//
//   module_segments  (module_id INTEGER PRIMARY KEY, ends BLOB)
//                    the byte offset where each segment ends, as delta
//                    varints; no row for a text of one segment
//   segment_trigrams (trigram INTEGER PRIMARY KEY, masks BLOB)
//
//   a text of 8100 bytes  ->  2 segments, the first ending after the first
//                             line feed from byte 4050, the second at 8100
//
// A variant without a line feed lies within one line, so within one
// segment, which then holds every trigram of it: only the segments in every
// mask of its trigrams need to be read.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"

namespace korvalis::indexer {

using Trigram = uint64_t;

inline constexpr const char* TRIGRAM_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS module_trigrams (
  trigram INTEGER PRIMARY KEY,
  modules BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS trigram_state (
  modules INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS segment_trigrams (
  trigram INTEGER PRIMARY KEY,
  masks BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS module_segments (
  module_id INTEGER PRIMARY KEY,
  ends BLOB NOT NULL
);
)sql";

inline constexpr size_t SEGMENT_BYTES = 4096;
inline constexpr size_t MOST_SEGMENTS = 32;
static_assert(MOST_SEGMENTS <= 32, "a mask has a bit per segment");
// A mask naming every segment.
inline constexpr uint32_t ALL_SEGMENTS = 0xFFFFFFFFu;

// The distinct trigrams of `text`, ascending. Line feeds count as code
// points, so a query across a line end finds its trigrams too.
std::vector<Trigram> text_trigrams(std::string_view text);

// Where the segments of `text` end (see above): one offset, the text's
// size, for a text of at most SEGMENT_BYTES.
std::vector<size_t> segment_ends(std::string_view text);

// The trigrams of a text with the segments that hold each.
struct TextTrigrams {
  std::vector<Trigram> trigrams;  // text_trigrams(text)
  std::vector<uint32_t> masks;    // beside each trigram; ALL_SEGMENTS for one segment
  std::vector<size_t> ends;       // segment_ends(text)
};
TextTrigrams segmented_trigrams(std::string_view text);

// The trigrams of a text that must all be present for it to be contained
// (in text order, repeats kept), or nothing when it is shorter than three
// code points.
std::optional<std::vector<Trigram>> needle_trigrams(std::string_view needle);

// Collects the posting lists of a build, module by module in ascending id
// order, and writes them in one go at the end. It runs on the build's one
// writing thread, so a trigram is found in a table of open addressing
// (kept at most half full) rather than in a map of nodes.
struct TrigramBuilder {
  struct Postings {
    Trigram trigram = 0;
    int64_t last = 0;   // the id last appended
    std::string bytes;  // delta varints
    std::string masks;  // a varint beside each id
  };
  std::vector<Postings> lists;
  std::vector<uint64_t> slots;  // trigram + 1 of each slot, 0 when empty
  std::vector<uint32_t> slot_list;  // the slot's index into `lists`
  int64_t modules = 0;
  std::vector<std::pair<int64_t, std::string>> segments;  // module_segments rows

  TrigramBuilder();
  // `id` is larger than every id added before; `trigrams` distinct.
  void add(int64_t id, const std::vector<Trigram>& trigrams);
  void add(int64_t id, const TextTrigrams& text);
  // Empties both tables and writes the lists and the state row, inside the
  // caller's transaction.
  void write(sqlite::Db& db) const;

 private:
  Postings& list_of(Trigram t);
};

// A TrigramBuilder on a thread of its own, so that the build's writing
// thread only hands each module's trigrams over:
//
//   TrigramCollector c;
//   c.add(id, std::move(trigrams));   // for each module, ids ascending
//   c.finish().write(db);             // waits for the lists, then writes
struct TrigramCollector {
  TrigramCollector();
  ~TrigramCollector();  // waits for the thread when finish() was not called
  TrigramCollector(const TrigramCollector&) = delete;
  TrigramCollector& operator=(const TrigramCollector&) = delete;

  void add(int64_t id, TextTrigrams trigrams);
  // Ends the thread once it has added everything; the lists are complete.
  const TrigramBuilder& finish();

 private:
  void collect();
  TrigramBuilder builder_;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  // Modules waiting at most, so that memory stays bounded when the thread
  // falls behind.
  static constexpr size_t QUEUE_MODULES = 64;
  std::deque<std::pair<int64_t, TextTrigrams>> queue_;
  bool done_ = false;
  std::thread thread_;  // last: started once the rest exists
};

// Empties the tables of a build that starts (their schema made where absent).
void clear_trigrams(sqlite::Db& db);

// The ids of `bytes`, a posting list as stored.
std::vector<int64_t> decode_postings(std::string_view bytes);

// A module the text pass must read, and which of its segments.
struct Candidate {
  int64_t id = 0;
  uint32_t segments = ALL_SEGMENTS;
  bool operator==(const Candidate&) const = default;
};

// The modules whose text may hold one of `variants` (ascending), with the
// segments that may (every segment for a variant holding a line feed, or
// where the file has no masks), as the trigram index tells; nothing when it
// cannot tell.
std::optional<std::vector<Candidate>> trigram_segments(sqlite::Db& index, const std::vector<std::string>& variants);

// The modules whose text may hold one of `variants` (ascending), as the
// trigram index tells; nothing when the index cannot tell (absent or
// incomplete in this file, or a variant shorter than three code points).
std::optional<std::vector<int64_t>> trigram_candidates(sqlite::Db& index, const std::vector<std::string>& variants);

}  // namespace korvalis::indexer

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
// end). Beside each module id of a list, `segment_masks.masks` holds, in
// the same order, which segments hold the trigram within them (bit j for
// segment j), as one varint v:
//
//   v = 0                    every segment (so any mask of a text of one segment)
//   1 <= v <= MOST_SEGMENTS  segment v - 1 alone
//   v > MOST_SEGMENTS        the mask v - MOST_SEGMENTS, two segments or more
//
//   segment_masks (trigram INTEGER PRIMARY KEY, masks BLOB)
//   text_segments (module_id INTEGER PRIMARY KEY, ends BLOB, marks BLOB)
//                   no row for a text of one segment; `ends`: the byte
//                   offset where each segment ends, `marks`: where the
//                   lines 1 + LINE_MARK, 1 + 2 × LINE_MARK, ... begin, so a
//                   reader can take one line without the whole text; both
//                   as delta varints
//
//   a text of 8100 bytes  ->  2 segments, the first ending after the first
//                             line feed from byte 4050, the second at 8100
//   masks of 3 lists      ->  00 03 44   every segment; segment 2 alone;
//                                         segments 0, 2 (mask 5 + 63 = 68)
//
// A variant without a line feed lies within one line, so within one
// segment, which then holds every trigram of it: only the segments in every
// mask of its trigrams need to be read.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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
CREATE TABLE IF NOT EXISTS segment_masks (
  trigram INTEGER PRIMARY KEY,
  masks BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS text_segments (
  module_id INTEGER PRIMARY KEY,
  ends BLOB NOT NULL,
  marks BLOB NOT NULL
);
)sql";

inline constexpr size_t SEGMENT_BYTES = 4096;
// How many bytes of lists a build holds in memory at most.
inline constexpr size_t SPILL_BYTES = size_t{32} << 20;
inline constexpr size_t MOST_SEGMENTS = 63;
inline constexpr size_t LINE_MARK = 128;
// Bit j for segment j.
using SegmentMask = uint64_t;
static_assert(MOST_SEGMENTS < 64, "a mask has a bit per segment, and MOST_SEGMENTS + mask fits a mask");
// A mask naming every segment.
inline constexpr SegmentMask ALL_SEGMENTS = ~SegmentMask{0};

// The distinct trigrams of `text`, ascending. Line feeds count as code
// points, so a query across a line end finds its trigrams too.
std::vector<Trigram> text_trigrams(std::string_view text);

// Where the segments of `text` end (see above): one offset, the text's
// size, for a text of at most SEGMENT_BYTES.
std::vector<size_t> segment_ends(std::string_view text);

// Where the lines 1 + LINE_MARK, 1 + 2 × LINE_MARK, ... of `text` begin.
std::vector<size_t> line_marks(std::string_view text);

// The trigrams of a text with the segments that hold each.
struct TextTrigrams {
  std::vector<Trigram> trigrams;  // text_trigrams(text)
  std::vector<SegmentMask> masks; // beside each trigram; ALL_SEGMENTS for one segment
  std::vector<size_t> ends;       // segment_ends(text)
  std::vector<size_t> line_marks; // line_marks(text)
};
TextTrigrams segmented_trigrams(std::string_view text);

// The trigrams of a text that must all be present for it to be contained
// (in text order, repeats kept), or nothing when it is shorter than three
// code points.
std::optional<std::vector<Trigram>> needle_trigrams(std::string_view needle);

// Byte streams that grow a few bytes at a time, kept in blocks carved from
// pages of one arena, so that no stream is copied to grow and a stream
// leaves unused at most the end of its last block. A stream's k-th block
// holds min(16 << k, 4096) bytes: a 4-byte reference to the next block,
// then its bytes.
//
//   Chains c;  Chains::Chain s;
//   c.append(s, 'a');  c.read(s, out);   // out == "a"
struct Chains {
  struct Chain {
    uint32_t head = 0, tail = 0;  // block references, 0 for none
    uint32_t blocks = 0;          // blocks so far
    uint32_t fill = 0;            // bytes used in the last block
  };
  void append(Chain& c, char byte);
  // Appends the bytes of `c` to `out`.
  void read(const Chain& c, std::string& out) const;
  // Bytes carved from the pages so far.
  size_t held() const { return carved; }

 private:
  // Larger than any size the C library serves from its heaps, so that each
  // page is mapped on its own and goes back to the system once freed; its
  // memory becomes resident only as it is filled.
  static constexpr uint32_t PAGE = 33u << 20;
  static constexpr uint32_t LINK = 4;
  static uint32_t block_size(uint32_t k) { return k >= 8 ? 4096 : 16u << k; }
  char* at(uint32_t ref) { return pages[ref / PAGE].get() + ref % PAGE; }
  const char* at(uint32_t ref) const { return pages[ref / PAGE].get() + ref % PAGE; }
  uint32_t carve(uint32_t size);
  std::vector<std::unique_ptr<char[]>> pages;
  uint32_t used = PAGE;  // of the last page; the first byte of the arena is never a block
  size_t carved = 0;
};

// Collects the posting lists of a build, module by module in ascending id
// order, and writes them at the end. It runs on the build's one writing
// thread, so a trigram is found in a table of open addressing (kept at
// most half full) rather than in a map of nodes.
//
// Memory stays bounded whatever the size of the build: once the lists
// held take `budget` bytes they are moved, in trigram order, to a run in a
// temporary file and collecting starts afresh; write() then merges the
// runs, each trigram's pieces in run order (so in id order), the first id
// of each piece made a difference from the last id of the one before.
struct TrigramBuilder {
  struct Postings {
    Trigram trigram = 0;
    int64_t last = 0;     // the id last appended
    Chains::Chain ids;    // delta varints
    Chains::Chain masks;  // a mask beside each id
  };
  Chains bytes;
  std::vector<Postings> lists;
  std::vector<uint64_t> slots;  // trigram + 1 of each slot, 0 when empty
  std::vector<uint32_t> slot_list;  // the slot's index into `lists`
  int64_t modules = 0;
  struct SegmentRow {
    int64_t id;
    std::string ends, marks;
  };
  std::vector<SegmentRow> segments;  // text_segments rows

  explicit TrigramBuilder(size_t budget = SPILL_BYTES);
  ~TrigramBuilder();
  TrigramBuilder(TrigramBuilder&&) noexcept;
  // `id` is larger than every id added before; `trigrams` distinct.
  void add(int64_t id, const std::vector<Trigram>& trigrams);
  void add(int64_t id, const TextTrigrams& text);
  // Empties the tables and writes the lists and the state row, inside the
  // caller's transaction; the builder is left empty.
  void write(sqlite::Db& db);
  // Runs moved to the temporary file so far.
  size_t runs() const;

 private:
  struct Spill;
  Postings& list_of(Trigram t);
  void append_varint(Chains::Chain& c, uint64_t v);
  // The lists in trigram order.
  std::vector<const Postings*> sorted() const;
  void spill();
  void reset();
  size_t budget_;
  std::unique_ptr<Spill> spill_;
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
  TrigramBuilder& finish();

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

// One module's part of the lists, for an incremental build.
struct ModuleTrigrams {
  int64_t id = 0;
  TextTrigrams trigrams;  // segmented_trigrams of its text
};
// Takes `removed` (each with the trigrams of the text it was stored with)
// out of the lists and puts `added` in, inside the caller's transaction:
// the lists, masks, segments and state row end as a build that stored the
// modules of the file would have written them. A module stored again with
// its id is in both.
void update_trigrams(sqlite::Db& db, const std::vector<ModuleTrigrams>& removed,
                     const std::vector<ModuleTrigrams>& added);

// The ids of `bytes`, a posting list as stored.
std::vector<int64_t> decode_postings(std::string_view bytes);
// The masks of `bytes`, a segment_masks list as stored, ALL_SEGMENTS
// for 0.
std::vector<SegmentMask> decode_masks(std::string_view bytes);

// A module the text pass must read, and which of its segments.
struct Candidate {
  int64_t id = 0;
  SegmentMask segments = ALL_SEGMENTS;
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

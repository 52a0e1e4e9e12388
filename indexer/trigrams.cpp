#include "indexer/trigrams.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <bit>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/errors.h"
#include "base/varint.h"
#include "base/files.h"
#include "base/text.h"

namespace korvalis::indexer {

namespace fs = std::filesystem;

namespace {

constexpr text::CodePoint REPLACEMENT = 0xFFFD;

// Simple case folding of one code point; ASCII without a call.
Trigram folded(text::CodePoint c) {
  if (c < 0) c = REPLACEMENT;
  if (c < 0x80) return static_cast<Trigram>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return static_cast<Trigram>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

// Calls `take` with each trigram of `s` in text order. ASCII and two-byte
// Cyrillic are decoded here, the basic block U+0400..U+045F folded by a
// fixed offset (U+0400..U+040F +0x50, U+0410..U+042F +0x20); everything
// else is folded, or decoded and folded, through ICU.
// A `take` that accepts three arguments gets the byte offsets where the
// trigram's first and last code points begin.
template <class Take>
void each_trigram(std::string_view s, Take take) {
  Trigram window = 0;
  size_t seen = 0;
  size_t starts[3] = {0, 0, 0};  // of the last three code points, by seen % 3
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    starts[seen % 3] = i;
    const auto byte = static_cast<unsigned char>(s[i]);
    Trigram c;
    if (byte < 0x80) {
      c = folded(byte);
      ++i;
    } else if ((byte == 0xD0 || byte == 0xD1) && i + 1 < n &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      Trigram cp = (Trigram{byte & 0x1Fu} << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      if (cp <= 0x40F) cp += 0x50;
      else if (cp <= 0x42F) cp += 0x20;
      else if (cp > 0x45F) cp = folded(static_cast<text::CodePoint>(cp));
      c = cp;
      i += 2;
    } else {
      c = folded(text::next_code_point(s, i));
    }
    window = ((window << 21) | c) & ((Trigram{1} << 63) - 1);
    if (++seen >= 3) {
      if constexpr (std::is_invocable_v<Take&, Trigram, size_t, size_t>)
        take(window, starts[seen % 3], starts[(seen + 2) % 3]);
      else
        take(window);
    }
  }
}

// The first slot to try for `key` in a table of open addressing of
// `capacity` slots, a power of two.
size_t home_slot(uint64_t key, size_t capacity) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(capacity)));
}

void append_varint(std::string& out, uint64_t v) { varint::append(out, v); }

// The varints of `bytes` in order.
std::vector<uint64_t> decode_varints(std::string_view bytes) {
  std::vector<uint64_t> out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const auto v = varint::next(bytes, at);
    if (!v) throw DbError("SQLite: повреждён список модулей индекса триграмм");
    out.push_back(*v);
  }
  return out;
}

// A mask as stored (see the header): 0 for every segment, 1 + j for
// segment j alone, MOST_SEGMENTS + mask for more.
uint64_t mask_code(SegmentMask mask, SegmentMask every) {
  if (mask == every || mask == 0) return 0;
  if (std::has_single_bit(mask)) return 1 + static_cast<uint64_t>(std::countr_zero(mask));
  return MOST_SEGMENTS + mask;
}

bool has_table(sqlite::Db& db, const char* name) {
  auto q = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  q.bind(1, name);
  return q.step();
}

}  // namespace

std::vector<Trigram> text_trigrams(std::string_view text) {
  // A set of open addressing, kept at most half full: far cheaper than
  // sorting the trigram of every position, as texts repeat most of theirs.
  // Slot value 0 means empty; the trigram 0 (three U+0000) is kept aside.
  size_t capacity = 1024;
  std::vector<Trigram> slots(capacity, 0);
  std::vector<Trigram> out;
  bool zero = false;
  auto place = [&](Trigram t) {
    size_t at = home_slot(t, capacity);
    for (;;) {
      if (slots[at] == t) return false;
      if (slots[at] == 0) {
        slots[at] = t;
        return true;
      }
      at = (at + 1) & (capacity - 1);
    }
  };
  each_trigram(text, [&](Trigram t) {
    if (t == 0) {
      zero = true;
      return;
    }
    if (!place(t)) return;
    out.push_back(t);
    if (2 * out.size() > capacity) {
      capacity *= 2;
      slots.assign(capacity, 0);
      for (Trigram k : out) place(k);
    }
  });
  if (zero) out.push_back(0);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<size_t> segment_ends(std::string_view text) {
  const size_t n = text.size();
  const size_t count = std::min(MOST_SEGMENTS, std::max<size_t>(1, (n + SEGMENT_BYTES - 1) / SEGMENT_BYTES));
  std::vector<size_t> ends;
  for (size_t k = 1; k < count; ++k) {
    const size_t from = std::max(n * k / count, ends.empty() ? 0 : ends.back());
    const size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos || lf + 1 >= n) break;
    if (ends.empty() || lf + 1 > ends.back()) ends.push_back(lf + 1);
  }
  ends.push_back(n);
  return ends;
}

std::vector<size_t> line_marks(std::string_view text) {
  std::vector<size_t> out;
  size_t lines = 0;
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1))
    if (++lines % LINE_MARK == 0) out.push_back(lf + 1);
  return out;
}

TextTrigrams segmented_trigrams(std::string_view text) {
  TextTrigrams out{{}, {}, segment_ends(text), {}};
  if (out.ends.size() == 1) {
    out.trigrams = text_trigrams(text);
    out.masks.assign(out.trigrams.size(), ALL_SEGMENTS);
    return out;
  }
  out.line_marks = line_marks(text);
  // One reading of the text: each trigram with the segments it lies
  // within, in a table of open addressing kept at most half full (value 0
  // of a slot: empty; the trigram 0 aside). A trigram across the end of a
  // segment is the text's but no segment's: segments are far longer than a
  // trigram, so it lies within the segment its last code point is in when
  // its first one is there too.
  struct Slot {
    Trigram trigram = 0;
    SegmentMask mask = 0;
  };
  size_t capacity = 1024, used = 0;
  std::vector<Slot> slots(capacity);
  std::optional<SegmentMask> zero;
  auto slot_of = [&](Trigram t) -> Slot& {
    size_t at = home_slot(t, capacity);
    while (slots[at].trigram != t && slots[at].trigram != 0) at = (at + 1) & (capacity - 1);
    return slots[at];
  };
  size_t segment = 0;  // of the code point a trigram ends with
  each_trigram(text, [&](Trigram t, size_t first, size_t last) {
    while (last >= out.ends[segment]) ++segment;
    const bool within = segment == 0 || first >= out.ends[segment - 1];
    const SegmentMask bit = within && segment < 64 ? SegmentMask{1} << segment : 0;
    if (t == 0) {
      zero = zero.value_or(0) | bit;
      return;
    }
    Slot& s = slot_of(t);
    if (s.trigram == 0) {
      s.trigram = t;
      if (2 * ++used > capacity) {
        std::vector<Slot> old(2 * capacity);
        old.swap(slots);
        capacity *= 2;
        for (const Slot& o : old)
          if (o.trigram != 0) slot_of(o.trigram) = o;
        slot_of(t).mask |= bit;
        return;
      }
    }
    s.mask |= bit;
  });
  std::vector<Slot> kept;
  kept.reserve(used + 1);
  for (const Slot& s : slots)
    if (s.trigram != 0) kept.push_back(s);
  if (zero) kept.push_back({0, *zero});
  std::sort(kept.begin(), kept.end(), [](const Slot& a, const Slot& b) { return a.trigram < b.trigram; });
  out.trigrams.reserve(kept.size());
  out.masks.reserve(kept.size());
  for (const Slot& s : kept) {
    out.trigrams.push_back(s.trigram);
    out.masks.push_back(s.mask);
  }
  return out;
}

std::optional<std::vector<Trigram>> needle_trigrams(std::string_view needle) {
  std::vector<Trigram> out;
  each_trigram(needle, [&](Trigram t) { out.push_back(t); });
  if (out.empty()) return std::nullopt;
  return out;
}

uint32_t Chains::carve(uint32_t size) {
  if (PAGE - used < size) {
    if (pages.size() >= (uint64_t{1} << 32) / PAGE) throw std::length_error("trigram lists");
    pages.push_back(std::unique_ptr<char[]>(new char[PAGE]));  // left uninitialised: not touched
    used = pages.size() == 1 ? 16 : 0;  // reference 0 stays "none"
  }
  const uint32_t ref = static_cast<uint32_t>((pages.size() - 1) * PAGE + used);
  used += size;
  carved += size;
  std::memset(at(ref), 0, LINK);
  return ref;
}

void Chains::append(Chain& c, char byte) {
  if (c.blocks == 0 || c.fill == block_size(c.blocks - 1) - LINK) {
    const uint32_t ref = carve(block_size(c.blocks));
    if (c.blocks == 0) c.head = ref;
    else std::memcpy(at(c.tail), &ref, LINK);
    c.tail = ref;
    ++c.blocks;
    c.fill = 0;
  }
  at(c.tail)[LINK + c.fill++] = byte;
}

void Chains::read(const Chain& c, std::string& out) const {
  uint32_t ref = c.head;
  for (uint32_t k = 0; k < c.blocks; ++k) {
    const char* block = at(ref);
    out.append(block + LINK, k + 1 == c.blocks ? c.fill : block_size(k) - LINK);
    std::memcpy(&ref, block, LINK);
  }
}

void TrigramBuilder::append_varint(Chains::Chain& c, uint64_t v) {
  varint::encode(v, [&](char b) { bytes.append(c, b); });
}

// The runs of a build: records of one list each, in trigram order within a
// run, runs one after another in one file:
//
//   trigram (8 bytes, little-endian)  last id  size of ids  ids  size of masks  masks   (varints but the trigram)
struct TrigramBuilder::Spill {
  files::TempDir dir{"korvalis-trigrams"};
  std::ofstream out;
  std::vector<uint64_t> starts;  // where each run begins; the file's end closes the last
  uint64_t size = 0;

  Spill() : out(dir.path() / "runs", std::ios::binary | std::ios::trunc) {
    if (!out) throw UserError("Не удалось создать временный файл в " + files::path_text(dir.path()));
  }
  void put(std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw UserError("Не удалось записать временный файл в " + files::path_text(dir.path()));
    size += bytes.size();
  }
};

namespace {

// One run read back record by record.
struct RunReader {
  std::ifstream in;
  uint64_t left = 0;  // bytes of the run not read yet
  bool valid = false;
  Trigram trigram = 0;
  int64_t last = 0;
  std::string ids, masks;

  RunReader(const fs::path& file, uint64_t from, uint64_t to) : in(file, std::ios::binary), left(to - from) {
    in.seekg(static_cast<std::streamoff>(from));
    next();
  }
  int get() {
    if (left == 0) throw DbError("SQLite: повреждён временный файл индекса триграмм");
    --left;
    const int c = in.get();
    if (c == EOF) throw DbError("SQLite: повреждён временный файл индекса триграмм");
    return c;
  }
  uint64_t varint() {
    if (const auto v = varint::decode([this] { return get(); })) return *v;
    throw DbError("SQLite: повреждён временный файл индекса триграмм");
  }
  void bytes(std::string& out) {
    const uint64_t n = varint();
    if (n > left) throw DbError("SQLite: повреждён временный файл индекса триграмм");
    out.resize(n);
    in.read(out.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  void next() {
    valid = left > 0;
    if (!valid) return;
    trigram = 0;
    for (int k = 0; k < 8; ++k) trigram |= static_cast<Trigram>(get()) << (8 * k);
    last = static_cast<int64_t>(varint());
    bytes(ids);
    bytes(masks);
  }
};

// The first varint of `bytes` and where the rest begins.
std::pair<uint64_t, size_t> first_varint(std::string_view bytes) {
  size_t at = 0;
  if (const auto v = varint::next(bytes, at)) return {*v, at};
  throw DbError("SQLite: повреждён список модулей индекса триграмм");
}

}  // namespace

TrigramBuilder::TrigramBuilder(size_t budget) : slots(1 << 17, 0), slot_list(1 << 17, 0), budget_(budget) {}
TrigramBuilder::~TrigramBuilder() = default;
TrigramBuilder::TrigramBuilder(TrigramBuilder&&) noexcept = default;

size_t TrigramBuilder::runs() const { return spill_ ? spill_->starts.size() : 0; }

std::vector<const TrigramBuilder::Postings*> TrigramBuilder::sorted() const {
  std::vector<const Postings*> out;
  out.reserve(lists.size());
  for (const auto& p : lists) out.push_back(&p);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->trigram < b->trigram; });
  return out;
}

void TrigramBuilder::reset() {
  bytes = Chains{};
  lists.clear();
  std::fill(slots.begin(), slots.end(), 0);
}

void TrigramBuilder::spill() {
  if (!spill_) spill_ = std::make_unique<Spill>();
  spill_->starts.push_back(spill_->size);
  std::string record, blob;
  for (const Postings* p : sorted()) {
    record.clear();
    for (int k = 0; k < 8; ++k) record += static_cast<char>((p->trigram >> (8 * k)) & 0xFF);
    ::korvalis::indexer::append_varint(record, static_cast<uint64_t>(p->last));
    for (const Chains::Chain* c : {&p->ids, &p->masks}) {
      blob.clear();
      bytes.read(*c, blob);
      ::korvalis::indexer::append_varint(record, blob.size());
      record += blob;
    }
    spill_->put(record);
  }
  reset();
}

TrigramBuilder::Postings& TrigramBuilder::list_of(Trigram t) {
  const uint64_t key = t + 1;
  size_t mask = slots.size() - 1;
  size_t at = home_slot(key, slots.size());
  for (;; at = (at + 1) & mask) {
    if (slots[at] == key) return lists[slot_list[at]];
    if (slots[at] == 0) break;
  }
  slots[at] = key;
  slot_list[at] = static_cast<uint32_t>(lists.size());
  lists.push_back({t, 0, {}, {}});
  if (2 * lists.size() > slots.size()) {
    // Twice the room: every trigram placed anew.
    slots.assign(2 * slots.size(), 0);
    slot_list.assign(slots.size(), 0);
    mask = slots.size() - 1;
    for (size_t k = 0; k < lists.size(); ++k) {
      const uint64_t kk = lists[k].trigram + 1;
      size_t a = home_slot(kk, slots.size());
      while (slots[a] != 0) a = (a + 1) & mask;
      slots[a] = kk;
      slot_list[a] = static_cast<uint32_t>(k);
    }
  }
  return lists.back();
}

void TrigramBuilder::add(int64_t id, const std::vector<Trigram>& trigrams) {
  for (Trigram t : trigrams) {
    Postings& p = list_of(t);
    append_varint(p.ids, static_cast<uint64_t>(id - p.last));
    p.last = id;
    append_varint(p.masks, 0);
  }
  ++modules;
  if (bytes.held() >= budget_) spill();
}

void TrigramBuilder::add(int64_t id, const TextTrigrams& text) {
  const SegmentMask every = (SegmentMask{1} << text.ends.size()) - 1;
  for (size_t k = 0; k < text.trigrams.size(); ++k) {
    Postings& p = list_of(text.trigrams[k]);
    append_varint(p.ids, static_cast<uint64_t>(id - p.last));
    p.last = id;
    // A trigram only across a segment's end is in no segment; "every
    // segment" is true of it too, as masks only narrow what is read.
    append_varint(p.masks, mask_code(text.masks[k] & every, every));
  }
  ++modules;
  if (text.ends.size() > 1) {
    SegmentRow row{id, {}, {}};
    size_t last = 0;
    for (size_t e : text.ends) {
      ::korvalis::indexer::append_varint(row.ends, e - last);
      last = e;
    }
    last = 0;
    for (size_t m : text.line_marks) {
      ::korvalis::indexer::append_varint(row.marks, m - last);
      last = m;
    }
    segments.push_back(std::move(row));
  }
  if (bytes.held() >= budget_) spill();
}

void TrigramBuilder::write(sqlite::Db& db) {
  clear_trigrams(db);
  auto insert = db.prepare("INSERT INTO module_trigrams(trigram, modules) VALUES (?, ?)");
  auto masks = db.prepare("INSERT INTO segment_masks(trigram, masks) VALUES (?, ?)");
  auto put = [&](Trigram t, const std::string& ids, const std::string& m) {
    insert.bind(1, static_cast<int64_t>(t));
    insert.bind_blob(2, ids);
    insert.run();
    masks.bind(1, static_cast<int64_t>(t));
    masks.bind_blob(2, m);
    masks.run();
  };
  std::string ids, m;
  if (!spill_) {
    for (const Postings* p : sorted()) {
      ids.clear();
      m.clear();
      bytes.read(p->ids, ids);
      bytes.read(p->masks, m);
      put(p->trigram, ids, m);
    }
  } else {
    if (!lists.empty()) spill();
    spill_->out.close();
    const fs::path file = spill_->dir.path() / "runs";
    std::vector<std::unique_ptr<RunReader>> readers;
    for (size_t r = 0; r < spill_->starts.size(); ++r) {
      const uint64_t to = r + 1 < spill_->starts.size() ? spill_->starts[r + 1] : spill_->size;
      readers.push_back(std::make_unique<RunReader>(file, spill_->starts[r], to));
    }
    for (;;) {
      bool any = false;
      Trigram t = 0;
      for (const auto& r : readers) {
        if (r->valid && (!any || r->trigram < t)) t = r->trigram;
        any = any || r->valid;
      }
      if (!any) break;
      ids.clear();
      m.clear();
      int64_t last = 0;
      for (const auto& r : readers) {
        if (!r->valid || r->trigram != t) continue;
        // The run's list starts with its first id itself.
        const auto [first, rest] = first_varint(r->ids);
        ::korvalis::indexer::append_varint(ids, first - static_cast<uint64_t>(last));
        ids.append(r->ids, rest);
        m += r->masks;
        last = r->last;
        r->next();
      }
      put(t, ids, m);
    }
  }
  auto ends = db.prepare("INSERT INTO text_segments(module_id, ends, marks) VALUES (?, ?, ?)");
  for (const auto& row : segments) {
    ends.bind(1, row.id);
    ends.bind_blob(2, row.ends);
    ends.bind_blob(3, row.marks);
    ends.run();
  }
  auto state = db.prepare("INSERT INTO trigram_state(modules) VALUES (?)");
  state.bind(1, modules).run();
  reset();
  segments.clear();
  segments.shrink_to_fit();
  spill_.reset();
}

TrigramCollector::TrigramCollector() : thread_([this] { collect(); }) {}

TrigramCollector::~TrigramCollector() {
  if (thread_.joinable()) finish();
}

void TrigramCollector::add(int64_t id, TextTrigrams trigrams) {
  {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < QUEUE_MODULES; });
    queue_.emplace_back(id, std::move(trigrams));
  }
  ready_.notify_one();
}

TrigramBuilder& TrigramCollector::finish() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  ready_.notify_one();
  thread_.join();
  return builder_;
}

void TrigramCollector::collect() {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
    if (queue_.empty()) return;  // done, and nothing left
    auto [id, trigrams] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    room_.notify_one();
    builder_.add(id, trigrams);
    lock.lock();
  }
}

void clear_trigrams(sqlite::Db& db) {
  // Tables of an earlier layout of the segments, whose masks read otherwise.
  db.exec("DROP TABLE IF EXISTS segment_trigrams; DROP TABLE IF EXISTS module_segments");
  db.exec(TRIGRAM_SCHEMA);
  db.exec("DELETE FROM trigram_state; DELETE FROM module_trigrams; DELETE FROM segment_masks; "
          "DELETE FROM text_segments");
}

std::vector<SegmentMask> decode_masks(std::string_view bytes) {
  std::vector<SegmentMask> out;
  for (uint64_t v : decode_varints(bytes)) {
    if (v == 0) out.push_back(ALL_SEGMENTS);
    else if (v <= MOST_SEGMENTS) out.push_back(SegmentMask{1} << (v - 1));
    else out.push_back(v - MOST_SEGMENTS);
  }
  return out;
}

void update_trigrams(sqlite::Db& db, const std::vector<ModuleTrigrams>& removed,
                     const std::vector<ModuleTrigrams>& added) {
  // (module id, mask code) by trigram, going and coming.
  std::map<Trigram, std::vector<std::pair<int64_t, uint64_t>>> dropped, put;
  auto drop_segments = db.prepare("DELETE FROM text_segments WHERE module_id = ?");
  for (const ModuleTrigrams& m : removed) {
    const TextTrigrams& text = m.trigrams;
    const SegmentMask every = (SegmentMask{1} << text.ends.size()) - 1;
    for (size_t k = 0; k < text.trigrams.size(); ++k)
      dropped[text.trigrams[k]].emplace_back(m.id, mask_code(text.masks[k] & every, every));
    drop_segments.bind(1, m.id).run();
  }
  auto segments = db.prepare("INSERT INTO text_segments(module_id, ends, marks) VALUES (?, ?, ?)");
  for (const ModuleTrigrams& m : added) {
    const TextTrigrams& text = m.trigrams;
    const SegmentMask every = (SegmentMask{1} << text.ends.size()) - 1;
    for (size_t k = 0; k < text.trigrams.size(); ++k)
      put[text.trigrams[k]].emplace_back(m.id, mask_code(text.masks[k] & every, every));
    if (text.ends.size() > 1) {  // as TrigramBuilder::add writes the row
      std::string ends, marks;
      size_t last = 0;
      for (size_t e : text.ends) {
        append_varint(ends, e - last);
        last = e;
      }
      last = 0;
      for (size_t mark : text.line_marks) {
        append_varint(marks, mark - last);
        last = mark;
      }
      segments.bind(1, m.id).bind_blob(2, ends).bind_blob(3, marks).run();
    }
  }
  // A module stored again leaves alone the lists of the trigrams it holds
  // as before, in the same segments: of a few lines changed, only those
  // lines' trigrams are written again.
  for (auto in = put.begin(); in != put.end();) {
    if (auto gone = dropped.find(in->first); gone != dropped.end()) {
      std::erase_if(in->second, [&](const std::pair<int64_t, uint64_t>& entry) {
        const auto same = std::find(gone->second.begin(), gone->second.end(), entry);
        if (same == gone->second.end()) return false;
        gone->second.erase(same);
        return true;
      });
      if (gone->second.empty()) dropped.erase(gone);
    }
    in = in->second.empty() ? put.erase(in) : std::next(in);
  }
  std::set<Trigram> touched;
  for (const auto& [t, ids] : dropped) touched.insert(t);
  for (const auto& [t, ids] : put) touched.insert(t);
  auto read_ids = db.prepare("SELECT modules FROM module_trigrams WHERE trigram = ?");
  auto read_masks = db.prepare("SELECT masks FROM segment_masks WHERE trigram = ?");
  auto write_ids = db.prepare("INSERT OR REPLACE INTO module_trigrams(trigram, modules) VALUES (?, ?)");
  auto write_masks = db.prepare("INSERT OR REPLACE INTO segment_masks(trigram, masks) VALUES (?, ?)");
  auto delete_ids = db.prepare("DELETE FROM module_trigrams WHERE trigram = ?");
  auto delete_masks = db.prepare("DELETE FROM segment_masks WHERE trigram = ?");
  std::vector<std::pair<int64_t, uint64_t>> list;
  std::string ids_bytes, masks_bytes;
  for (Trigram t : touched) {
    const auto key = static_cast<int64_t>(t);
    list.clear();
    read_ids.reset();
    read_ids.bind(1, key);
    if (read_ids.step()) {
      const std::vector<int64_t> ids = decode_postings(read_ids.blob(0));
      read_masks.reset();
      read_masks.bind(1, key);
      std::vector<uint64_t> codes;
      if (read_masks.step()) codes = decode_varints(read_masks.blob(0));
      codes.resize(ids.size(), 0);
      const auto gone = dropped.find(t);
      for (size_t k = 0; k < ids.size(); ++k) {
        if (gone != dropped.end() &&
            std::any_of(gone->second.begin(), gone->second.end(), [&](const auto& e) { return e.first == ids[k]; }))
          continue;
        list.emplace_back(ids[k], codes[k]);
      }
    }
    if (auto in = put.find(t); in != put.end()) {
      // The list is in id order already: the few coming are merged in.
      std::sort(in->second.begin(), in->second.end());
      const auto middle = static_cast<std::ptrdiff_t>(list.size());
      list.insert(list.end(), in->second.begin(), in->second.end());
      std::inplace_merge(list.begin(), list.begin() + middle, list.end());
    }
    if (list.empty()) {
      delete_ids.bind(1, key).run();
      delete_masks.bind(1, key).run();
      continue;
    }
    ids_bytes.clear();
    masks_bytes.clear();
    int64_t last = 0;
    for (const auto& [id, code] : list) {
      append_varint(ids_bytes, static_cast<uint64_t>(id - last));
      last = id;
      append_varint(masks_bytes, code);
    }
    write_ids.bind(1, key).bind_blob(2, ids_bytes).run();
    write_masks.bind(1, key).bind_blob(2, masks_bytes).run();
  }
  auto state = db.prepare("UPDATE trigram_state SET modules = modules + ?");
  state.bind(1, static_cast<int64_t>(added.size()) - static_cast<int64_t>(removed.size())).run();
}

std::vector<int64_t> decode_postings(std::string_view bytes) {
  std::vector<int64_t> ids;
  int64_t id = 0;
  for (uint64_t v : decode_varints(bytes)) ids.push_back(id += static_cast<int64_t>(v));
  return ids;
}

std::optional<std::vector<Candidate>> trigram_segments(sqlite::Db& index, const std::vector<std::string>& variants) {
  struct Needle {
    std::vector<Trigram> trigrams;  // distinct
    bool one_line = true;           // no line feed: within one segment
    bool operator==(const Needle&) const = default;
  };
  std::vector<Needle> needles;
  for (const auto& v : variants) {
    auto t = needle_trigrams(v);
    if (!t) return std::nullopt;
    std::sort(t->begin(), t->end());
    t->erase(std::unique(t->begin(), t->end()), t->end());
    Needle n{std::move(*t), v.find('\n') == std::string::npos};
    if (std::find(needles.begin(), needles.end(), n) == needles.end()) needles.push_back(std::move(n));
  }
  if (needles.empty() || !has_table(index, "trigram_state") || !has_table(index, "module_trigrams"))
    return std::nullopt;
  {
    auto state = index.prepare("SELECT 1 FROM trigram_state");
    if (!state.step()) return std::nullopt;
  }
  // Masks narrow the reading only where the segments they name are known.
  const bool with_masks = has_table(index, "segment_masks") && has_table(index, "text_segments");

  // Each trigram's lists are read once, however many variants share it; an
  // absent trigram is an empty list.
  struct Lists {
    std::string ids, masks;
  };
  auto fetch = index.prepare("SELECT modules FROM module_trigrams WHERE trigram = ?");
  std::optional<sqlite::Stmt> fetch_masks;
  if (with_masks) fetch_masks.emplace(index.prepare("SELECT masks FROM segment_masks WHERE trigram = ?"));
  std::map<Trigram, Lists> blobs;
  auto lists_of = [&](Trigram t) -> const Lists& {
    auto it = blobs.find(t);
    if (it != blobs.end()) return it->second;
    Lists l;
    fetch.reset();  // bindings too
    fetch.bind(1, static_cast<int64_t>(t));
    if (fetch.step()) l.ids = fetch.blob(0);
    if (fetch_masks) {
      fetch_masks->reset();
      fetch_masks->bind(1, static_cast<int64_t>(t));
      if (fetch_masks->step()) l.masks = fetch_masks->blob(0);
    }
    return blobs.emplace(t, std::move(l)).first->second;
  };
  // The modules of a list with their masks; every segment where the masks
  // are not one beside each id.
  auto decode = [](const Lists& l, bool masked) {
    const std::vector<int64_t> ids = decode_postings(l.ids);
    std::vector<SegmentMask> masks;
    if (masked) masks = decode_masks(l.masks);
    if (masks.size() != ids.size()) masks.assign(ids.size(), ALL_SEGMENTS);
    std::vector<Candidate> out(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) out[k] = {ids[k], masks[k]};
    return out;
  };

  std::vector<Candidate> all;
  for (const auto& needle : needles) {
    // The shortest lists first: the candidates only shrink. A module stays
    // while a segment is left in every mask (or the needle spans lines).
    std::vector<const Lists*> lists;
    for (Trigram t : needle.trigrams) lists.push_back(&lists_of(t));
    std::sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->ids.size() < b->ids.size(); });
    std::vector<Candidate> found = decode(*lists.front(), needle.one_line);
    for (size_t k = 1; k < lists.size() && !found.empty(); ++k) {
      const std::vector<Candidate> next = decode(*lists[k], needle.one_line);
      std::vector<Candidate> both;
      auto a = found.begin();
      auto b = next.begin();
      while (a != found.end() && b != next.end()) {
        if (a->id < b->id) ++a;
        else if (b->id < a->id) ++b;
        else {
          if (const SegmentMask m = a->segments & b->segments) both.push_back({a->id, m});
          ++a;
          ++b;
        }
      }
      found = std::move(both);
    }
    std::vector<Candidate> merged;
    auto a = all.begin();
    auto b = found.begin();
    while (a != all.end() || b != found.end()) {
      if (b == found.end() || (a != all.end() && a->id < b->id)) merged.push_back(*a++);
      else if (a == all.end() || b->id < a->id) merged.push_back(*b++);
      else {
        merged.push_back({a->id, a->segments | b->segments});
        ++a;
        ++b;
      }
    }
    all = std::move(merged);
  }
  return all;
}

std::optional<std::vector<int64_t>> trigram_candidates(sqlite::Db& index, const std::vector<std::string>& variants) {
  auto found = trigram_segments(index, variants);
  if (!found) return std::nullopt;
  std::vector<int64_t> ids;
  ids.reserve(found->size());
  for (const auto& c : *found) ids.push_back(c.id);
  return ids;
}

}  // namespace korvalis::indexer

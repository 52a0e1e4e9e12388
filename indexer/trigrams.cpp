#include "indexer/trigrams.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cassert>
#include <bit>
#include <map>

#include "base/errors.h"
#include "base/text.h"

namespace korvalis::indexer {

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
template <class Take>
void each_trigram(std::string_view s, Take take) {
  Trigram window = 0;
  size_t seen = 0;
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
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
    if (++seen >= 3) take(window);
  }
}

// The first slot to try for `key` in a table of open addressing of
// `capacity` slots, a power of two.
size_t home_slot(uint64_t key, size_t capacity) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(capacity)));
}

void append_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// The varints of `bytes` in order.
std::vector<uint64_t> decode_varints(std::string_view bytes) {
  std::vector<uint64_t> out;
  out.reserve(bytes.size());
  uint64_t v = 0;
  int shift = 0;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b & 0x80) {
      shift += 7;
      if (shift > 63) throw DbError("SQLite: повреждён список модулей индекса триграмм");
      continue;
    }
    out.push_back(v);
    v = 0;
    shift = 0;
  }
  return out;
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

TextTrigrams segmented_trigrams(std::string_view text) {
  TextTrigrams out{text_trigrams(text), {}, segment_ends(text)};
  if (out.ends.size() == 1) {
    out.masks.assign(out.trigrams.size(), ALL_SEGMENTS);
    return out;
  }
  out.masks.assign(out.trigrams.size(), 0);
  size_t from = 0;
  for (size_t j = 0; j < out.ends.size(); ++j) {
    auto at = out.trigrams.begin();
    for (Trigram t : text_trigrams(text.substr(from, out.ends[j] - from))) {
      at = std::lower_bound(at, out.trigrams.end(), t);
      // Every trigram of a segment is one of the text.
      assert(at != out.trigrams.end() && *at == t);
      out.masks[static_cast<size_t>(at - out.trigrams.begin())] |= uint32_t{1} << j;
    }
    from = out.ends[j];
  }
  return out;
}

std::optional<std::vector<Trigram>> needle_trigrams(std::string_view needle) {
  std::vector<Trigram> out;
  each_trigram(needle, [&](Trigram t) { out.push_back(t); });
  if (out.empty()) return std::nullopt;
  return out;
}

TrigramBuilder::TrigramBuilder() : slots(1 << 17, 0), slot_list(1 << 17, 0) {}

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
    append_varint(p.bytes, static_cast<uint64_t>(id - p.last));
    p.last = id;
    append_varint(p.masks, 0);
  }
  ++modules;
}

void TrigramBuilder::add(int64_t id, const TextTrigrams& text) {
  const uint32_t every = text.ends.size() >= MOST_SEGMENTS ? ALL_SEGMENTS : (uint32_t{1} << text.ends.size()) - 1;
  for (size_t k = 0; k < text.trigrams.size(); ++k) {
    Postings& p = list_of(text.trigrams[k]);
    append_varint(p.bytes, static_cast<uint64_t>(id - p.last));
    p.last = id;
    // A trigram only across a segment's end is in no segment; "every
    // segment" is true of it too, as masks only narrow what is read.
    const uint32_t mask = text.masks[k] & every;
    append_varint(p.masks, mask == every || mask == 0 ? 0 : mask);
  }
  ++modules;
  if (text.ends.size() > 1) {
    std::string ends;
    size_t last = 0;
    for (size_t e : text.ends) {
      append_varint(ends, e - last);
      last = e;
    }
    segments.emplace_back(id, std::move(ends));
  }
}

void TrigramBuilder::write(sqlite::Db& db) const {
  clear_trigrams(db);
  std::vector<const Postings*> sorted;
  sorted.reserve(lists.size());
  for (const auto& p : lists) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->trigram < b->trigram; });
  auto insert = db.prepare("INSERT INTO module_trigrams(trigram, modules) VALUES (?, ?)");
  for (const auto* p : sorted) {
    insert.bind(1, static_cast<int64_t>(p->trigram));
    insert.bind_blob(2, p->bytes);
    insert.run();
  }
  auto masks = db.prepare("INSERT INTO segment_trigrams(trigram, masks) VALUES (?, ?)");
  for (const auto* p : sorted) {
    masks.bind(1, static_cast<int64_t>(p->trigram));
    masks.bind_blob(2, p->masks);
    masks.run();
  }
  auto ends = db.prepare("INSERT INTO module_segments(module_id, ends) VALUES (?, ?)");
  for (const auto& [id, bytes] : segments) {
    ends.bind(1, id);
    ends.bind_blob(2, bytes);
    ends.run();
  }
  auto state = db.prepare("INSERT INTO trigram_state(modules) VALUES (?)");
  state.bind(1, modules).run();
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

const TrigramBuilder& TrigramCollector::finish() {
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
  db.exec(TRIGRAM_SCHEMA);
  db.exec("DELETE FROM trigram_state; DELETE FROM module_trigrams; DELETE FROM segment_trigrams; "
          "DELETE FROM module_segments");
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
  const bool with_masks = has_table(index, "segment_trigrams");

  // Each trigram's lists are read once, however many variants share it; an
  // absent trigram is an empty list.
  struct Lists {
    std::string ids, masks;
  };
  auto fetch = index.prepare("SELECT modules FROM module_trigrams WHERE trigram = ?");
  std::optional<sqlite::Stmt> fetch_masks;
  if (with_masks) fetch_masks.emplace(index.prepare("SELECT masks FROM segment_trigrams WHERE trigram = ?"));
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
    std::vector<uint64_t> masks;
    if (masked) masks = decode_varints(l.masks);
    if (masks.size() != ids.size()) masks.assign(ids.size(), 0);
    std::vector<Candidate> out(ids.size());
    for (size_t k = 0; k < ids.size(); ++k)
      out[k] = {ids[k], masks[k] == 0 ? ALL_SEGMENTS : static_cast<uint32_t>(masks[k])};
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
          if (const uint32_t m = a->segments & b->segments) both.push_back({a->id, m});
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

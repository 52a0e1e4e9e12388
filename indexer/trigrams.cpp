#include "indexer/trigrams.h"

#include <unicode/uchar.h>

#include <algorithm>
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
  lists.push_back({t, 0, {}});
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
  char buf[10];
  for (Trigram t : trigrams) {
    Postings& p = list_of(t);
    uint64_t v = static_cast<uint64_t>(id - p.last);
    size_t n = 0;
    while (v >= 0x80) {
      buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    buf[n++] = static_cast<char>(v);
    p.bytes.append(buf, n);
    p.last = id;
  }
  ++modules;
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
  auto state = db.prepare("INSERT INTO trigram_state(modules) VALUES (?)");
  state.bind(1, modules).run();
}

TrigramCollector::TrigramCollector() : thread_([this] { collect(); }) {}

TrigramCollector::~TrigramCollector() {
  if (thread_.joinable()) finish();
}

void TrigramCollector::add(int64_t id, std::vector<Trigram> trigrams) {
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
  db.exec("DELETE FROM trigram_state; DELETE FROM module_trigrams");
}

std::vector<int64_t> decode_postings(std::string_view bytes) {
  std::vector<int64_t> ids;
  ids.reserve(bytes.size());
  int64_t id = 0;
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
    id += static_cast<int64_t>(v);
    ids.push_back(id);
    v = 0;
    shift = 0;
  }
  return ids;
}

std::optional<std::vector<int64_t>> trigram_candidates(sqlite::Db& index, const std::vector<std::string>& variants) {
  std::vector<std::vector<Trigram>> needles;
  for (const auto& v : variants) {
    auto t = needle_trigrams(v);
    if (!t) return std::nullopt;
    std::sort(t->begin(), t->end());
    t->erase(std::unique(t->begin(), t->end()), t->end());
    if (std::find(needles.begin(), needles.end(), *t) == needles.end()) needles.push_back(std::move(*t));
  }
  if (needles.empty() || !has_table(index, "trigram_state") || !has_table(index, "module_trigrams"))
    return std::nullopt;
  {
    auto state = index.prepare("SELECT 1 FROM trigram_state");
    if (!state.step()) return std::nullopt;
  }

  // Each trigram's list is read once, however many variants share it; an
  // absent trigram is an empty list.
  auto fetch = index.prepare("SELECT modules FROM module_trigrams WHERE trigram = ?");
  std::map<Trigram, std::string> blobs;
  auto blob_of = [&](Trigram t) -> const std::string& {
    auto it = blobs.find(t);
    if (it != blobs.end()) return it->second;
    fetch.reset();  // bindings too
    fetch.bind(1, static_cast<int64_t>(t));
    std::string bytes = fetch.step() ? fetch.blob(0) : std::string();
    return blobs.emplace(t, std::move(bytes)).first->second;
  };

  std::vector<int64_t> all;
  for (const auto& needle : needles) {
    // The shortest lists first: the candidates only shrink.
    std::vector<const std::string*> lists;
    for (Trigram t : needle) lists.push_back(&blob_of(t));
    std::sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->size() < b->size(); });
    std::vector<int64_t> found = decode_postings(*lists.front());
    for (size_t k = 1; k < lists.size() && !found.empty(); ++k) {
      const std::vector<int64_t> next = decode_postings(*lists[k]);
      std::vector<int64_t> both;
      std::set_intersection(found.begin(), found.end(), next.begin(), next.end(), std::back_inserter(both));
      found = std::move(both);
    }
    std::vector<int64_t> merged;
    std::set_union(all.begin(), all.end(), found.begin(), found.end(), std::back_inserter(merged));
    all = std::move(merged);
  }
  return all;
}

}  // namespace korvalis::indexer

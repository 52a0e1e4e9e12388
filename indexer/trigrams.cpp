#include "indexer/trigrams.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <map>

#include "base/errors.h"
#include "base/text.h"

namespace korvalis::indexer {

namespace {

constexpr Trigram CODE_POINT_MASK = (Trigram{1} << 21) - 1;
constexpr text::CodePoint REPLACEMENT = 0xFFFD;

// Simple case folding of one code point; ASCII without a call.
Trigram folded(text::CodePoint c) {
  if (c < 0) c = REPLACEMENT;
  if (c < 0x80) return static_cast<Trigram>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return static_cast<Trigram>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

// Calls `take` with each trigram of `s` in text order.
template <class Take>
void each_trigram(std::string_view s, Take take) {
  Trigram window = 0;
  size_t seen = 0;
  for (size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    text::CodePoint c;
    if (byte < 0x80) {
      c = byte;
      ++i;
    } else {
      c = text::next_code_point(s, i);
    }
    window = ((window << 21) | folded(c)) & ((Trigram{1} << 63) - 1);
    if (++seen >= 3) take(window);
  }
}

void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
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
    const int shift = 64 - std::countr_zero(capacity);
    size_t at = static_cast<size_t>((t * 0x9E3779B97F4A7C15ull) >> shift);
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

void TrigramBuilder::add(int64_t id, const std::vector<Trigram>& trigrams) {
  for (Trigram t : trigrams) {
    Postings& p = lists[t];
    put_varint(p.bytes, static_cast<uint64_t>(id - p.last));
    p.last = id;
  }
  ++modules;
}

void TrigramBuilder::write(sqlite::Db& db) const {
  clear_trigrams(db);
  std::vector<const std::pair<const Trigram, Postings>*> sorted;
  sorted.reserve(lists.size());
  for (const auto& entry : lists) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  auto insert = db.prepare("INSERT INTO module_trigrams(trigram, modules) VALUES (?, ?)");
  for (const auto* entry : sorted) {
    insert.bind(1, static_cast<int64_t>(entry->first));
    insert.bind_blob(2, entry->second.bytes);
    insert.run();
  }
  auto state = db.prepare("INSERT INTO trigram_state(modules) VALUES (?)");
  state.bind(1, modules).run();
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

#include "indexer/search_names.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/platform.h"
#include "indexer/folded_names.h"

namespace korvalis::indexer {

// The NUL is added even for an empty name, so the starts in `at` strictly increase, as the binary
// search in each_holding needs. After "ab" and "" the text is "ab\0\0" and `at` is {0, 3, 4}.
void SearchNames::Joined::add(std::string_view s) {
  text.append(s);
  text.push_back('\0');
  at.push_back(static_cast<uint32_t>(text.size()));
}

namespace {

uint32_t gram_at(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 | static_cast<unsigned char>(p[2]);
}

}  // namespace

void SearchNames::Joined::index_grams() {
  // Every (gram, name) of every name, in name order, then sorted by gram in
  // two stable passes of 12 bits: each gram's names stay ascending.
  std::vector<uint64_t> pairs;
  pairs.reserve(text.size());
  for (size_t i = 0; i < size(); ++i) {
    const char* name = text.data() + at[i];
    const size_t bytes = at[i + 1] - 1 - at[i];
    for (size_t k = 0; k + 3 <= bytes; ++k) pairs.push_back(uint64_t{gram_at(name + k)} << 32 | i);
  }
  std::vector<uint64_t> sorted(pairs.size());
  for (int shift : {32, 44}) {
    std::vector<size_t> count(4097, 0);
    for (uint64_t v : pairs) ++count[((v >> shift) & 0xFFF) + 1];
    for (size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
    for (uint64_t v : pairs) sorted[count[(v >> shift) & 0xFFF]++] = v;
    pairs.swap(sorted);
  }
  sorted = {};
  gram_keys.clear();
  gram_starts.clear();
  gram_names.clear();
  uint64_t last = ~uint64_t{0};
  for (uint64_t v : pairs) {
    if (v == last) continue;  // a gram twice in one name
    const auto key = static_cast<uint32_t>(v >> 32);
    if (gram_keys.empty() || gram_keys.back() != key) {
      gram_keys.push_back(key);
      gram_starts.push_back(static_cast<uint32_t>(gram_names.size()));
    }
    gram_names.push_back(static_cast<uint32_t>(v));
    last = v;
  }
  gram_starts.push_back(static_cast<uint32_t>(gram_names.size()));
  gram_keys.shrink_to_fit();
  gram_starts.shrink_to_fit();
  gram_names.shrink_to_fit();
}

template <class F>
void SearchNames::Joined::each_holding(std::string_view needle, size_t names, F f) const {
  names = std::min(names, size());
  if (needle.empty()) {
    for (size_t i = 0; i < names; ++i)
      if (!f(i)) return;
    return;
  }
  if (needle.size() >= 3) {
    // The names in the lists of every gram of the needle, the shortest list
    // first, each then looked in.
    std::vector<std::pair<const uint32_t*, const uint32_t*>> lists;
    for (size_t k = 0; k + 3 <= needle.size(); ++k) {
      const uint32_t g = gram_at(needle.data() + k);
      const auto it = std::lower_bound(gram_keys.begin(), gram_keys.end(), g);
      if (it == gram_keys.end() || *it != g) return;  // no name holds these three bytes
      const size_t j = static_cast<size_t>(it - gram_keys.begin());
      lists.emplace_back(gram_names.data() + gram_starts[j], gram_names.data() + gram_starts[j + 1]);
    }
    std::sort(lists.begin(), lists.end(),
              [](const auto& a, const auto& b) { return a.second - a.first < b.second - b.first; });
    const auto& [first, last] = lists.front();
    for (const uint32_t* c = first; c != last && *c < names; ++c) {
      bool in_all = true;
      for (size_t l = 1; l < lists.size() && in_all; ++l) {
        auto& [from, to] = lists[l];
        from = std::lower_bound(from, to, *c);  // the candidates ascend: each list is read forward
        in_all = from != to && *from == *c;
      }
      if (!in_all) continue;
      const size_t bytes = at[*c + 1] - 1 - at[*c];
      if (!platform::find_bytes(text.data() + at[*c], bytes, needle)) continue;
      if (!f(*c)) return;
    }
    return;
  }
  const char* begin = text.data();
  const size_t end = at[names];  // the first `names` names and their NULs
  size_t from = 0;
  while (from < end) {
    const char* hit = platform::find_bytes(begin + from, end - from, needle);
    if (!hit) return;
    const auto pos = static_cast<uint32_t>(hit - begin);
    // The name the hit starts in: the last whose start is not after it.
    const size_t i = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), pos) - at.begin()) - 1;
    if (pos + needle.size() < at[i + 1]) {  // within the name, its NUL not reached
      if (!f(i)) return;
      from = at[i + 1];
    } else {
      from = pos + 1;  // across a NUL: only a needle holding one does that
    }
  }
}

std::optional<SearchNames> SearchNames::load(sqlite::Db& index) {
  if (!has_folded_names(index)) return std::nullopt;
  SearchNames n;
  std::unordered_map<int64_t, uint32_t> rank_of;
  {
    auto q = index.prepare("SELECT module_id, object_fold, path_fold FROM module_names ORDER BY path");
    while (q.step()) {
      rank_of.emplace(q.integer(0), static_cast<uint32_t>(n.module_ids.size()));
      n.module_ids.push_back(q.integer(0));
      n.object_null.push_back(q.is_null(1));
      n.objects.add(q.view(1));
      n.paths.add(q.view(2));
    }
  }
  std::unordered_map<std::string, uint32_t> name_id;
  {
    auto q = index.prepare("SELECT name, name_fold FROM symbol_names");
    while (q.step()) {
      name_id.emplace(q.text(0), static_cast<uint32_t>(n.symbol_folds.size()));
      n.symbol_folds.add(q.view(1));
    }
  }
  // The declarations grouped by name: counted, then placed.
  struct Declared {
    uint32_t name, rank, line;
  };
  std::vector<Declared> declared;
  {
    auto q = index.prepare("SELECT module_id, name, line FROM symbols");
    while (q.step()) {
      const auto r = rank_of.find(q.integer(0));
      if (r == rank_of.end()) continue;  // no module name: the pass's join leaves it out
      const auto k = name_id.find(std::string(q.view(1)));
      if (k == name_id.end()) continue;  // not among the names: nor is it in the pass
      const int64_t line = q.integer(2);
      if (line < 0 || line > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      declared.push_back({k->second, r->second, static_cast<uint32_t>(line)});
    }
  }
  n.objects.index_grams();
  n.paths.index_grams();
  n.symbol_folds.index_grams();
  n.symbols_at.assign(n.symbol_folds.size() + 1, 0);
  for (const auto& d : declared) ++n.symbols_at[d.name + 1];
  for (size_t k = 1; k < n.symbols_at.size(); ++k) n.symbols_at[k] += n.symbols_at[k - 1];
  n.symbol_rank.resize(declared.size());
  n.symbol_line.resize(declared.size());
  std::vector<uint32_t> next(n.symbols_at.begin(), n.symbols_at.end() - 1);
  for (const auto& d : declared) {
    const uint32_t at = next[d.name]++;
    n.symbol_rank[at] = d.rank;
    n.symbol_line[at] = d.line;
  }
  return n;
}

SearchNames::ModuleRows SearchNames::modules_holding(std::string_view folded, int64_t limit, int64_t rows) const {
  ModuleRows out;
  if (limit <= 0) return out;
  // The walk stops at the module that fills the first list; the paths are
  // read only as far as that module, and only until their own list is full.
  size_t end = module_ids.size();
  objects.each_holding(folded, end, [&](size_t i) {
    if (object_null[i]) return true;
    out.by_object.push_back(module_ids[i]);
    if (static_cast<int64_t>(out.by_object.size()) < limit) return true;
    end = i + 1;
    return false;
  });
  if (rows <= 0) return out;
  paths.each_holding(folded, end, [&](size_t i) {
    out.by_path.push_back(module_ids[i]);
    return static_cast<int64_t>(out.by_path.size()) < rows;
  });
  return out;
}

std::vector<std::pair<int64_t, int64_t>> SearchNames::declaring(std::string_view folded, int64_t rows) const {
  constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> first(module_ids.size(), NONE);  // by rank: the smallest line
  std::vector<uint32_t> ranks;
  symbol_folds.each_holding(folded, symbol_folds.size(), [&](size_t k) {
    for (uint32_t s = symbols_at[k]; s < symbols_at[k + 1]; ++s) {
      uint32_t& f = first[symbol_rank[s]];
      if (f == NONE) ranks.push_back(symbol_rank[s]);
      f = std::min(f, symbol_line[s]);
    }
    return true;
  });
  std::sort(ranks.begin(), ranks.end());
  std::vector<std::pair<int64_t, int64_t>> out;
  for (uint32_t r : ranks) {
    if (static_cast<int64_t>(out.size()) >= rows) break;
    out.emplace_back(module_ids[r], int64_t{first[r]});
  }
  return out;
}

size_t SearchNames::bytes() const {
  return module_ids.size() * sizeof(int64_t) + object_null.size() / 8 + objects.text.size() + paths.text.size() +
         symbol_folds.text.size() +
         (objects.at.size() + paths.at.size() + symbol_folds.at.size() + symbols_at.size() + symbol_rank.size() +
          symbol_line.size()) *
             sizeof(uint32_t) +
         (objects.gram_keys.size() + objects.gram_starts.size() + objects.gram_names.size() + paths.gram_keys.size() +
          paths.gram_starts.size() + paths.gram_names.size() + symbol_folds.gram_keys.size() +
          symbol_folds.gram_starts.size() + symbol_folds.gram_names.size()) *
             sizeof(uint32_t);
}

}  // namespace korvalis::indexer

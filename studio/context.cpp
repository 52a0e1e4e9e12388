/*
 * Finds the parts of the configuration that bear on a question and cuts them down to what fits in
 * a prompt. build_context gives points to modules for the user's marks and for matches of the
 * question's terms, ranks them and takes excerpts until the character budget runs out.
 * metadata_context is called afterwards with the ids of the chosen modules and adds object cards
 * under a budget of its own. Both get their search words from terms, whose order matters: earlier
 * terms earn more points and are looked up first.
 */
#include "studio/context.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/errors.h"
#include "base/lines.h"
#include "base/text.h"
#include "indexer/read.h"
#include "indexer/search.h"
#include "metadata/card.h"
#include "studio/queries.h"

namespace korvalis::studio {

namespace {

// Compared after case folding.
const std::set<std::string>& stop_words() {
  // Entries have to be in folded form and at least four letters long, or they can never match.
  // Only these exact forms are dropped: "модуль" goes, "модулей" stays.
  static const std::set<std::string> words = {
      "если",      "хочу",       "этой",       "будет",     "всего",     "какие",    "какой",
      "когда",     "метод",      "можно",      "найди",     "нужно",     "перед",    "после",
      "также",     "через",      "чтобы",      "этого",     "добавь",    "логика",   "модули",
      "модуль",    "покажи",     "помоги",     "почему",    "сделай",    "который",  "создать",
      "документ",  "изменить",   "проверка",   "работает",  "работать",  "проверить", "процедура",
      "процедуры", "использует", "справочник"};
  return words;
}

bool is_term_char(text::CodePoint c) {
  // The explicit ranges are the Russian letters: А to я in one run, with Ё and ё apart because
  // Unicode places them outside it.
  return text::is_word_char(c) || (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451;
}

constexpr size_t MAX_TERMS = 8;
constexpr size_t MAX_MODULES = 8;
constexpr size_t MAX_IDS = 8;
constexpr size_t NAME_ROWS = 70, SYMBOL_ROWS = 70;
constexpr int64_t TEXT_ROWS = 45;
constexpr size_t NOTED_LINES = 32, WINDOWS = 12, LINES_BEFORE = 12, LINES_AFTER = 21, FIRST_LINES = 55;
// All in characters. 34000 is shared by the excerpts of one question, 8500 is the most a single
// module may take, and a remainder under 900 is not worth another excerpt.
constexpr size_t BUDGET = 34000, ALLOWANCE = 8500, SMALLEST_ALLOWANCE = 900;
constexpr size_t MAX_CARDS = 6, CARDS_BUDGET = 6000, CARD_TERMS = 6, OBJECTS_PER_TERM = 3;

const std::set<std::string> NO_CARD_CATEGORIES = {"CommonModules", "CommonForms", "CommonCommands"};

// The marked ids: the first 8 elements, those written with decimal digits only.
//   ["12", 7, "x", -3]  ->  {12, 7}
std::vector<int64_t> marked_ids(const json::Json& ids) {
  std::vector<int64_t> out;
  if (!ids.is_array()) return out;
  for (size_t i = 0; i < ids.size() && i < MAX_IDS; ++i) {
    const json::Json& v = ids[i];
    std::string t;
    if (v.is_string())
      t = v.get<std::string>();
    else if (v.is_number_integer())
      t = std::to_string(v.get<int64_t>());
    else
      continue;
    // Eighteen digits always fit in int64_t, whose largest value has nineteen, so stoll below
    // cannot overflow. The empty text needs its own test because all_of is true for it.
    if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    out.push_back(std::stoll(t));
  }
  return out;
}

// The included lines, each as its number right-aligned in 5 and " | ".
std::string excerpt(const std::vector<std::string_view>& lines, const std::vector<std::string>& folded_terms,
                    bool marked) {
  std::vector<size_t> noted;
  for (size_t i = 0; i < lines.size() && noted.size() < NOTED_LINES; ++i) {
    const std::string folded = text::fold_case(lines[i]);
    for (const auto& t : folded_terms) {
      if (folded.find(t) != std::string::npos) {
        noted.push_back(i);
        break;
      }
    }
  }
  if (noted.empty()) noted.push_back(0);
  std::set<size_t> included;
  for (size_t k = 0; k < noted.size() && k < WINDOWS; ++k) {
    const size_t from = noted[k] >= LINES_BEFORE ? noted[k] - LINES_BEFORE : 0;
    for (size_t i = from; i <= noted[k] + LINES_AFTER && i < lines.size(); ++i) included.insert(i);
  }
  // A module the user marked also shows its first 55 lines, wherever the matches are.
  if (marked)
    for (size_t i = 0; i < FIRST_LINES && i < lines.size(); ++i) included.insert(i);
  std::string out;
  // The set yields the lines in ascending order and each once, even where windows overlap. A gap
  // between windows shows only as a jump in the numbers.
  for (size_t i : included) {
    if (!out.empty()) out += '\n';
    std::string number = std::to_string(i + 1);
    if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
    out += number;
    out += " | ";
    out += lines[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> terms(std::string_view question) {
  std::vector<std::string> runs;
  std::string run;
  size_t run_len = 0;
  auto close = [&] {
    // The length is counted in characters, not bytes: "ИНН" takes six bytes in UTF-8 but is three
    // characters, so it is dropped.
    if (run_len >= 4) runs.push_back(run);
    run.clear();
    run_len = 0;
  };
  for (size_t i = 0; i < question.size();) {
    const size_t start = i;
    const text::CodePoint c = text::next_code_point(question, i);
    if (is_term_char(c)) {
      run.append(question.substr(start, i - start));
      ++run_len;
    } else {
      close();
    }
  }
  // Closes a run that reaches the end of the question with no separator after it.
  close();
  // Stable, so terms of equal length keep the order of the question.
  std::stable_sort(runs.begin(), runs.end(), [](const std::string& a, const std::string& b) {
    return text::code_points(a) > text::code_points(b);
  });
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& r : runs) {
    const std::string folded = text::fold_case(r);
    // The first spelling met is kept and later ones that differ only in case are skipped.
    if (stop_words().count(folded) || !seen.insert(folded).second) continue;
    kept.push_back(r);
    if (kept.size() == MAX_TERMS) break;
  }
  return kept;
}

Context build_context(const StudioSettings& settings, std::string_view question, const json::Json& ids,
                      bool auto_search) {
  const Databases db{settings.index_db(), settings.deps_db()};
  std::map<int64_t, int64_t> score;
  std::map<int64_t, std::string> reason;
  // Points add up, but emplace keeps the first reason. A module matched by the first term as an
  // object (70 + 8), by procedure (40 + 8) and by mention (8) has 134 points and the reason of the
  // name match.
  auto add = [&](int64_t id, int64_t points, const std::string& why) {
    score[id] += points;
    reason.emplace(id, why);
  };
  const std::vector<int64_t> marked = marked_ids(ids);
  for (int64_t id : marked) {
    // Assigned rather than added, so an id marked twice still starts at 500. This runs before the
    // search, which keeps the user's choice as the reason; later matches add to the 500.
    score[id] = 500;
    reason.emplace(id, "Выбран пользователем");
  }
  const std::vector<std::string> found_terms = terms(question);

  sqlite::Db index = connect(db.index);
  if (auto_search && !found_terms.empty()) {
    const indexer::Passes passes = indexer::name_passes(index, found_terms, NAME_ROWS, SYMBOL_ROWS);
    for (size_t p = 0; p < found_terms.size(); ++p) {
      const std::string& term = found_terms[p];
      // The first term earns 8 extra points and the eighth 1.
      const int64_t bonus = std::max<int64_t>(0, 8 - static_cast<int64_t>(p));
      for (const indexer::NameHit& hit : passes.names[p])
        add(hit.id, (hit.object_match ? 70 : 55) + bonus, "Совпадение имени: " + term);
      for (int64_t id : passes.symbols[p]) add(id, 40 + bonus, "Совпадение процедуры: " + term);
      // A mention is worth the same for every term. Five of them make 40 points, still below one
      // procedure match, which brings at least 41.
      for (int64_t id : text_matches(db, term, TEXT_ROWS, 2)) add(id, 8, "Упоминание в коде: " + term);
    }
  }

  Context ctx;
  if (score.empty()) return ctx;
  std::vector<std::pair<int64_t, int64_t>> ranked(score.begin(), score.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    // Equal scores go by the lower id, so the same scores always give the same order.
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (ranked.size() > MAX_MODULES) ranked.resize(MAX_MODULES);

  std::vector<std::string> folded_terms;
  for (const auto& t : found_terms) folded_terms.push_back(text::fold_case(t));
  size_t budget = BUDGET;
  for (const auto& [id, points] : ranked) {
    const auto module = indexer::module_by_id(index, id);
    if (!module) continue;  // gone from the index since it was scored
    const std::string& path = module->path;
    const bool is_marked = std::find(marked.begin(), marked.end(), id) != marked.end();
    std::string cut = excerpt(lines::split_at_breaks(module->source), folded_terms, is_marked);
    const size_t allowance = std::min(ALLOWANCE, budget);
    // Ends the loop instead of skipping the module, since the budget is no larger for those that
    // follow. Four excerpts of 8500 use up the 34000, and a fifth module gets none.
    if (allowance < SMALLEST_ALLOWANCE) break;
    cut = text::cut(cut, allowance);
    // The excerpt was cut to at most `budget`, so the unsigned subtraction cannot wrap. The
    // heading lines of the block are not counted.
    budget -= text::code_points(cut);
    ctx.blocks.push_back("ПУТЬ: " + path + "\nОТРЫВКИ С НОМЕРАМИ СТРОК (могут быть неполными):\n" + cut);
    ctx.sources.push_back({{"id", id}, {"path", path}, {"reason", reason[id]}});
  }
  return ctx;
}

bool metadata_available(const StudioSettings& settings) {
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be examined counts as absent
  // metadata.
  return std::filesystem::is_regular_file(settings.meta_db(), ec);
}

std::string metadata_context(const StudioSettings& settings, std::string_view question,
                             const std::vector<int64_t>& source_ids) {
  if (!metadata_available(settings)) return {};
  try {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Objects of the chosen modules come before those found by term, so they get the first claim
    // on the card budget.
    if (!source_ids.empty()) {
      sqlite::Db index = connect(settings.index_db());
      for (const auto& m : indexer::module_objects(index, source_ids)) pairs.emplace_back(m.category, m.object_name);
    }
    const std::vector<std::string> found_terms = terms(question);
    // Six terms with three objects each add at most 18 candidates.
    for (size_t i = 0; i < found_terms.size() && i < CARD_TERMS; ++i) {
      for (const auto& o : metadata::find_objects(settings.meta_db(), found_terms[i], OBJECTS_PER_TERM))
        pairs.emplace_back(o.value("category", ""), o.value("name", ""));
    }

    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::string> cards;
    size_t total = 0;
    for (const auto& pair : pairs) {
      // The same object can come from a module and from a term; only its first appearance counts.
      if (!seen.insert(pair).second || NO_CARD_CATEGORIES.count(pair.first)) continue;
      const auto card = metadata::object_card(settings.meta_db(), pair.first, pair.second);
      if (!card) continue;
      std::string text_form = metadata::card_text(*card, 60);
      const size_t length = text::code_points(text_form);
      // The first card that does not fit ends the list, even if a later one would: lengths of
      // 4000, 2500 and 300 give only the first card.
      if (total + length > CARDS_BUDGET) break;
      total += length;
      cards.push_back(std::move(text_form));
      if (cards.size() == MAX_CARDS) break;
    }
    std::string out;
    for (const auto& c : cards) out += (out.empty() ? "" : "\n") + c;
    return out;
  } catch (const std::exception&) {
    // Cards are an optional extra: prepare_ask can go on with code excerpts alone, so a failure
    // here does not stop the question.
    return {};
  }
}

}  // namespace korvalis::studio

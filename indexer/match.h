#pragma once
// Where a search term stands in a module's text, under the search's two
// options: the whole word only, and letter case as typed. Without either,
// letter case is ignored in every script (full case folding).
//
//   "Блокировка = Новый БлокировкаДанных;"  term "блокировка"
//     default          ->  two places
//     whole word       ->  one: "БлокировкаДанных" goes on with a letter
//     match case       ->  none: both are written with a capital
//
// A word character is a letter or digit of any script, or "_"
// (text::is_word_char).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis::indexer {

struct TermOptions {
  bool whole_word = false;
  bool match_case = false;
  bool operator==(const TermOptions&) const = default;
};

// A term prepared for looking through many texts.
struct Term {
  Term(std::string_view term, TermOptions options);
  // Whether `text` holds the term.
  bool in(std::string_view text) const { return first_line(text) > 0; }
  // The 1-based line (LF-separated) of the first place, 0 when none.
  int64_t first_line(std::string_view text) const;
  // Every line holding the term, ascending, at most `limit`.
  std::vector<int64_t> lines(std::string_view text, size_t limit) const;

 private:
  // The places in `hay` (the text folded unless case matters), calling
  // `found` with each one's byte offset until it returns false.
  template <class F>
  void each(const std::string& hay, F found) const;
  std::string hay_of(std::string_view text) const;

  std::string needle_;
  TermOptions options_;
};

}  // namespace korvalis::indexer

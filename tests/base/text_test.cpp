#include "base/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/errors.h"
#include "base/files.h"
#include "tests/support/fixture.h"

namespace korvalis::text {
namespace {

TEST(Text, CaseRulesCoverEveryScript) {
  EXPECT_EQ(fold_case("Straße ЁЛКА"), "strasse ёлка");
  // Folding maps every capital sigma to σ, so the last letter is not the word-final ς that
  // lower-casing by context would give.
  EXPECT_EQ(fold_case("ΣΊΣΥΦΟΣ"), "σίσυφοσ");
  EXPECT_EQ(to_lower("СПРАВОЧНИКИ.Контрагенты"), "справочники.контрагенты");
  EXPECT_EQ(to_upper("straße ёлка"), "STRASSE ЁЛКА");
}

// Latin and Cyrillic texts are folded without ICU; the result must be ICU's.
TEST(Text, FoldingOfLatinAndCyrillicIsIcus) {
  auto icu_fold = [](const std::string& s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    return u.toUTF8String(out);
  };
  std::string all;
  for (CodePoint c = 1; c < 0x500; ++c) {
    // Leaves ASCII, the tail of the Greek block from U+03F0 and the Cyrillic block up to U+04FF.
    if (c >= 0x80 && c < 0x3F0) continue;
    std::string one;
    append_code_point(one, c);
    EXPECT_EQ(fold_case(one), icu_fold(one)) << c;
    all += one;
  }
  EXPECT_EQ(fold_case(all), icu_fold(all));
  // The mixed inputs matter here: a lead byte with nothing after it must become the same mark that
  // ICU puts there, and Ω lies outside the range walked above.
  for (const char* s : {"ОбщегоНазначения.Ёлка_1", "Ѐ\xD0", "\xD1", "Ωмега", "Ѳита"})
    EXPECT_EQ(fold_case(s), icu_fold(s)) << s;
}

TEST(Text, CountsAndCutsByCodePoints) {
  EXPECT_EQ(code_points("Ёлка"), 4u);
  // The emoji takes four bytes in UTF-8 and two units in UTF-16, yet counts as one.
  EXPECT_EQ(code_points("a😀b"), 3u);
  EXPECT_EQ(cut("Контрагенты", 5), "Контр");
  EXPECT_EQ(cut("a😀b", 2), "a😀");
  EXPECT_EQ(cut("abc", 10), "abc");
  EXPECT_EQ(tail("Контрагенты", 4), "енты");
  EXPECT_EQ(tail("a😀b", 2), "😀b");
  EXPECT_EQ(tail("abc", 10), "abc");
  EXPECT_EQ(code_points("\xFF\xFE"), 2u);  // each bad byte counts once
}

TEST(Text, StripTakesUnicodeWhiteSpace) {
  EXPECT_EQ(strip(" \t\u00A0Процедура А()\u2003\n"), "Процедура А()");
  EXPECT_EQ(strip("   "), "");
  EXPECT_EQ(strip("x"), "x");
}

TEST(Text, WordCharacters) {
  for (CodePoint c : {U'a', U'Я', U'ё', U'7', U'_', U'中', U'٣'}) EXPECT_TRUE(is_word_char(c)) << c;
  for (CodePoint c : {U'.', U' ', U'(', U'-', U'«'}) EXPECT_FALSE(is_word_char(c)) << c;
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // Some literals are split, as in "a\xFF" "b", because a hex escape swallows every hex digit that
  // follows it.
  const Case cases[] = {
      {"ok", "ok"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xD0", "\uFFFD"},                   // truncated two-byte sequence
      {"\xE2\x82" "x", "\uFFFD" "x"},       // truncated three-byte sequence: one mark
      {"\xC0\xAF", "\uFFFD\uFFFD"},         // overlong: each byte
      {"Ёлка", "Ёлка"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.in;
    // Text is expected to be valid when the repair leaves it unchanged, so the flag needs no
    // column of its own.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, PrintableEscapesControlCharactersAndBadBytes) {
  struct Case {
    std::string in, out;
  };
  // Backslashes are not escaped themselves, so the result is meant for reading and cannot be
  // turned back into the input without doubt.
  const Case cases[] = {
      {"Catalogs/Связь.xml", "Catalogs/Связь.xml"},
      {"Catalogs\\Связь.xml", "Catalogs\\Связь.xml"},    // the Windows separator stays
      {"A\x1b[2JB", "A\\x1b[2JB"},                          // an ANSI escape cannot clear the screen
      {"A\nB\rC\tD", "A\\nB\\rC\\tD"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"A\x7f", "A\\x7f"},
      {"A\u0085B", "A\\u0085B"},                            // NEXT LINE, a C1 control
      {"A\xFF" "B", "A\\xffB"},                              // an ill-formed byte
      {"\xE2\x82" "x", "\\xe2\\x82x"},                      // a truncated sequence: each byte
      {"A\u00a0Ё", "A\u00a0Ё"},                              // no control: as it is
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

TEST(Text, Cp1251) {
  EXPECT_EQ(decode_cp1251("\xCA\xEE\xED\xF2\xF0\xE0\xE3\xE5\xED\xF2\xFB"), "Контрагенты");
  EXPECT_EQ(decode_cp1251("\xA8\xB8"), "Ёё");
  EXPECT_EQ(decode_cp1251("a\x98" "b"), std::nullopt);  // the one unassigned byte
}

TEST(Text, Utf16) {
  // The flag selects big-endian order: 1A 04 with false and 04 1A with true are both U+041A, "К".
  // Lengths are passed because a zero byte would otherwise end some of the literals.
  EXPECT_EQ(decode_utf16(std::string("\x1A\x04\x3E\x04", 4), false), "Ко");
  EXPECT_EQ(decode_utf16(std::string("\x04\x1A\x04\x3E", 4), true), "Ко");
  EXPECT_EQ(decode_utf16(std::string("\x3D\xD8\x00\xDE", 4), false), "😀");
  // D83D is a high surrogate without its partner: it gives one mark and the unit after it is still
  // decoded. An odd byte at the end also gives one mark.
  EXPECT_EQ(decode_utf16(std::string("\x3D\xD8" "a\x00", 4), false), "\uFFFD" "a");
  EXPECT_EQ(decode_utf16(std::string("a\x00" "b", 3), false), "a\uFFFD");
}

TEST(Text, Newlines) {
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}

TEST(Text, ReadTextAny) {
  files::TempDir dir;
  struct Case {
    std::string bytes, text;
  };
  // UTF-8 has to be tried first, since the UTF-8 bytes of "Ошибка" would also decode as
  // windows-1251. In the fourth row E8 98 is a truncated sequence and 98 is unassigned in
  // windows-1251, so both fail and one mark is left.
  const Case cases[] = {
      {"\xEF\xBB\xBF" "Ошибка", "Ошибка"},
      {"Ошибка", "Ошибка"},
      {"\xCE\xF8\xE8\xE1\xEA\xE0", "Ошибка"},        // windows-1251
      {"a\xE8\x98", "a\uFFFD"},                    // neither: UTF-8 with marks
      {"", ""},
  };
  for (const auto& c : cases) {
    testing::write(dir.path(), "dump.log", c.bytes);
    EXPECT_EQ(read_text_any(dir.path() / "dump.log"), c.text) << c.bytes;
  }
  EXPECT_THROW(read_text_any(dir.path() / "missing.log"), UserError);
}

TEST(Text, FoldedWordsMatchAtAPositionInAnyCase) {
  const FoldedWords words{{"Процедура", "Функция", "Straße"}};
  struct Case {
    std::string text;
    size_t pos;
    std::optional<size_t> word;
    size_t end;
  };
  // word is the index in the list above and end is a byte offset just past the match: seven
  // Cyrillic letters of two bytes end at 14, and "STRAẞE" ends at 8 because ẞ takes three bytes.
  const Case cases[] = {
      {"ФУНКЦИЯ Имя()", 0, 1, 14},
      {"  процедуРА", 2, 0, 20},
      {"STRASSE", 0, std::nullopt, 0},  // simple folding: ß is not "ss"
      {"STRAẞE", 0, 2, 8},             // capital sharp s folds to ß
      {"Процед", 0, std::nullopt, 0},  // the text ends inside the word
      {"Функци\xff", 0, std::nullopt, 0},
      {"Функция", 7, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto m = words.at(c.text, c.pos);
    ASSERT_EQ(m.has_value(), c.word.has_value()) << c.text;
    if (m) {
      EXPECT_EQ(m->word, *c.word) << c.text;
      EXPECT_EQ(m->end, c.end) << c.text;
    }
  }
}

// The line as folding every line finds it.
int64_t first_line_by_folding(std::string_view s, const std::string& folded) {
  int64_t line = 1;
  for (size_t from = 0; from <= s.size(); ++line) {
    size_t to = s.find('\n', from);
    if (to == std::string_view::npos) to = s.size();
    if (fold_case(s.substr(from, to - from)).find(folded) != std::string::npos) return line;
    from = to + 1;
  }
  return 0;
}

TEST(Text, FoldCaseIntoFoldsAsFoldCase) {
  std::string out = "left over";
  for (const char* s : {"", "Straße ЁЛКА\nΣΊΣΥΦΟΣ", "Ѐ Џ А Я а я ѐ џ Ѡ ѡ", "İ ǅ ﬆ \u212A", "№ «Запрос» — ok", "a\xFF\xC0b\xD0"}) {
    fold_case_into(s, out);
    EXPECT_EQ(out, fold_case(s)) << s;
  }
  // Every code point of the planes in use, one by one and all together.
  std::string all;
  for (CodePoint c = 1; c < 0x20000; ++c)
    if (c < 0xD800 || c > 0xDFFF) append_code_point(all, c);
  fold_case_into(all, out);
  EXPECT_EQ(out, fold_case(all));
}

TEST(Text, FoldCaseIntoFoldsLongMixedRunsAsFoldCase) {
  // Runs long enough to be folded sixteen bytes at a time, of the pieces
  // whose bytes decide that: ASCII, the Cyrillic letters on both sides of
  // each offset's edge (Ѐ Џ А П Р Я а п р я ѐ џ), those just past the
  // simple block (Ѡ ѡ), other scripts, and ill-formed bytes (a lone lead,
  // a lone second byte, a lead before ASCII).
  const std::vector<std::string> pieces = {"a", "Z", "\n", " ", "Ѐ", "Џ", "А", "П", "Р", "Я", "а", "п", "р", "я", "ѐ",
                                           "џ", "Ѡ", "ѡ", "ß", "Σ", "\xD0", "\xD1", "\x90", "\xD0" "A", "\xD1\xA0"};
  uint32_t seed = 7;
  const auto next = [&](size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<size_t>(seed >> 8) % n;
  };
  std::string out;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int k = 0, n = static_cast<int>(next(60)); k < n; ++k) text += pieces[next(next(4) ? 16 : pieces.size())];
    fold_case_into(text, out);
    ASSERT_EQ(out, fold_case(text)) << text;
  }
}

TEST(Text, FoldedLinesFindTheLineFoldingEveryLineWould) {
  struct Case {
    const char* needle;  // folded
    const char* text;
    int64_t line;
  };
  const Case cases[] = {
      {"запрос", "А = 1;\nЗапРОС = Новый;", 2},
      {"запрос", "ЗАПРОС", 1},
      {"запрос", "запро\nс", 0},
      {"новый запрос", "// запрос\nЗ = НОВЫЙ   Запрос;\nЗ = Новый Запрос;\n", 3},
      {"strasse", "Die Straße\n", 1},
      {"ss", "x\nSTRAẞE", 2},
      {"s", "ſ", 1},
      {"kelvin", "1 \u212Aelvin", 1},
      {"σοφια", "ΣΟΦΙΑ", 1},
      {"σ", "οδοι\nΟΔΟΣ", 2},
      {"σ", "οδος", 1},  // the final sigma folds to σ
      {"ёлка", "ЕЛКА\nЁЛКА", 2},
      {"", "anything", 0},
      {"a", "", 0},
      {"цик", "Для Каждого Ц Из\nЦикл;\nЦИКЛ", 2},
      {"ик", "\n\n\nИк", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " in " + c.text);
    EXPECT_EQ(FoldedLines(c.needle).first_line(c.text), c.line);
    if (*c.needle) EXPECT_EQ(first_line_by_folding(c.text, c.needle), c.line);
  }
}

TEST(Text, FoldedLinesCountTheLinesOfLongTexts) {
  // Lines before the hit in runs of every length the counting takes at
  // once: thousands of short lines, then long ones.
  for (const size_t width : {1, 15, 16, 17, 300, 5000}) {
    const std::string line = std::string(width, 'x') + "\n";
    for (const size_t lines : {1, 254, 255, 4096}) {
      std::string text;
      for (size_t k = 0; k < lines; ++k) text += line;
      text += "а ЗАПРОС";
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(lines));
      EXPECT_EQ(FoldedLines("запрос").first_line(text), static_cast<int64_t>(lines) + 1);
    }
  }
}

TEST(Text, FoldedLinesAgreeWithFoldingOnMixedTexts) {
  // Lines of pieces from scripts and foldings that differ, and needles
  // folded from pieces of them.
  const std::vector<std::string> pieces = {"Запрос", "ЗАПРОС", "зАпРос", "Straße", "STRASSE", "ſ", "K", "\u212A",
                                           "ΣΟΦΟΣ", "σοφος", "Ёлка", "ﬆ", "st", " ", ".", "İ", "i̇"};
  uint32_t seed = 42;
  const auto next = [&](size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<size_t>(seed >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int k = 0, n = static_cast<int>(next(40)); k < n; ++k) text += next(6) ? pieces[next(pieces.size())] : "\n";
    std::string needle = fold_case(pieces[next(pieces.size())]);
    if (next(2)) needle += fold_case(pieces[next(pieces.size())]);
    SCOPED_TRACE(needle + " in " + text);
    ASSERT_EQ(FoldedLines(needle).first_line(text), first_line_by_folding(text, needle));
  }
}

TEST(Text, SkipSpaceAndAsciiLower) {
  // Positions are bytes: "А" fills 0 and 1, the space is at 2, the no-break space at 3 and 4, the
  // tab at 5, so the dot is at 6.
  EXPECT_EQ(skip_space("А \u00A0\t.Б", 2), 6u);  // no-break space counts
  EXPECT_EQ(skip_space(" \n x", 0), 3u);
  EXPECT_EQ(skip_space_in_line(" \n x", 0), 1u);
  // A start past the end comes back unchanged.
  EXPECT_EQ(skip_space("x", 5), 5u);
  EXPECT_EQ(ascii_lower("Module.BSL Ё"), "module.bsl Ё");
}

TEST(Files, IsWithin) {
  files::TempDir dir;
  const auto root = dir.path() / "src";
  std::filesystem::create_directories(root / "Catalogs");
  EXPECT_TRUE(files::is_within(root / "index.sqlite3", root));
  EXPECT_TRUE(files::is_within(root / "Catalogs" / ".." / "x.db", root));
  EXPECT_TRUE(files::is_within(root, root));
  // "src2" begins with the same letters as "src", so a plain comparison of string prefixes would
  // wrongly accept it.
  EXPECT_FALSE(files::is_within(dir.path() / "src2" / "x.db", root));
  EXPECT_FALSE(files::is_within(root / ".." / "x.db", root));
  std::filesystem::create_directory_symlink(root, dir.path() / "link");
  EXPECT_TRUE(files::is_within(dir.path() / "link" / "x.db", root));
}

TEST(Files, TempDirIsRemovedOnEveryPath) {
  // Declared outside the try block so that the path outlives the TempDir, whose destructor runs
  // while the exception unwinds.
  std::filesystem::path kept;
  try {
    files::TempDir dir;
    kept = dir.path();
    testing::write(kept, "a/b.txt", "x");
    throw std::runtime_error("failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Text, WholeNumbers) {
  const std::pair<const char*, int64_t> numbers[] = {
      {"42", 42}, {"  42 ", 42}, {"-1", -1}, {"+7", 7}, {"0", 0}, {"9223372036854775807", INT64_MAX}};
  for (const auto& [in, value] : numbers) EXPECT_EQ(to_integer(in), value) << in;
  // 9223372036854775808 is one more than INT64_MAX and must be refused, not wrapped. The last
  // entry holds digits that are not ASCII.
  for (const char* in : {"", " ", "1.5", "42a", "-", "+-1", "1 2", "9223372036854775808", "٤٢"}) {
    try {
      to_integer(in);
      ADD_FAILURE() << in;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), "Не целое число: \"" + std::string(in) + "\"");
    }
  }
}

}  // namespace
}  // namespace korvalis::text

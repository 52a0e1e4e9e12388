#pragma once
// module_fts, the full-text table of the code index (code_index.h), filled
// beside the build instead of on its writer's thread. Tokenising the texts
// is most of what the table costs, and FTS5 does it on the one thread that
// inserts; here it is spread over the build's workers:
//
//   a worker             Unicode61::tokens(text): the tokens FTS5's own
//                        "unicode61" makes of a module's text
//   the full-text thread FullTextWriter: inserts the rows into a table of
//                        the same definition in a private temporary
//                        database, whose tokenizer hands FTS5 the tokens
//                        already made instead of making them again
//   the writer, at last  FullTextWriter::finish: the shadow tables of that
//                        table (module_fts_data, _idx, _docsize, _config)
//                        copied over those of the index's module_fts
//
// The tokens handed over are those unicode61 made of the very text FTS5
// gives the tokenizer (a text not recorded, such as a path, is tokenised by
// unicode61 there and then), so the table holds exactly what inserting the
// rows into the index's own module_fts would have made:
//
//   "Процедура Провести()"   ->  процедура(0) провести(1)     either way

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"

namespace korvalis::indexer {

// The tokens of one text, in order, as a tokenizer gave them to FTS5.
struct TextTokens {
  struct Token {
    uint32_t end;         // where its bytes end in `bytes`
    int32_t start, stop;  // its place in the text, in bytes
    int32_t flags;        // FTS5_TOKEN_COLOCATED or 0
  };
  std::string bytes;  // every token's bytes, one after another
  std::vector<Token> tokens;
};

// FTS5's "unicode61" tokenizer with its default options, as the table
// declares it, found through a connection: threads tokenise through it at
// once, each call with an instance of its own. The connection must outlive
// it. Nothing when the library has no FTS5.
class Unicode61 {
 public:
  static std::optional<Unicode61> of(sqlite::Db& db);
  TextTokens tokens(std::string_view text) const;
  // Tokenises `text` as a document, handing each token to `token` with
  // `context` as FTS5 does; the first code but SQLITE_OK ends it.
  using TokenCall = int (*)(void* context, int flags, const char* token, int size, int start, int stop);
  int tokenize(std::string_view text, void* context, TokenCall token) const;

 private:
  Unicode61(void* user_data, const fts5_tokenizer& methods) : user_data_(user_data), methods_(methods) {}
  void* user_data_;
  fts5_tokenizer methods_;
};

// Inserts the rows of module_fts on a thread of its own, into a private
// temporary database, and copies the table into the index at the end.
class FullTextWriter {
 public:
  // Throws DbError when the temporary database or its table cannot be
  // made.
  explicit FullTextWriter(const Unicode61& unicode61);
  // Without finish (a failed build), the thread is stopped and what it
  // made is dropped.
  ~FullTextWriter();
  FullTextWriter(const FullTextWriter&) = delete;
  FullTextWriter& operator=(const FullTextWriter&) = delete;

  // Module `id`'s row; waits while QUEUED rows wait already.
  void add(int64_t id, std::string path, std::string source, TextTokens tokens);
  // Waits for every row, merges the table's segments into one and copies
  // the table over the index's module_fts (made and empty), in the index's
  // open transaction. Throws the DbError that stopped the thread, if any.
  void finish(sqlite::Db& index);

  static constexpr size_t QUEUED = 64;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace korvalis::indexer

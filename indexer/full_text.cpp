/*
 * Builds the full-text index of module texts on a second thread, in a side database, while the
 * caller goes on with its own work. The caller splits a text with unicode61 into recorded tokens
 * and queues them with the row; the side table's tokenizer replays those tokens instead of
 * splitting the text again. The queue is bounded and guarded by one mutex, and a failure on the
 * thread is kept until finish() rethrows it. finish() must come after the last add(): it drains
 * the queue, joins the thread and copies the finished shadow tables into the real index.
 */
#include "indexer/full_text.h"

#include <cassert>
#include <deque>
#include <thread>

#include "base/errors.h"
#include "base/sync.h"
#include "indexer/code_index.h"

namespace korvalis::indexer {

namespace {

// The connection's FTS5 interface, or null without FTS5.
fts5_api* fts5_of(sqlite::Db& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return nullptr;
  // FTS5 hands out its interface by writing through this pointer when the statement is stepped.
  // The type string must match exactly, or api stays null.
  sqlite3_bind_pointer(s, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  return api;
}

// Token texts lie end to end in one string, and each token keeps only where its own ends: "ab" and
// "cde" give bytes "abcde" with ends 2 and 5.
int record_token(void* context, int flags, const char* token, int size, int start, int stop) {
  auto& out = *static_cast<TextTokens*>(context);
  out.bytes.append(token, static_cast<size_t>(size));
  out.tokens.push_back({static_cast<uint32_t>(out.bytes.size()), start, stop, flags});
  return SQLITE_OK;
}

// The name the temporary table's tokenizer is registered under.
constexpr const char* RECORDED = "korvalis_recorded";

// The shadow tables of an FTS5 table with external content, which together
// are its whole index.
constexpr const char* SHADOW_TABLES[] = {"module_fts_data", "module_fts_idx", "module_fts_docsize",
                                         "module_fts_config"};

// The table's definition with the recorded tokens' tokenizer in place of
// unicode61.
std::string recorded_schema() {
  std::string schema = FTS_SCHEMA;
  const std::string_view declared = "tokenize='unicode61'";
  const size_t at = schema.find(declared);
  assert(at != std::string::npos && "module_fts declares unicode61");
  return schema.replace(at, declared.size(), std::string("tokenize='") + RECORDED + "'");
}

}  // namespace

std::optional<Unicode61> Unicode61::of(sqlite::Db& db) {
  fts5_api* api = fts5_of(db);
  if (!api) return std::nullopt;
  void* user_data = nullptr;
  fts5_tokenizer methods{};
  if (api->xFindTokenizer(api, "unicode61", &user_data, &methods) != SQLITE_OK) return std::nullopt;
  return Unicode61(user_data, methods);
}

// Each call makes and deletes its own tokenizer instance, so the caller's thread and the writer's
// thread share no instance.
int Unicode61::tokenize(std::string_view text, void* context, TokenCall token) const {
  Fts5Tokenizer* instance = nullptr;
  int rc = methods_.xCreate(user_data_, nullptr, 0, &instance);
  if (rc != SQLITE_OK) return rc;
  rc = methods_.xTokenize(instance, context, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                          token);
  methods_.xDelete(instance);
  return rc;
}

TextTokens Unicode61::tokens(std::string_view text) const {
  TextTokens out;
  out.bytes.reserve(text.size() / 2);
  if (tokenize(text, &out, record_token) != SQLITE_OK) throw DbError("SQLite: токенизатор unicode61 не сработал");
  return out;
}

struct FullTextWriter::State {
  // The tokenizer of the temporary table: the recorded tokens of the row
  // being inserted, for the text they were made of; unicode61 for any
  // other text.
  struct Recorded {
    const Unicode61* unicode61;
    const std::string* text = nullptr;
    const TextTokens* tokens = nullptr;

    // The "instance" is the registered Recorded itself, which State owns; hence nothing is
    // allocated here and remove() frees nothing.
    static int create(void* self, const char**, int, Fts5Tokenizer** out) {
      *out = static_cast<Fts5Tokenizer*>(self);
      return SQLITE_OK;
    }
    static void remove(Fts5Tokenizer*) {}
    static int tokenize(Fts5Tokenizer* self, void* context, int, const char* text, int size,
                        int (*token)(void*, int, const char*, int, int, int)) {
      const auto& r = *reinterpret_cast<Recorded*>(self);
      const std::string_view given(text, static_cast<size_t>(size));
      // FTS5 passes each column's text without saying which row it is from, so the recording is
      // recognised by its content. The path, which normally differs from the source, goes to
      // unicode61.
      if (!r.text || given != *r.text) return r.unicode61->tokenize(given, context, token);
      uint32_t from = 0;
      // A token begins where the one before it ended: ends 2 and 5 replay bytes 0 to 2, then 2 to
      // 5.
      for (const TextTokens::Token& t : r.tokens->tokens) {
        const int rc = token(context, t.flags, r.tokens->bytes.data() + from, static_cast<int>(t.end - from), t.start,
                             t.stop);
        if (rc != SQLITE_OK) return rc;
        from = t.end;
      }
      return SQLITE_OK;
    }
  };

  struct Row {
    int64_t id;
    std::string path, source;
    TextTokens tokens;
  };

  explicit State(const Unicode61& unicode61) : recorded{&unicode61}, side(sqlite::Db::open_name("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
    fts5_api* api = fts5_of(side);
    fts5_tokenizer methods{Recorded::create, Recorded::remove, Recorded::tokenize};
    if (!api || api->xCreateTokenizer(api, RECORDED, &recorded, &methods, nullptr) != SQLITE_OK)
      throw DbError("SQLite: " + std::string(sqlite3_errmsg(side.get())));
    // The side database is dropped after a failure, so it needs no journal to recover with. A
    // negative cache size is in KiB, here 32 MiB.
    side.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA cache_size=-32768");
    // The content table the definition names; never read while the index is made.
    side.exec("CREATE TABLE modules (id INTEGER PRIMARY KEY, path TEXT, source TEXT)");
    side.exec(recorded_schema());
    // One merge at the end, as the build always did.
    side.exec("INSERT INTO module_fts(module_fts, rank) VALUES ('automerge', 0)");
    thread = std::jthread([this] { run(); });
  }

  void run() {
    try {
      side.exec("BEGIN");
      auto insert = side.prepare("INSERT INTO module_fts(rowid, path, source) VALUES (?, ?, ?)");
      for (;;) {
        Row row;
        {
          std::unique_lock lock(mu);
          changed.wait(lock, [&] { return stopping || ended || !rows.empty(); });
          // Tested before the queue, so an abandoned build leaves at once, with rows still waiting
          // and nothing committed.
          if (stopping) return;
          // An empty queue here means that ended is set; rows queued before finish() are therefore
          // still written.
          if (rows.empty()) break;
          row = std::move(rows.front());
          rows.pop_front();
        }
        room.notify_one();
        // The recording points into the local row, so it is set just for this insert and cleared
        // before the row goes.
        recorded.text = &row.source;
        recorded.tokens = &row.tokens;
        insert.bind_all(row.id, row.path).bind_ref(3, row.source).run();
        recorded.text = nullptr;
        recorded.tokens = nullptr;
      }
      side.exec("INSERT INTO module_fts(module_fts) VALUES ('optimize')");
      // The setting is stored in module_fts_config, which finish() copies; without this line the
      // real index would keep automatic merging off.
      side.exec("INSERT INTO module_fts(module_fts, rank) VALUES ('automerge', 4)");
      side.exec("COMMIT");
    } catch (const std::exception&) {
      std::lock_guard lock(mu);
      failure = std::current_exception();
      // Together with the notify below, this frees an add() waiting for room, which would
      // otherwise block for good.
      rows.clear();
    }
    room.notify_all();
  }

  // Declared before side and so destroyed after it, because the connection holds this object's
  // address as its tokenizer's context.
  Recorded recorded;
  sqlite::Db side;
  parallel::Mutex mu;
  parallel::CondVar changed, room;
  std::deque<Row> rows;
  bool ended = false;     // every row has been given
  bool stopping = false;  // the build failed: leave
  std::exception_ptr failure = nullptr;
  std::jthread thread;  // last: started once the rest exists
};

FullTextWriter::FullTextWriter(const Unicode61& unicode61) : state_(std::make_unique<State>(unicode61)) {}

// Without the flag, destroying State would join a thread still waiting for rows. After finish()
// the thread is already joined and the flag has no effect.
FullTextWriter::~FullTextWriter() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->changed.notify_all();
}

void FullTextWriter::add(int64_t id, std::string path, std::string source, TextTokens tokens) {
  State& s = *state_;
  {
    std::unique_lock lock(s.mu);
    // Holds the caller back while QUEUED rows wait, which bounds the memory taken by texts and
    // tokens.
    s.room.wait(lock, [&] { return s.rows.size() < QUEUED || s.failure; });
    if (s.failure) return;  // thrown by finish
    s.rows.push_back({id, std::move(path), std::move(source), std::move(tokens)});
  }
  s.changed.notify_one();
}

void FullTextWriter::finish(sqlite::Db& index) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.ended = true;
  }
  s.changed.notify_all();
  // Once joined, failure and side can be used here without the lock.
  s.thread.join();
  if (s.failure) std::rethrow_exception(s.failure);
  for (const char* table : SHADOW_TABLES) {
    // A new FTS5 table already has rows of its own in these tables, which would clash with the
    // copied ones.
    index.exec(std::string("DELETE FROM ") + table);
    auto read = s.side.prepare(std::string("SELECT * FROM ") + table);
    // One placeholder per column: the two columns of module_fts_data give "VALUES (?, ?)".
    std::string sql = std::string("INSERT INTO ") + table + " VALUES (?";
    for (int c = 1; c < read.column_count(); ++c) sql += ", ?";
    auto write = index.prepare(sql + ")");
    while (read.step()) {
      for (int c = 0; c < read.column_count(); ++c) write.bind_column(c + 1, read, c);
      write.run();
    }
  }
}

}  // namespace korvalis::indexer

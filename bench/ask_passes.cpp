// The search passes behind a question's context, each timed on its own:
// for every term of the question the name pass (object name or path), the
// procedure pass and the text pass, with the same conditions and row limits
// as the context retrieval; then the whole retrieval and the metadata cards
// as the studio runs them.
//
//   korvalis_bench_ask_passes DATA_DIR QUESTION RUNS  ->  one line per figure, milliseconds (median)

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <vector>

#include "base/like.h"
#include "base/sqlite.h"
#include "studio/context.h"
#include "studio/queries.h"

using namespace korvalis;
using namespace korvalis::studio;

namespace {

double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

int64_t count_rows(sqlite::Db& db, const std::string& sql, const std::vector<std::string>& params) {
  auto st = db.prepare(sql);
  int k = 0;
  for (const auto& p : params) st.bind(++k, p);
  int64_t n = 0;
  while (st.step()) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: korvalis_bench_ask_passes DATA_DIR QUESTION RUNS\n";
    return 2;
  }
  StudioSettings settings;
  settings.data_dir = argv[1];
  const std::string question = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  const Databases db{settings.index_db(), settings.deps_db()};
  sqlite::Db index = connect(db.index);

  double names_total = 0, symbols_total = 0, text_total = 0;
  for (const auto& term : terms(question)) {
    const sqlite::Condition by_name = sqlite::ci_name("object_name", term), by_path = sqlite::ci_name("path", term);
    std::vector<std::string> name_params = by_name.params;
    name_params.insert(name_params.end(), by_path.params.begin(), by_path.params.end());
    int64_t rows = 0;
    const double names = median_ms(runs, [&] {
      rows = count_rows(index, "SELECT id, object_name FROM modules WHERE " + by_name.sql + " OR " + by_path.sql +
                                   " LIMIT 70", name_params);
    });
    const sqlite::Condition by_symbol = sqlite::ci_name("name", term);
    int64_t symbol_rows = 0;
    const double symbols = median_ms(runs, [&] {
      symbol_rows = count_rows(index, "SELECT DISTINCT module_id FROM symbols WHERE " + by_symbol.sql + " LIMIT 70",
                               by_symbol.params);
    });
    size_t text_rows = 0;
    const double text = median_ms(runs, [&] { text_rows = text_matches(db, term, 45, 2).size(); });
    std::cout << "term " << term << ": names " << names << " ms (" << rows << "), procedures " << symbols << " ms ("
              << symbol_rows << "), text " << text << " ms (" << text_rows << ")\n";
    names_total += names;
    symbols_total += symbols;
    text_total += text;
  }
  std::cout << "passes in all: names " << names_total << " ms, procedures " << symbols_total << " ms, text "
            << text_total << " ms\n";
  const double context = median_ms(runs, [&] { build_context(settings, question, json::Json::array({1}), true); });
  std::vector<int64_t> ids;
  for (const auto& s : build_context(settings, question, json::Json::array({1}), true).sources)
    ids.push_back(s["id"].get<int64_t>());
  const double meta = median_ms(runs, [&] { metadata_context(settings, question, ids); });
  std::cout << "build_context " << context << " ms, metadata_context " << meta << " ms\n";
  return 0;
}

// The search passes behind a question's context, each timed on its own:
// for every term of the question the name and procedure passes (object name
// or path, declaration names: one scan of each table) and the text pass,
// with the row limits of the context retrieval; then the whole retrieval and
// the metadata cards as the studio runs them.
//
//   korvalis_bench_ask_passes DATA_DIR QUESTION RUNS  ->  one line per figure, milliseconds (median)

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <vector>

#include "base/sqlite.h"
#include "indexer/read.h"
#include "indexer/search.h"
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

  double names_total = 0, text_total = 0;
  for (const auto& term : terms(question)) {
    indexer::Passes passes;
    const double names = median_ms(runs, [&] { passes = indexer::name_passes(index, {term}, 70, 70); });
    size_t text_rows = 0;
    const double text = median_ms(runs, [&] { text_rows = text_matches(db, term, 45, 2).size(); });
    std::cout << "term " << term << ": names and procedures " << names << " ms (" << passes.names[0].size() << ", "
              << passes.symbols[0].size() << "), text " << text << " ms (" << text_rows << ")\n";
    names_total += names;
    text_total += text;
  }
  std::cout << "passes in all: names and procedures " << names_total << " ms, text " << text_total << " ms\n";
  const double context = median_ms(runs, [&] { build_context(settings, question, json::Json::array({1}), true); });
  std::vector<int64_t> ids;
  for (const auto& s : build_context(settings, question, json::Json::array({1}), true).sources)
    ids.push_back(s["id"].get<int64_t>());
  const double meta = median_ms(runs, [&] { metadata_context(settings, question, ids); });
  std::cout << "build_context " << context << " ms, metadata_context " << meta << " ms\n";
  return 0;
}

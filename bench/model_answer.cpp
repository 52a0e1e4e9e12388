// One exchange with the model server as the studio has it, timed: the model
// list (GET /api/tags) or a streamed chat answer read line by line.
//
//   korvalis_bench_model_answer URL tags|stream  ->  "ms N" and what came of it
//
// bench/model_answers.sh runs it under /usr/bin/time -v against the fake
// model server of the tests, scripted to send huge answers.

#include <chrono>
#include <iostream>
#include <string>

#include "llm/client.h"

using namespace korvalis;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "korvalis_bench_model_answer URL tags|stream\n";
    return 2;
  }
  const llm::AiServer server = llm::ai_server(argv[1], "");
  const std::string what = argv[2];
  const auto start = std::chrono::steady_clock::now();
  std::string result;
  try {
    if (what == "tags") {
      result = "models " + std::to_string(llm::ollama_models(server).size());
    } else {
      json::OrderedJson payload{{"model", "m"}, {"messages", json::OrderedJson::array()}};
      size_t pieces = 0;
      const std::string answer = llm::chat_stream(server, payload, [&](const std::string&) { ++pieces; });
      result = "pieces " + std::to_string(pieces) + ", answer bytes " + std::to_string(answer.size());
    }
  } catch (const std::exception& e) {
    result = "error: " + llm::ai_error(e);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::cout << "ms " << ms << " | " << result << "\n";
  return 0;
}

#pragma once
// The agent: the model may call the six read-only research tools over a few
// steps before it answers.
//
//   step 1:  -> {"model", "messages", "tools", "stream": false, "options": {0.15, 1700}}
//            <- {"message": {"tool_calls": [{"function": {"name": "read_module",
//                                                          "arguments": {"module_id": 3}}}]}}
//            event {"type": "tool", "name": "read_module", "step": 1}
//            message {"role": "tool", "tool_name": "read_module", "content": "{\"module_id\":3,...}"}
//   step 2:  <- {"message": {"content": "Ответ ..."}}
//            events {"type": "delta", "text": "Ответ ..."}, {"type": "sources", ...}, {"type": "done"}
//
// After the step limit the model gets the limit notice and one request
// without tools for its final answer. The tools are explore::AGENT_TOOLS.

#include <cstddef>
#include <string_view>

#include "base/json.h"
#include "studio/ask.h"
#include "studio/settings.h"

namespace korvalis::studio {

inline constexpr std::string_view AGENT_SUFFIX =
    " Ты можешь вызывать поисковые инструменты многократно. Перед выводом результата проверь найденные объекты и "
    "сообщи границы уверенности. Не пытайся изменять исходники: все инструменты только для чтения.";

inline constexpr std::string_view LIMIT_NOTICE =
    "Лимит исследовательских шагов исчерпан. Дай итоговый ответ на основе проверенных данных, укажи источники и "
    "ограничения.";

inline constexpr int DEFAULT_AGENT_STEPS = 5;
inline constexpr int MAX_AGENT_STEPS = 8;
inline constexpr size_t TOOL_CALLS_PER_STEP = 5;
inline constexpr size_t TOOL_RESULT_CHARS = 22000;

// The tool table sent to the model as "tools", in the order of
// explore::AGENT_TOOLS; each parameter carries only its type:
//   [{"type": "function", "function": {"name", "description",
//     "parameters": {"type": "object", "properties": {"query": {"type": "string"}, ...},
//                    "required": [...]}}}, ...]
const json::OrderedJson& agent_tools();

// branding's "agent_max_steps" as a whole number within 1..8 (5 when
// absent); a value that is not a number throws UserError.
int agent_steps(const json::Json& branding);

// The arguments of one tool call: an object as it is, a text holding a
// JSON object parsed; anything else (also a text that is not JSON) gives {}.
json::Json tool_arguments(const json::OrderedJson& call);

// Runs one agent conversation and writes its events ("tool", one "delta",
// "sources", "done") through `emit`. Failures other than a single tool's
// come out as exceptions.
void agent_stream(const StudioSettings& settings, const AskInput& in, const Emit& emit);

}  // namespace korvalis::studio

// The ask stream: the sources, then the plain answer or the agent (studio/ask_stream.h).
#include "studio/ask_stream.h"

#include "studio/agent.h"

namespace korvalis::studio {

void run_ask_stream(const StudioSettings& settings, const AskInput& in, const PreparedAsk& prepared,
                    const Emit& emit) {
  emit(json::OrderedJson{{"type", "sources"}, {"sources", prepared.sources}});
  if (in.agent) {
    agent_stream(settings, in, emit);
    return;
  }
  stream_answer(settings, prepared, emit);
}

}  // namespace korvalis::studio

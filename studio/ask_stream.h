#pragma once
// The events of POST /api/ask_stream after the question was prepared
// (prepare_ask): the sources first, then the plain answer (studio/ask.h) or,
// when the question asks for it, the agent's turn (studio/agent.h). Both
// sit below this file; neither knows the other.
//
// One JSON object per line:
//   {"type": "sources", "sources": [...]}     always first
//   {"type": "delta", "text": "..."}          pieces of the answer, in order
//   {"type": "done"}  or  {"type": "error", "error": "..."}   nothing follows
// The agent's turn, in between: {"type": "tool", "name": ..., "step": n} per
// research step, one "delta", the sources again, then "done".

#include "studio/ask.h"
#include "studio/settings.h"

namespace korvalis::studio {

// Everything of the ask stream after the question was prepared: the
// "sources" event, then the plain answer or the agent. Failures of the
// model server or the databases come out as exceptions; the caller turns
// them into the last event.
void run_ask_stream(const StudioSettings& settings, const AskInput& in, const PreparedAsk& prepared,
                    const Emit& emit);

}  // namespace korvalis::studio

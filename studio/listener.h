#pragma once
// The studio's listener: the accept loop and the connection threads.
//
//   one connection = one request = one answer, then close
//   accepted, a connection is parked (studio/waiting_room.h) until it has
//   something to read; then it is served on a thread of its own (kept a
//   moment for the next one), at most MAX_CONNECTIONS at once, or parked
//   again when what came is not its whole request
//   memory freed under a load goes back to the system once no connection
//   is left, looked at every IDLE_CHECK
//
//   at start, the studio that takes the drafts folder's ".studio.lock"
//   (held for its run) removes the drafts' leftovers of killed studios
//
// A connection's request: read_request (studio/http_io.h) with admit, then
// handle_request (studio/routes.h), then send.

#include <chrono>
#include <ostream>

#include "studio/settings.h"

namespace korvalis::studio {

// How often an idle server looks whether a load has passed, to give the
// memory it freed back to the system.
inline constexpr std::chrono::milliseconds IDLE_CHECK{1000};

// Checks the databases and the host, listens, prints the start-up lines on
// `out` and serves until SIGINT or SIGTERM; then closes the listener and
// returns. Throws UserError for the start-up refusals.
void run_server(const StudioSettings& settings, std::ostream& out);

}  // namespace korvalis::studio

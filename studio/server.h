#pragma once
// The studio's HTTP interface: the page at "/" and the JSON interface under
// "/api/", over Boost.Beast. What the command line and the tests use of it;
// each concern has a file of its own:
//
//   studio/access.h        HTTP Basic with the sign-in waits, Host, Origin,
//                          Sec-Fetch-Site
//   studio/http_io.h       the deadline reader, the answers and their
//                          writing, the query and body rules, EventStream
//   studio/routes.h        the route table, its handlers, status_of
//   studio/server_state.h  what all connections share: settings, caches,
//                          the search slots and the other pools
//   studio/listener.h      the accept loop and its threads, run_server
//   studio/waiting_room.h  the connections parked until their request comes
//
//   one connection = one request = one answer (HTTP/1.0), then close
//   a connection whose request has not come whole waits parked, without a
//   thread (studio/waiting_room.h, which caps them per client address);
//   the rest each on a detached thread of its own, at most MAX_CONNECTIONS
//   at once (the next wait parked)
//   searches scan module texts at most one per core at once, the others
//   wait for their turn; the parts of their scans share one pool of
//   TEXT_SCAN_THREADS threads
//   /api/status counts, the search's names and the kept connections belong
//   to a generation of each database file (explore/databases.h), replaced
//   when a rebuild swaps the file; memory freed under a load goes back to
//   the system once no connection is left
//   head and body must arrive within the settings' request_seconds
//   (REQUEST_SECONDS unless set), else the connection is closed without an
//   answer; an answer that makes no progress for as long is cut off, the
//   connection reset
//   past five wrong sign-ins, an address waits before each further 401
//   (SignInFailures), parked
//
//   a request with Sec-Fetch-Site: cross-site (a page of another site sent
//   it), or a POST whose Origin is not the studio, is refused with 400
//
//   the page and the icon are made ready once, plain and gzip, each with
//   its ETag (studio/resources.h); HEAD answers as GET with the head alone
//
// Answers carry Server "Korvalis/2.3", Date and the security headers;
// refusals are {"error": message} with 400/404, the access check's 401 is
// plain text.

#include "studio/access.h"
#include "studio/http_io.h"
#include "studio/listener.h"
#include "studio/routes.h"

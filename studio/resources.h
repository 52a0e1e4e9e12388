#pragma once
// The studio's fixed answers: the page (web/index.html with its parts
// inlined) and the tab's icon, each made ready once, at its first request,
// in two variants, and answered by what the request accepts and holds:
//
//   variant   body                     ETag                Content-Encoding
//   plain     the bytes as built       "<sha-256, 32 hex>"  -
//   gzip      the same, gzip-deflated  "<same>-gz"          gzip
//
// Both carry Vary: Accept-Encoding and Cache-Control: no-cache (kept, but
// asked about again before each use), every other answer keeps no-store.
//
//   Accept-Encoding: gzip, deflate, br    ->  gzip
//   Accept-Encoding: gzip;q=0, *          ->  plain (gzip refused by name)
//   Accept-Encoding: *                    ->  gzip
//   no Accept-Encoding, or identity       ->  plain, today's bytes
//   If-None-Match: W/"<tag of the variant>", "x"  ->  304, no body
//   If-None-Match: *                      ->  304, no body

#include <string>
#include <string_view>

#include "studio/http_io.h"

namespace korvalis::studio {

struct Resource {
  std::string_view plain;  // the bytes as built, which outlive the program's run
  std::string gzip;        // the same, gzip-deflated
  std::string tag;         // the plain variant's strong ETag, quotes included
  std::string gzip_tag;    // the gzip variant's: `tag` with "-gz" inside the quotes
  const char* type;        // Content-Type
};

// Both variants and their tags of `bytes`.
Resource make_resource(std::string_view bytes, const char* type);

// The page and the icon, made at the first call and shared after it.
const Resource& page_resource();
const Resource& icon_resource();

// `bytes` as a gzip member (deflate at its best level, no name, no time,
// the system byte 255 "unknown": the same bytes from every build).
std::string gzip(std::string_view bytes);

// True when an Accept-Encoding value takes gzip: "gzip" (or "x-gzip") with
// a weight above 0, or, gzip not named, "*" with a weight above 0. An
// element whose weight is not a qvalue counts as not there.
//   "gzip;q=0.001"  ->  true     "GZIP;Q=0"     ->  false
//   "br, *;q=0.5"   ->  true     "*, gzip;q=0"  ->  false
bool accepts_gzip(std::string_view accept_encoding);

// True when an If-None-Match value is "*" or lists `tag` by the weak
// comparison (W/ ignored on both sides). A value that is not a list of
// entity tags matches nothing.
//   `"a", W/"b"` holds "b"  ->  true     `"a"` holds "a-gz"  ->  false
bool none_match(std::string_view if_none_match, std::string_view tag);

// The answer to a GET of `r`: 200 with the variant `accept_encoding`
// chooses, or 304 with the common headers, ETag and Vary and no body when
// `if_none_match` holds that variant's tag.
Response resource_answer(const Resource& r, std::string_view accept_encoding, std::string_view if_none_match);

}  // namespace korvalis::studio

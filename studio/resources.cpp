// The studio's fixed answers in their plain and gzip variants
// (studio/resources.h).
#include "studio/resources.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "base/text.h"
#include "web/page.h"

namespace korvalis::studio {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Cache-Control of the fixed answers: a browser keeps them and asks with
// If-None-Match before each use.
constexpr const char* REVALIDATE = "no-cache";

// HTTP's optional white space, SP and HTAB.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tokens compare without regard to ASCII case.
bool same_token(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal gets no end for b and would read past it if b
  // were shorter.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return text::ascii_lower(x) == text::ascii_lower(y);
         });
}

// A qvalue's weight: 0 when it is zero, 1 when it is above, -1 when the
// text is no qvalue ("0" ["." 0*3DIGIT] / "1" ["." 0*3("0")]).
int weight_of(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return -1;
  const std::string_view rest = q.substr(1);
  // What follows the first digit is empty or a dot with at most three digits, so four characters:
  // "0.001" passes, "0.0001" gives -1, and a bare "1." passes too.
  if (!rest.empty() && (rest[0] != '.' || rest.size() > 4)) return -1;
  bool above = q[0] == '1';
  // The dot is skipped only when there is one, since substr(1) of an empty view throws.
  for (char c : rest.substr(rest.empty() ? 0 : 1)) {
    if (c < '0' || c > '9' || (q[0] == '1' && c != '0')) return -1;
    // One nonzero digit is enough: "0.000" stays 0 and "0.001" becomes 1. After a leading 1 only
    // zeros get this far.
    above = above || c != '0';
  }
  return above ? 1 : 0;
}

// Lowercase hex of the first digest_bytes bytes of the hash, two digits a byte, so 16 gives 32
// characters; a larger count stops at the digest's end.
std::string hex_sha256(std::string_view bytes, size_t digest_bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < digest_bytes && i < sizeof digest; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string gzip(std::string_view bytes) {
  z_stream z{};
  // 15 window bits, +16 for the gzip wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // zlib keeps a pointer to this struct and reads it while deflate writes the header, so it must
  // live until then. The zeroed fields leave out the name and set the time to 0.
  gz_header header{};
  header.os = 255;
  deflateSetHeader(&z, &header);
  // Asked after the header is set, so the bound covers the wrapper as well and a single Z_FINISH
  // call can complete the stream.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // total_out is read before deflateEnd, and deflateEnd runs before the result is checked, so a
  // failure also releases zlib's state.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// `plain` remains a view, so `bytes` must outlive the Resource. Both tags come from the hash of
// the plain bytes; the suffix keeps the two variants apart, as strong tags must differ when the
// bytes do.
Resource make_resource(std::string_view bytes, const char* type) {
  const std::string hash = hex_sha256(bytes, 16);
  return Resource{bytes, gzip(bytes), "\"" + hash + "\"", "\"" + hash + "-gz\"", type};
}

const Resource& page_resource() {
  // A local static is initialized once even under concurrent first calls; if gzip throws, the next
  // call tries again.
  static const Resource page = make_resource(web::INDEX_HTML, "text/html; charset=utf-8");
  return page;
}

const Resource& icon_resource() {
  static const Resource icon = make_resource(web::FAVICON_SVG, "image/svg+xml");
  return icon;
}

bool accepts_gzip(std::string_view accept_encoding) {
  // #( coding *( OWS ";" OWS name "=" value ) ), by hand: Beast's ext_list
  // hands an element without parameters the previous element's.
  int gzip_weight = -1, any_weight = -1;
  // An end without a comma is clamped to the size, so `from` becomes size + 1 and the loop ends.
  // An empty value makes one pass with an empty element, which is skipped.
  for (size_t from = 0; from <= accept_encoding.size();) {
    const size_t comma = std::min(accept_encoding.find(',', from), accept_encoding.size());
    const std::string_view element = accept_encoding.substr(from, comma - from);
    from = comma + 1;
    const std::string_view coding = trim_ows(element.substr(0, element.find(';')));
    int weight = 1;
    for (size_t at = element.find(';'); at != std::string_view::npos; at = element.find(';', at + 1)) {
      // With no further ';' the count wraps to a huge number, which substr cuts to the rest of the
      // element.
      const std::string_view param = trim_ows(element.substr(at + 1, element.find(';', at + 1) - at - 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
        weight = weight_of(param.substr(2));
    }
    if (coding.empty() || weight < 0) continue;
    // Repeated names keep the highest weight: "gzip;q=0, gzip" accepts.
    if (same_token(coding, "gzip") || same_token(coding, "x-gzip"))
      gzip_weight = std::max(gzip_weight, weight);
    else if (coding == "*")
      any_weight = std::max(any_weight, weight);
  }
  // -1 means not named, so a named gzip decides alone: "*, gzip;q=0" leaves 1 for "*" and 0 for
  // gzip, and the answer is false.
  return gzip_weight >= 0 ? gzip_weight > 0 : any_weight > 0;
}

bool none_match(std::string_view if_none_match, std::string_view tag) {
  auto opaque = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  const std::string_view wanted = opaque(tag);
  std::string_view rest = trim_ows(if_none_match);
  if (rest == "*") return true;
  // 1#entity-tag: [W/] DQUOTE *etagc DQUOTE, separated by commas and OWS.
  while (true) {
    while (!rest.empty() && (rest.front() == ',' || rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    const size_t open = rest.starts_with("W/") ? 2 : 0;
    if (rest.size() <= open || rest[open] != '"') return false;
    const size_t close = rest.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    // Quotes are part of the comparison, so a tag never matches as a piece of a longer one.
    if (rest.substr(open, close + 1 - open) == wanted) return true;
    rest.remove_prefix(close + 1);
    rest = trim_ows(rest);
    // Two tags without a comma between them end the search, so nothing after that point can match.
    if (!rest.empty() && rest.front() != ',') return false;
  }
}

Response resource_answer(const Resource& r, std::string_view accept_encoding, std::string_view if_none_match) {
  const bool zipped = accepts_gzip(accept_encoding);
  const std::string& tag = zipped ? r.gzip_tag : r.tag;
  // Only the chosen variant's tag counts: a client that holds the plain copy but now accepts gzip
  // gets a 200 with the gzip body.
  const bool kept = none_match(if_none_match, tag);
  Response m = kept ? answer(http::status::not_modified, "", r.type)
                    : answer(http::status::ok, zipped ? r.gzip : std::string(r.plain), r.type);
  if (kept) {
    // No Content-Type or Content-Length: a 304 describes the copy kept.
    m.erase(http::field::content_type);
    m.erase(http::field::content_length);
  } else if (zipped) {
    m.set(http::field::content_encoding, "gzip");
  }
  // These three go on the 304 as well as the 200; set replaces a value the answer already carries.
  m.set(http::field::cache_control, REVALIDATE);
  m.set(http::field::etag, tag);
  m.set(http::field::vary, "Accept-Encoding");
  return m;
}

}  // namespace korvalis::studio

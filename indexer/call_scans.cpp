/*
 * Packs what was taken from one file into a compact byte string and unpacks it again. A leading
 * tag byte, 'M' or 'X', tells a module from an XML file, and decode_scan branches on it. Nothing
 * in the bytes names the fields, so the decoder must read them in exactly the order the matching
 * encoder wrote them; a change to one side needs the same change to the other. The Reader's checks
 * turn truncated input into a DbError.
 */
#include "indexer/call_scans.h"

#include "base/errors.h"
#include "base/varint.h"

namespace korvalis::indexer {

namespace {

// The length counts bytes, not characters, so any text can be stored, including one that contains
// separators or zero bytes.
void put_text(std::string& out, std::string_view t) {
  varint::append(out, t.size());
  out.append(t);
}

// Zigzag maps small negative numbers to small unsigned ones (-1 to 1, 1 to 2), which keeps their
// varints short.
void put_int(std::string& out, int64_t v) { varint::append(out, varint::zigzag(v)); }

// A cursor over bytes it does not own; each read continues where the last one ended, so the order
// of calls is the format.
struct Reader {
  std::string_view bytes;
  size_t at = 0;
  uint64_t raw() {
    auto v = varint::next(bytes, at);
    if (!v) throw DbError("SQLite: повреждена запись call_scans");
    return *v;
  }
  int64_t integer() { return varint::unzigzag(raw()); }
  std::string text() {
    const uint64_t n = raw();
    // Compared with what remains, not as at + n, because a huge n would wrap that sum around and
    // pass the test.
    if (n > bytes.size() - at) throw DbError("SQLite: повреждена запись call_scans");
    std::string t(bytes.substr(at, n));
    at += n;
    return t;
  }
  char tag() {
    if (at >= bytes.size()) throw DbError("SQLite: повреждена запись call_scans");
    return bytes[at++];
  }
};

}  // namespace

std::string encode_module_scan(const std::vector<Declaration>& declarations, const ModuleCalls& calls) {
  std::string out = "M";
  varint::append(out, declarations.size());
  for (const Declaration& d : declarations) {
    put_text(out, d.kind);
    put_text(out, d.name);
    put_int(out, d.line);
  }
  varint::append(out, calls.sites.size());
  // text_at and key_at are offsets into calls.texts, which is written unchanged after the sites;
  // altering that string would break them.
  for (const ModuleCalls::Site& s : calls.sites) {
    put_int(out, s.line);
    put_int(out, s.col);
    varint::append(out, s.text_at);
    varint::append(out, s.text_size);
    varint::append(out, s.key_at);
    varint::append(out, s.key_size);
    put_int(out, s.local_target);
    // The enum's numeric value is what gets stored, so renumbering CallKind would change the
    // meaning of rows already written.
    out.push_back(static_cast<char>(s.kind));
  }
  put_text(out, calls.texts);
  varint::append(out, calls.exported.size());
  // The two parallel vectors are interleaved, with `exported` deciding the count; a missing folded
  // name is written as an empty text.
  for (size_t k = 0; k < calls.exported.size(); ++k) {
    out.push_back(calls.exported[k] ? 1 : 0);
    put_text(out, k < calls.folded_names.size() ? calls.folded_names[k] : std::string());
  }
  return out;
}

std::string encode_xml_scan(const CommonModuleXml& xml, const XmlBindings& bindings) {
  std::string out = "X";
  out.push_back(xml.is_common_module_xml ? 1 : 0);
  out.push_back(xml.global ? 1 : 0);
  varint::append(out, bindings.items.size());
  for (const XmlBinding& b : bindings.items) {
    put_int(out, b.line);
    put_text(out, b.kind);
    put_text(out, b.text);
    put_text(out, b.common_module);
    put_text(out, b.module_path);
    put_text(out, b.method);
  }
  return out;
}

// Only the fields for the tag found are filled. The others keep their defaults, and `module` tells
// the caller which set to use.
FileScan decode_scan(std::string_view bytes) {
  Reader r{bytes};
  FileScan f;
  const char tag = r.tag();
  if (tag == 'M') {
    f.module = true;
    f.declarations.resize(r.raw());
    for (Declaration& d : f.declarations) {
      d.kind = r.text();
      d.name = r.text();
      d.line = r.integer();
    }
    f.calls.sites.resize(r.raw());
    for (ModuleCalls::Site& s : f.calls.sites) {
      s.line = static_cast<int32_t>(r.integer());
      s.col = static_cast<int32_t>(r.integer());
      s.text_at = static_cast<uint32_t>(r.raw());
      s.text_size = static_cast<uint32_t>(r.raw());
      s.key_at = static_cast<uint32_t>(r.raw());
      s.key_size = static_cast<uint32_t>(r.raw());
      s.local_target = static_cast<int32_t>(r.integer());
      s.kind = static_cast<CallKind>(r.tag());
    }
    f.calls.texts = r.text();
    const uint64_t n = r.raw();
    for (uint64_t k = 0; k < n; ++k) {
      f.calls.exported.push_back(r.tag() != 0);
      f.calls.folded_names.push_back(r.text());
    }
  } else if (tag == 'X') {
    f.xml.is_common_module_xml = r.tag() != 0;
    f.xml.global = r.tag() != 0;
    f.bindings.items.resize(r.raw());
    for (XmlBinding& b : f.bindings.items) {
      b.line = r.integer();
      b.kind = r.text();
      b.text = r.text();
      b.common_module = r.text();
      b.module_path = r.text();
      b.method = r.text();
    }
  } else {
    throw DbError("SQLite: повреждена запись call_scans");
  }
  return f;
}

}  // namespace korvalis::indexer

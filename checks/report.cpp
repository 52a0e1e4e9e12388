/*
 * Writes findings as text, as a JSON array or as SARIF, and reads the JSON array back.
 * findings_json and parse_findings are a pair: the six keys and the severity names must stay the
 * same in both, or rows are silently dropped on reading. The writers keep the order of the
 * findings they are given, so any sorting has to come before them. The SARIF output also draws on
 * rules() for its rule descriptions.
 */
#include "checks/report.h"

#include "base/errors.h"
#include "base/files.h"
#include "base/version.h"

namespace korvalis::checks {

// The line of totals is written for an empty list too, as "Ошибок: 0, предупреждений: 0".
std::string format_text(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings)
    out += f.path + ":" + std::to_string(f.line) + ":" + std::to_string(f.col) + ": " +
           std::string(severity_name(f.severity)) + " " + f.rule + " " + f.message + "\n";
  const Counts c = count(findings);
  out += "Ошибок: " + std::to_string(c.errors) + ", предупреждений: " + std::to_string(c.warnings) + "\n";
  return out;
}

json::OrderedJson findings_json(const std::vector<Finding>& findings) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const Finding& f : findings)
    out.push_back({{"rule", f.rule},
                   {"severity", severity_name(f.severity)},
                   {"path", f.path},
                   {"line", f.line},
                   {"col", f.col},
                   {"message", f.message}});
  return out;
}

std::string uri_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    // Where char is signed, a byte above 127 would be negative and the shift below would index
    // outside HEX. As unsigned, the byte 0xD0 gives 13 and 0, written "%D0".
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '/') out += '/';
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
             c == '_' || c == '~')
      out += static_cast<char>(c);
    else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

json::OrderedJson sarif(const std::vector<Finding>& findings, const std::filesystem::path& export_root) {
  json::OrderedJson rule_rows = json::OrderedJson::array();
  for (const Rule& r : rules())
    rule_rows.push_back({{"id", r.code},
                         {"shortDescription", {{"text", r.description}}},
                         {"defaultConfiguration", {{"level", severity_name(r.severity)}}}});
  json::OrderedJson results = json::OrderedJson::array();
  for (const Finding& f : findings) {
    json::OrderedJson result = {{"ruleId", f.rule}};
    // The index is the rule's position in the driver's rule list, which is built above from
    // rules() in the same order: KV101 gets 8. A code that is not in the table leaves ruleIndex
    // out.
    for (size_t i = 0; i < rules().size(); ++i)
      if (rules()[i].code == f.rule) result["ruleIndex"] = i;
    result["level"] = severity_name(f.severity);
    result["message"] = {{"text", f.message}};
    // array() is spelled out so that a single location still becomes a list with one element.
    result["locations"] = json::OrderedJson::array(
        {{{"physicalLocation",
           {{"artifactLocation", {{"uri", uri_path(f.path)}, {"uriBaseId", "SRCROOT"}}},
            {"region", {{"startLine", f.line}, {"startColumn", f.col}}}}}}});
    results.push_back(std::move(result));
  }
  json::OrderedJson run = {
      {"tool",
       {{"driver", {{"name", "Korvalis"}, {"version", CONSOLE_VERSION}, {"rules", std::move(rule_rows)}}}}}};
  if (!export_root.empty()) {
    std::string root = uri_path(files::path_text(std::filesystem::absolute(export_root)));
    if (!root.starts_with("/")) root = "/" + root;  // C:/… on Windows
    // A relative URI is resolved against the base up to its last slash: without this one,
    // "Catalogs/А.xml" under "/srv/export" would become "/srv/Catalogs/А.xml".
    if (!root.ends_with("/")) root += "/";
    run["originalUriBaseIds"] = {{"SRCROOT", {{"uri", "file://" + root}}}};
  }
  run["results"] = std::move(results);
  return {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
          {"version", "2.1.0"},
          {"runs", json::OrderedJson::array({std::move(run)})}};
}

std::vector<Finding> parse_findings(std::string_view json_text) {
  // With exceptions switched off, malformed text yields a discarded value, which is no array
  // either, so broken JSON and JSON of another shape end in the same UserError.
  const json::Json rows = json::Json::parse(json_text, nullptr, false);
  if (!rows.is_array()) throw UserError("Файл проблем повреждён: ожидался массив JSON");
  std::vector<Finding> out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    Finding f;
    // at() throws on a missing key and get() on a wrong type; either drops this row alone. The
    // finding is added only after all six fields are read, so none is half filled. The rule code
    // is not checked against rules().
    try {
      f.rule = row.at("rule").get<std::string>();
      if (!parse_severity(row.at("severity").get<std::string>(), f.severity)) continue;
      f.path = row.at("path").get<std::string>();
      f.line = row.at("line").get<int64_t>();
      f.col = row.at("col").get<int64_t>();
      f.message = row.at("message").get<std::string>();
    } catch (const json::Json::exception&) {
      continue;
    }
    out.push_back(std::move(f));
  }
  return out;
}

json::OrderedJson counts_json(const Counts& c) { return {{"error", c.errors}, {"warning", c.warnings}}; }

}  // namespace korvalis::checks

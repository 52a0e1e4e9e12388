#pragma once
// Extension drafts: what the model wrote for one intercepted method, saved
// for a developer to review and apply by hand. One folder per save under
// the drafts folder:
//
//   extensions/20240501_093005_Заказ_ОбработкаПроведения/
//       Documents/Заказ/Ext/ObjectModule.bsl   the method; UTF-8 with BOM, one final line break
//       README.md                              task, code, explanation, checks, how to apply
//
// Both files are written as text: a line feed becomes the platform's line
// end (CR LF on Windows).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "extension/checks.h"

namespace korvalis::extension {

namespace fs = std::filesystem;

// How to apply a draft; {obj}, {kind} and {file} are filled in.
extern const std::string_view INSTRUCTION;

// The folder's name after the stamp: the object's and the method's names
// joined by "_", every run of other characters than word characters, the
// Cyrillic block, "." and "-" made one "_", cut to 80 code points.
//   ("Заказ покупателя", "Провести")  ->  "Заказ_покупателя_Провести"
//   ("../x", "y")                       ->  ".._x_y"     (no separator survives)
std::string draft_name(std::string_view object_name, std::string_view method_name);

// The module file's place inside the draft folder: the path's parts split at
// "\" and "/", empty parts dropped. Throws UserError for a path that would
// leave the folder ("..", ".", a drive or nothing at all).
//   "Documents\Заказ\Ext\ObjectModule.bsl"  ->  "Documents/Заказ/Ext/ObjectModule.bsl"
fs::path draft_module_path(std::string_view module_path);

// README.md of a draft. `bsl` is the BSL result as the page sent it: an
// object with "status", "message" and "diagnostics". Throws UserError when
// a diagnostic lacks "severity", "line", "message" or "code" or a member
// has the wrong kind.
std::string draft_readme(std::string_view date, std::string_view module_path, std::string_view object_name,
                         std::string_view method_name, Interception mode, std::string_view task,
                         std::string_view code, std::string_view explanation,
                         const std::vector<CheckItem>& checks, const json::Json& bsl);

// Writes one extension draft under drafts_dir/extensions and returns its
// folder's path as text. A second save of the same object and method in the
// same second gets its own folder ("..._2"), never the first one's. The
// module file is written before README.md is composed, so a refused `bsl`
// leaves the folder with the module file alone.
std::string save(const fs::path& drafts_dir, std::string_view module_path, std::string_view object_name,
                 std::string_view method_name, Interception mode, std::string_view task,
                 std::string_view code, std::string_view explanation, const std::vector<CheckItem>& checks,
                 const json::Json& bsl);

// s without white space at its end.
std::string_view rstrip(std::string_view s);

}  // namespace korvalis::extension

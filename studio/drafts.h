#pragma once
// Answer drafts: one Markdown file per saved chat answer, in the drafts
// folder of the data folder, named {stamp}_{hex}.md:
//
//   20240501_093005_3f9a1c.md    stamp = local time, hex = 6 characters of a v4 UUID

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"

namespace korvalis::studio {

namespace fs = std::filesystem;

// A fresh random (version 4) UUID, lower-case hexadecimal with dashes.
std::string uuid4();

// Writes one answer draft and returns the file's path as text. Throws
// UserError "Нет ответа ИИ для сохранения" for a blank answer.
std::string save_draft(const fs::path& drafts_dir, std::string_view title, std::string_view question,
                       std::string_view answer, const json::Json& sources);

}  // namespace korvalis::studio

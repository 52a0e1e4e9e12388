#pragma once
// Answer drafts: one Markdown file per saved chat answer, in the drafts
// folder of the data folder, named {stamp}_{hex}.md:
//
//   20240501_093005_3f9a1c.md    stamp = local time, hex = 6 characters of a v4 UUID

#include <cstddef>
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

// Removes what saves cut off by a kill left in `drafts_dir`: answer drafts'
// temporaries (".NAME.NUMBER.tmp", files::write_atomic) and extension
// drafts' building folders (extensions/.NAME.NUMBER, extension::save). For a
// studio's start, while no other studio of the installation can be saving
// (studio/listener.h); how many were removed.
size_t remove_draft_leftovers(const fs::path& drafts_dir);

}  // namespace korvalis::studio

#pragma once
// The rows of the three databases of a data folder in a form that does not
// depend on how they were built: every table's rows sorted, module ids
// written as the modules' paths, the trigram lists as the paths (with their
// segment masks) they name, the full-text index as its vocabulary; and the
// checks' findings kept beside them, in any order. Two data
// folders built from the same export, in one go or step by step, give the
// same text.

#include <filesystem>
#include <string>

namespace korvalis::testing {

std::string canonical_rows(const std::filesystem::path& data);

}  // namespace korvalis::testing

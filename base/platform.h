#pragma once
// What differs between operating systems, kept in one place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvalis::platform {

// The folder of the running executable (the installation's `app`).
std::filesystem::path executable_dir();

// The value of an environment variable; nothing when it is not set (an
// empty value is a value).
std::optional<std::string> get_env(const char* name);
void set_env(const char* name, const std::string& value);

}  // namespace korvalis::platform

namespace korvalis::platform {

// Waits until a socket has data to read (or is closed by its peer), at most
// `milliseconds`. True when it is readable, false on time-out or error.
bool wait_readable(std::intptr_t socket_handle, int milliseconds);

}  // namespace korvalis::platform

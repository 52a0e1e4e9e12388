#pragma once
// What differs between operating systems, kept in one place.

#include <ctime>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvalis::platform {

// The running executable itself, and its folder (the installation's `app`).
std::filesystem::path executable_path();
std::filesystem::path executable_dir();

// The local date and time now.
std::tm local_now();
// Text with line feeds turned into the platform's line ends.
std::string native_line_ends(std::string_view text);

// The date and time now in UTC.
std::tm utc_now();
// A time written with strftime's `format`.
std::string format_time(const std::tm& time, const char* format);

// The value of an environment variable; nothing when it is not set (an
// empty value is a value).
std::optional<std::string> get_env(const char* name);
void set_env(const char* name, const std::string& value);

// The local time now, written with strftime's `format`
// ("%Y-%m-%dT%H:%M:%S" -> "2024-05-17T14:03:07").
std::string local_time_text(const char* format);

}  // namespace korvalis::platform

namespace korvalis::platform {

// Waits until a socket has data to read (or is closed by its peer), at most
// `milliseconds`. True when it is readable, false on time-out or error.
bool wait_readable(std::intptr_t socket_handle, int milliseconds);

}  // namespace korvalis::platform

#pragma once
// A link to a directory, for tests of walks that must never follow one: a
// symbolic link on Linux; on Windows a junction, or under Wine (which cannot
// make junctions) a symbolic link of the host system, which Wine reports as
// a directory reparse point.

#include <filesystem>

#include "zentarix/common/error.hpp"

namespace zentarix::testing {

// Whether this Windows program runs under Wine; false on Linux.
bool running_under_wine();

// Makes `link`, which must not exist yet, a link to the directory `target`.
Status make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Removes the link itself, never its target (under Wine through the host
// system: Wine's own calls cannot remove such a link).
Status remove_directory_link(const std::filesystem::path& link);

}  // namespace zentarix::testing

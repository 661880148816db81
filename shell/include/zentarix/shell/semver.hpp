#pragma once
// Semantic versions (major.minor.patch[-pre.release][+build]) as the update
// check compares them: numbers numerically, a pre-release lower than its
// release, build metadata ignored.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentarix::shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order; two versions that differ only in build metadata are equal.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace zentarix::shell

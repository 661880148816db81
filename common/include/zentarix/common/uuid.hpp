#pragma once

#include <string>

namespace zentarix {

// A version-4 UUID (RFC 4122 variant) from the OS random source, written in
// its 36-character lower-case hyphenated form.
std::string uuid_v4();

}  // namespace zentarix

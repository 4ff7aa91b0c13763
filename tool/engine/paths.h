// Paths as text: the directory a name is in.
#pragma once

#include <string>

/// The directory part of path: what comes before its last slash ("/" when
/// that is the first byte, "." when there is none). "a/b" gives "a",
/// "/a" gives "/", "a" gives ".".
std::string parent_of(const std::string& path);

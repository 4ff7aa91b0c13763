// UTF-8 as the tool checks it wherever text from outside is shown: in
// messages, reports and JSON.
#pragma once

#include <cstddef>
#include <string_view>

/// The length of the valid UTF-8 sequence at the start of bytes (1 to 4:
/// shortest form, no surrogate, at most U+10FFFF; 1 for any ASCII byte),
/// or 0 when bytes is empty or its first byte starts no valid sequence.
size_t utf8_sequence_length(std::string_view bytes);

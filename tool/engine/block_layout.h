// Which of the places a search found are blocks a mode may use: the search
// reports every block tail, and a tail alone does not make a block.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/status.h"

/// The block starts among offsets (in file order) that lie within the
/// file: a tail found less than the record area's size from the file's
/// start would make a block that starts before it, and is no block.
std::vector<int64_t> blocks_in_file(const std::vector<int64_t>& offsets);

/// Fails when a block's record area lies inside the block before it (a
/// tail right after a complete block): writing one would overwrite the
/// other. "blocks of %s overlap at %lld and %lld; nothing was written".
Status check_blocks_apart(const char* file, const std::vector<int64_t>& offsets);

#include "engine/block_layout.h"

#include "vxc.h"

std::vector<int64_t> blocks_in_file(const std::vector<int64_t>& offsets) {
  std::vector<int64_t> kept;
  for (const int64_t offset : offsets)
    if (offset >= 0) kept.push_back(offset);
  return kept;
}

Status check_blocks_apart(const char* file, const std::vector<int64_t>& offsets) {
  for (size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1] + VXC_PLACEHOLDER_LEN) {
      return Status::failure(0, "blocks of %s overlap at %lld and %lld; nothing was written",
                             visible(file).c_str(), static_cast<long long>(offsets[i - 1]),
                             static_cast<long long>(offsets[i]));
    }
  }
  return Status();
}

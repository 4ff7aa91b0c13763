// Which found places are blocks, and blocks that overlap.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/block_layout.h"

namespace {

TEST(BlockLayout, DropsBlocksThatWouldStartBeforeTheFile) {
  EXPECT_EQ(blocks_in_file({-2582, 0, 9000}), (std::vector<int64_t>{0, 9000}));
  EXPECT_EQ(blocks_in_file({-1}), std::vector<int64_t>{});
  EXPECT_EQ(blocks_in_file({}), std::vector<int64_t>{});
}

TEST(BlockLayout, RefusesARecordAreaInsideTheBlockBefore) {
  const struct {
    const char* name;
    std::vector<int64_t> offsets;
    std::string message;
  } cases[] = {
      {"One", {100}, ""},
      {"BackToBack", {100, 100 + 8191}, ""},
      // A second tail right behind a complete block at 100: the block it
      // makes starts 2592 bytes before it, inside the first block's tail.
      {"TailRightAfterABlock",
       {100, 100 + 8191 - 2592},
       "vx: blocks of f overlap at 100 and 5699; nothing was written"},
      {"LastByteShared",
       {0, 8190, 30000},
       "vx: blocks of f overlap at 0 and 8190; nothing was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_blocks_apart("f", c.offsets).text("vx"), c.message);
  }
}

}  // namespace

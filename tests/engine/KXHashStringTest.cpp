// StringHash values and the hash string record.
#include <gtest/gtest.h>

#include "KXHashString.h"

TEST(KXHashString, HashesMatchTheUninvertedTableCrc) {
  // Expected values from a bitwise shift-register computation, not the table.
  struct {
    const char* Text;
    uint32_t Hash;
  } cases[] = {
      {"", 0},
      {"a", 0x3AB551CE},
      {"abc", 0xCA6598D0},
      {"123456789", 0x2DFD2D88},
      {"Eisenbahnobjekte\\Gleise\\Track.kxmesh", 0x18A7E1F6},
  };
  for (const auto& c : cases) EXPECT_EQ(StringHash(c.Text), c.Hash) << c.Text;
}

TEST(KXHashString, AssignmentRecomputesTheHash) {
  TKXHashString name;
  EXPECT_EQ(name.Hash(), 0u);
  name = "abc";
  EXPECT_EQ(name.Hash(), 0xCA6598D0u);
  EXPECT_EQ(name.Text(), "abc");
  name = "";
  EXPECT_EQ(name.Hash(), 0u);
  EXPECT_NE(TKXHashString("Abc").Hash(), TKXHashString("abc").Hash());
}

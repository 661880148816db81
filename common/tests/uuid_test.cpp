#include "zentarix/common/uuid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <string>

namespace zentarix {
namespace {

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

TEST(UuidV4, HasTheHyphenatedLowerCaseVersion4Form) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, form)) << id;
  }
}

TEST(UuidV4, FewThousandAreAllDistinct) {
  std::set<std::string> seen;
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) seen.insert(uuid_v4());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
}

// Every bit outside the version and variant must come from the random source:
// over a few thousand identifiers each such bit is seen both set and clear,
// while the fixed bits never change.
TEST(UuidV4, OnlyVersionAndVariantBitsAreFixed) {
  std::array<int, 32 * 4> ones{};
  constexpr int kCount = 3000;
  for (int n = 0; n < kCount; ++n) {
    std::string id = uuid_v4();
    std::erase(id, '-');
    ASSERT_EQ(id.size(), 32u);
    for (std::size_t digit = 0; digit < 32; ++digit) {
      const int value = hex_value(id[digit]);
      for (int bit = 0; bit < 4; ++bit) ones[digit * 4 + bit] += (value >> (3 - bit)) & 1;
    }
  }
  for (std::size_t i = 0; i < ones.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t digit = i / 4;
    const std::size_t bit = i % 4;
    if (digit == 12) {  // version nibble: 0100
      EXPECT_EQ(ones[i], bit == 1 ? kCount : 0);
    } else if (digit == 16 && bit < 2) {  // variant: 10xx
      EXPECT_EQ(ones[i], bit == 0 ? kCount : 0);
    } else {
      EXPECT_GT(ones[i], 0);
      EXPECT_LT(ones[i], kCount);
    }
  }
}

}  // namespace
}  // namespace zentarix

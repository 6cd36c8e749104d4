/*
 * Checks HexToInt64 against a table whose rows hold the input, the expected signed decimal and a
 * note for failures.
 */
#include "service/exchange/hex.h"

#include <gtest/gtest.h>

#include "testdata/tsv.h"

namespace orlen {
namespace {

TEST(HexToInt64, ReferenceVectors) {
  auto rows = testing::ReadTsv("hex.tsv");
  ASSERT_GT(rows.size(), 20u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(HexToInt64(row[0]), std::stoll(row[1])) << row[2] << " [" << row[0] << "]";
  }
}

}  // namespace
}  // namespace orlen

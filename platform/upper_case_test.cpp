#include "platform/upper_case.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

TEST(LocaleUpperCase, EveryScriptNoOtherChange) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Sales dept. 2", "SALES DEPT. 2"},
      {"отдел кадров", "ОТДЕЛ КАДРОВ"},
      {"ёжик", "ЁЖИК"},
      {"ÄÖü", "ÄÖÜ"},
      {"straße", "STRAßE"},  // no expansion to SS
      {"  a  b ", "  A  B "},
      {"", ""},
      {"a\xff"
       "b",
       "A\xff"
       "B"},  // a malformed byte passes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(LocaleUpperCase(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace orlen

/*
 * Checks the stored password form against the rows of password.tsv, then its repeatability and the
 * round trip, and last what becomes of a character the code page lacks. A row holds a description,
 * the ANSI bytes in hex, the UTF-8 text and the stored text.
 */
#include "shared/config/password.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "testdata/tsv.h"

namespace orlen {
namespace {

// Reads two digits per byte; an odd last digit is dropped, so "414" gives "A".
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(StoredPassword, ReferenceVectors) {
  auto rows = testing::ReadTsv("password.tsv");
  ASSERT_GT(rows.size(), 15u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u) << row[0];
    const std::string& description = row[0];
    const std::string& utf8 = row[2];
    const std::string& stored = row[3];
    EXPECT_EQ(Utf8ToAnsi(utf8), FromHex(row[1])) << description;
    EXPECT_EQ(DecodeStoredPassword(stored), utf8) << description;
    // Several stored texts can decode to one password, for instance with extra characters after
    // the last whole group, but encoding yields just one of them.
    if (description.rfind("[decode-only]", 0) != 0) {
      EXPECT_EQ(EncodeStoredPassword(utf8), stored) << description;
    }
  }
}

TEST(StoredPassword, SameTextEveryTimeAndRoundTrip) {
  for (const char* p : {"plumcrest", " x ", "Пароль с пробелом", "a\tb", "0123456789abcdef"}) {
    std::string once = EncodeStoredPassword(p);
    EXPECT_EQ(EncodeStoredPassword(p), once);
    EXPECT_EQ(DecodeStoredPassword(once), p);
  }
}

TEST(StoredPassword, CharacterOutsideCodePageComesBackAsQuestionMark) {
  // The two UTF-8 bytes are one character, hence a single "?".
  EXPECT_EQ(DecodeStoredPassword(EncodeStoredPassword("caf\xC3\xA9")), "caf?");
}

}  // namespace
}  // namespace orlen

/*
 * Both tests call NthEvent directly with fixed doors and keys, so they need no database.
 */
#include "demo/events.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace orlen::demo {
namespace {

const std::vector<std::string> kDoors = {"DR01", "DR02", "DR03", "DR09"};

TEST(DemoEvents, FirstRoundGivesEveryDoorEveryKind) {
  std::set<std::tuple<std::string, int, int>> seen;
  const int64_t round = static_cast<int64_t>(kDoors.size() * std::size(kEventKinds));
  for (int64_t n = 0; n < round; ++n) {
    DemoEvent e = NthEvent(n, kDoors, {{10, 1}});
    seen.insert({e.door, e.kind.evnh, e.kind.evn});
  }
  // The set drops repeats, so 24 entries from 4 * 6 events mean that no pair of door and kind came
  // twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(round));
}

TEST(DemoEvents, KeysInTurnAndAnUnknownCard) {
  const std::vector<KeyHolder> keys = {{0xA1B2C3, 7}, {0xB00001, 8}};
  struct Case {
    int64_t n;
    int64_t user;
    const char* key;
  } cases[] = {
      {0, 7, "00A1B2C3"}, {1, 8, "00B00001"},   {2, 7, "00A1B2C3"},
      {3, 8, "00B00001"}, {4, 0, kUnknownCard}, {9, 0, kUnknownCard},
  };
  // By n % 2 events 4 and 9 would fall on a key, but n % 5 = 4 is tested first.
  for (const Case& c : cases) {
    DemoEvent e = NthEvent(c.n, kDoors, keys);
    EXPECT_EQ(std::make_pair(e.user, e.key_hex), std::make_pair(c.user, std::string(c.key)))
        << "event " << c.n;
  }
  // Event 0 would take the first key if there were one.
  DemoEvent without_keys = NthEvent(0, kDoors, {});
  EXPECT_EQ(without_keys.user, 0);
  EXPECT_EQ(without_keys.key_hex, kUnknownCard);
}

}  // namespace
}  // namespace orlen::demo

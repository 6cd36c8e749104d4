#include "service/settings/configuration.h"

#include <gtest/gtest.h>

namespace orlen {
namespace {

TEST(StatsPortFromSetting, Rule) {
  struct Case {
    const char* text;
    uint16_t port;
  } cases[] = {{"1024", 1024}, {"49151", 49151}, {" 8080", 8080}, {"$1D84", 7556},
               {"1023", 7555}, {"49152", 7555},  {"80", 7555},    {"70000", 7555},
               {"-5", 7555},   {"abc", 7555},    {"", 7555},      {"8080 ", 7555}};
  for (const auto& c : cases) EXPECT_EQ(StatsPortFromSetting(c.text), c.port) << c.text;
}

TEST(ProxyFromSetting, NoneByDefaultSystemOrAnAddress) {
  struct Case {
    const char* text;
    const char* proxy;
  } cases[] = {{"", "none"},
               {"  ", "none"},
               {"None", "none"},
               {" SYSTEM ", "system"},
               {"http://proxy.example.org:3128 ", "http://proxy.example.org:3128"},
               {"Proxy:3128", "Proxy:3128"}};
  for (const auto& c : cases) EXPECT_EQ(ProxyFromSetting(c.text), c.proxy) << c.text;
}

}  // namespace
}  // namespace orlen

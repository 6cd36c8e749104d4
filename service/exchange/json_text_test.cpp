#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "service/exchange/client.h"

namespace orlen {
namespace {

TEST(LoginBody, PlainLoginGivesTheSameBytesAsWithoutEscaping) {
  for (const char* login : {"login", "L0042", "site/7", "кассир", "a b", ""}) {
    EXPECT_EQ(LoginBody(login), std::string("{\"l\":\"") + login + "\"}") << login;
  }
}

TEST(LoginBody, CharactersThatWouldBreakTheJsonAreEscaped) {
  struct Case {
    std::string login;
    std::string body;
  } cases[] = {
      {"a\"b", R"({"l":"a\"b"})"},
      {"\",\"d\":[],\"x\":\"", R"({"l":"\",\"d\":[],\"x\":\""})"},
      {"back\\slash", R"({"l":"back\\slash"})"},
      {"tab\there", R"({"l":"tab\there"})"},
      {"line\r\nbreak", R"({"l":"line\r\nbreak"})"},
      {std::string("nul\0x", 5), R"({"l":"nul\u0000x"})"},
      {"\x01\x1f\x7f", "{\"l\":\"\\u0001\\u001F\x7f\"}"},
      {"\b\f", R"({"l":"\b\f"})"},
  };
  for (const auto& c : cases) {
    std::string body = LoginBody(c.login);
    EXPECT_EQ(body, c.body);
    // Whatever the login holds, the body stays one object with one member.
    auto parsed = ParseJsonObject(body);
    ASSERT_TRUE(parsed.has_value()) << body;
    EXPECT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)["l"].get<std::string>(), c.login);
  }
}

TEST(ParseJsonObject, TextThatIsNotJsonGivesNothing) {
  for (const char* text : {"", " ", "{", "}", "not json", "{\"a\":}", "{'a':1}", "{\"a\":1} x",
                           "{\"a\":1}{}", "{\"a\":01}", "{\"a\":\"\xff\"}", "<html>{</html>",
                           "{\"d\":[1,2,]}", "{\"i\":NaN}", "{\"i\":1e999}"}) {
    EXPECT_FALSE(ParseJsonObject(text).has_value()) << text;
  }
}

TEST(ParseJsonObject, ValidJsonThatIsNotAnObjectThrows) {
  for (const char* text : {"[]", "[{\"i\":1}]", "1", "-1", "\"text\"", "null", "true", " 3.5 "}) {
    EXPECT_THROW(ParseJsonObject(text), std::runtime_error) << text;
  }
}

TEST(ParseJsonObject, MembersByExactNameAndMissingIsNotNull) {
  auto j = ParseJsonObject(R"({"i":null,"I":5,"d":[],"x":{}})");
  ASSERT_TRUE(j.has_value());
  ASSERT_TRUE(j->contains("i"));
  EXPECT_TRUE(j->at("i").is_null());
  EXPECT_EQ(j->at("I").get<int>(), 5);
  EXPECT_FALSE(j->contains("D"));
  EXPECT_TRUE(j->at("d").is_array());
  auto empty = ParseJsonObject(" {} ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->contains("i"));
  EXPECT_EQ(empty->find("i"), empty->end());
}

TEST(ParseJsonObject, IntegersKeepAll64Bits) {
  auto j = ParseJsonObject(
      R"({"max":9223372036854775807,"min":-9223372036854775808,"odd":9007199254740993,)"
      R"("neg":-1,"u":18446744073709551615,"f":1.5})");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->at("max").get<int64_t>(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(j->at("min").get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(j->at("odd").get<int64_t>(), 9007199254740993);
  EXPECT_TRUE(j->at("neg").is_number_integer());
  EXPECT_EQ(j->at("neg").get<int64_t>(), -1);
  // nlohmann keeps non-negative integers as unsigned: a caller that needs a
  // signed 64-bit value checks the range itself.
  EXPECT_TRUE(j->at("u").is_number_unsigned());
  EXPECT_EQ(j->at("u").get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(j->at("f").is_number_float());
  EXPECT_FALSE(j->at("f").is_number_integer());
}

TEST(ParseJsonObject, ByteOrderMarkAndUtf8Text) {
  auto j = ParseJsonObject("\xEF\xBB\xBF{\"n\":\"Петров Пётр\"}");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->at("n").get<std::string>(), "Петров Пётр");
}

TEST(RedactUrl, HidesUserNameAndPassword) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:secret@host:8080/x?a=b", "http://***@host:8080/x?a=b"},
      {"https://user@host/x", "https://***@host/x"},
      {"http://u:p@ss@host/", "http://***@host/"},
      {"user:secret@host/x", "***@host/x"},
      {"http://host/path@x", "http://host/path@x"},
      {"http://host/x?mail=a@b", "http://host/x?mail=a@b"},
      {"http://host", "http://host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrl(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace orlen

#include "service/db/sql_params.h"

#include <gtest/gtest.h>

namespace orlen::db {
namespace {

TEST(TranslateNamedParams, NamesBecomePositions) {
  struct Case {
    std::string sql;
    std::string positional;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"SELECT a.id FROM fb_evn a WHERE a.id>:lastevnid ORDER BY a.id",
       "SELECT a.id FROM fb_evn a WHERE a.id>? ORDER BY a.id",
       {"lastevnid"}},
      // a repeated name binds every place it stands
      {"DELETE FROM fb_key WHERE guid=:uid AND descr=:dop4 AND guid<>:UID",
       "DELETE FROM fb_key WHERE guid=? AND descr=? AND guid<>?",
       {"uid", "dop4", "uid"}},
      // literals, quoted names and comments are left alone
      {"INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,1,'now')",
       "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,?,1,'now')",
       {"v2"}},
      {"SELECT ':x', 'it'':s :y', \"A:B\" FROM t WHERE c=:v1",
       "SELECT ':x', 'it'':s :y', \"A:B\" FROM t WHERE c=?",
       {"v1"}},
      {"SELECT 1 -- :a\nFROM t /* :b */ WHERE x=:c_1$",
       "SELECT 1 -- :a\nFROM t /* :b */ WHERE x=?",
       {"c_1$"}},
      // a colon not followed by a letter is not a parameter
      {"SELECT 1 FROM t WHERE x=:1 OR y= : z", "SELECT 1 FROM t WHERE x=:1 OR y= : z", {}},
      // an unterminated literal stays text to the end
      {"SELECT ':a FROM t", "SELECT ':a FROM t", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    const PositionalSql out = TranslateNamedParams(c.sql);
    EXPECT_EQ(out.sql, c.positional) << c.sql;
    EXPECT_EQ(out.names, c.names) << c.sql;
  }
}

}  // namespace
}  // namespace orlen::db

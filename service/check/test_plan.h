#pragma once
// For the tests of the check: the database read before and after an import
// session, held against what the check said that session would do.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlen::testing {

// Every row of a SELECT, columns as text joined by "|".
using RowReader = std::function<std::vector<std::string>(const std::string& sql)>;

// Every table of the database's own, each table's rows sorted.
inline std::map<std::string, std::vector<std::string>> AllTables(const RowReader& rows) {
  std::map<std::string, std::vector<std::string>> tables;
  for (const std::string& name :
       rows("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG=0 AND "
            "RDB$VIEW_BLR IS NULL")) {
    std::vector<std::string> table = rows("SELECT * FROM " + name);
    std::sort(table.begin(), table.end());
    tables[name] = std::move(table);
  }
  return tables;
}

inline std::vector<std::string> Columns(const std::string& row) {
  std::vector<std::string> columns;
  size_t from = 0;
  for (;;) {
    size_t bar = row.find('|', from);
    columns.push_back(row.substr(from, bar - from));
    if (bar == std::string::npos) return columns;
    from = bar + 1;
  }
}

// The users and keys of an installation, and the divisions.
struct DbState {
  struct User {
    std::string name, division;
    bool operator==(const User&) const = default;
  };
  struct Key {
    int64_t holder_id;   // guid
    std::string holder;  // the holder's personnel number, "" for none
    bool owned_holder;   // the holder is one of the installation's users
    std::string owner;   // descr
    bool operator==(const Key&) const = default;
  };
  std::map<std::string, User> users;  // the installation's, by personnel number
  std::map<int64_t, Key> keys;
  std::set<std::string> divisions;
  std::string id;

  // The installation's keys that its user `tabnum` holds.
  std::set<int64_t> Held(const std::string& tabnum) const {
    std::set<int64_t> held;
    for (const auto& [k, key] : keys)
      if (key.owned_holder && key.holder == tabnum && key.owner == id) held.insert(k);
    return held;
  }
};

inline DbState ReadState(const RowReader& rows, const std::string& id) {
  DbState state;
  state.id = id;
  for (const std::string& row :
       rows("SELECT u.tabnum,u.lname,u.fname,u.sname,p.name FROM fb_usr u LEFT JOIN fb_pod p ON "
            "p.id=u.podr WHERE u.dop4='" +
            id + "'")) {
    std::vector<std::string> c = Columns(row);
    std::string name = c[1];
    for (const std::string& part : {c[2], c[3]})
      if (!part.empty()) name += (name.empty() ? "" : " ") + part;
    state.users[c[0]] = {name, c[4]};
  }
  for (const std::string& row : rows("SELECT k.id,COALESCE(k.guid,0),u.tabnum,u.dop4,k.descr FROM "
                                     "fb_key k LEFT JOIN fb_usr u ON "
                                     "u.id=k.guid")) {
    std::vector<std::string> c = Columns(row);
    state.keys[std::stoll(c[0])] = {std::stoll(c[1]), c[2], c[3] == id, c[4]};
  }
  for (const std::string& name : rows("SELECT name FROM fb_pod")) state.divisions.insert(name);
  return state;
}

inline std::set<int64_t> KeySet(const nlohmann::ordered_json& list) {
  std::set<int64_t> keys;
  for (const auto& k : list)
    keys.insert(k.is_object() ? k["key"].get<int64_t>() : k.get<int64_t>());
  return keys;
}

// The session's counts and listed changes (all of them listed) against the
// database before and after it. The listed changes are replayed in the
// session's order (removals, changes, additions) on who holds which of the
// installation's keys, so that keys taken from a user, or given and taken
// again within the session, come out as the database has them at the end.
inline void ExpectSessionAsPlanned(const nlohmann::ordered_json& session, const DbState& before,
                                   const DbState& after) {
  const std::string& id = before.id;
  std::map<int64_t, std::string> holder;  // the installation's keys held by its users
  std::set<int64_t> gone;                 // keys removed in the session
  for (const auto& [k, key] : before.keys)
    if (key.owned_holder && key.owner == id) holder[k] = key.holder;
  auto held_now = [&holder](const std::string& t) {
    std::set<int64_t> held;
    for (const auto& [k, h] : holder)
      if (h == t) held.insert(k);
    return held;
  };
  auto take = [&](const nlohmann::ordered_json& taken, const std::string& t) {
    for (const auto& h : taken) {
      const int64_t k = h["key"].get<int64_t>();
      if (auto it = holder.find(k); it != holder.end()) {
        EXPECT_EQ(it->second, h["holder"].get<std::string>()) << h.dump();
        EXPECT_EQ(h["owner"].get<std::string>(), id) << h.dump();
      } else {
        ASSERT_TRUE(before.keys.contains(k)) << h.dump();
        const DbState::Key& b = before.keys.at(k);
        EXPECT_EQ(b.holder_id, h["holder_id"].get<int64_t>()) << h.dump();
        // The holder may have gone earlier in the session.
        if (!h["holder"].get<std::string>().empty()) {
          EXPECT_EQ(b.holder, h["holder"].get<std::string>()) << h.dump();
        }
        EXPECT_EQ(b.owner, h["owner"].get<std::string>()) << h.dump();
      }
      holder[k] = t;
    }
  };
  // New keys, and keys nobody holds.
  auto give = [&](const nlohmann::ordered_json& keys, const std::string& t) {
    for (const auto& k : keys) {
      const int64_t key = k.get<int64_t>();
      EXPECT_FALSE(holder.contains(key)) << t << " " << key;
      if (before.keys.contains(key) && !gone.contains(key)) {
        EXPECT_LT(before.keys.at(key).holder_id, 1) << t << " " << key;
      }
      holder[key] = t;
    }
  };
  auto remove = [&](const std::set<int64_t>& keys, const std::string& t) {
    for (int64_t k : keys) {
      EXPECT_EQ(holder[k], t) << t << " " << k;
      holder.erase(k);
      gone.insert(k);
    }
  };
  auto user_of = [](const nlohmann::ordered_json& u) {
    return DbState::User{u["name"].get<std::string>(), u["division"].get<std::string>()};
  };

  std::set<std::string> added, removed, changed;
  for (const auto& u : session["removed_users"]) {
    const std::string t = u["tabnum"].get<std::string>();
    removed.insert(t);
    ASSERT_TRUE(before.users.contains(t)) << t;
    EXPECT_EQ(before.users.at(t), user_of(u)) << t;
    EXPECT_EQ(held_now(t), KeySet(u["keys_removed"])) << t;
    remove(KeySet(u["keys_removed"]), t);
  }
  for (const auto& u : session["changed_users"]) {
    const std::string t = u["tabnum"].get<std::string>();
    changed.insert(t);
    ASSERT_TRUE(before.users.contains(t) && after.users.contains(t)) << t;
    const DbState::User &b = before.users.at(t), &a = after.users.at(t);
    EXPECT_EQ(a, user_of(u)) << t;
    EXPECT_EQ(b.name, u.contains("old_name") ? u["old_name"].get<std::string>() : a.name) << t;
    EXPECT_EQ(b.division,
              u.contains("old_division") ? u["old_division"].get<std::string>() : a.division)
        << t;
    remove(KeySet(u["keys_removed"]), t);
    take(u["keys_taken"], t);
    give(u["keys_added"], t);
    for (const auto& h : u["keys_left_alone"]) {
      const int64_t k = h["key"].get<int64_t>();
      ASSERT_TRUE(before.keys.contains(k)) << k;
      EXPECT_NE(before.keys.at(k).owner, id) << k;
      EXPECT_EQ(before.keys.at(k).holder_id, h["holder_id"].get<int64_t>()) << k;
    }
  }
  for (const auto& u : session["added_users"]) {
    const std::string t = u["tabnum"].get<std::string>();
    added.insert(t);
    EXPECT_FALSE(before.users.contains(t)) << t;
    ASSERT_TRUE(after.users.contains(t)) << t;
    EXPECT_EQ(after.users.at(t), user_of(u)) << t;
    give(u["keys_added"], t);
    take(u["keys_taken"], t);
  }

  // Nothing happened that the plan did not list.
  EXPECT_EQ(session["added"].get<size_t>(), added.size());
  EXPECT_EQ(session["removed"].get<size_t>(), removed.size());
  EXPECT_EQ(session["changed"].get<size_t>(), changed.size());
  for (const auto& [t, user] : after.users) {
    if (!before.users.contains(t)) {
      EXPECT_TRUE(added.contains(t)) << t << " added unplanned";
    }
    EXPECT_EQ(after.Held(t), held_now(t)) << t << ": keys";
  }
  for (const auto& [t, user] : before.users) {
    if (!after.users.contains(t)) {
      EXPECT_TRUE(removed.contains(t)) << t << " removed unplanned";
    } else if (!(user == after.users.at(t))) {
      EXPECT_TRUE(changed.contains(t)) << t << " changed unplanned";
    }
  }
  std::set<std::string> new_divisions;
  for (const std::string& d : after.divisions)
    if (!before.divisions.contains(d)) new_divisions.insert(d);
  std::set<std::string> planned;
  for (const auto& d : session["new_divisions"]) planned.insert(d.get<std::string>());
  EXPECT_EQ(planned, new_divisions);
}

}  // namespace orlen::testing

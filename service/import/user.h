#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orlen {

// One user, read either from the exchange server's reply or from the database.
struct TUser {
  int64_t id = 0;       // database number; 0 for a user of the reply
  std::string fname;    // first name
  std::string lname;    // surname
  std::string pname;    // patronymic (column sname)
  std::string klass;    // division number as decimal text (a name while a reply is read)
  std::string keys;     // key list: "n;" per key, ascending, or the reply's own text
  bool exists = false;  // reply users: a database user has the same personnel number
};

// Users keyed by personnel number, compared exactly. Walking yields them in the
// order they were added; references stay valid until Clear().
class UserTable {
 public:
  using Entry = std::pair<const std::string, TUser>;

  // Throws std::runtime_error when the key is already present.
  TUser& Add(const std::string& key, TUser user);
  TUser* Find(std::string_view key);
  const TUser* Find(std::string_view key) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void Clear();

  std::deque<Entry>::iterator begin() { return entries_.begin(); }
  std::deque<Entry>::iterator end() { return entries_.end(); }
  std::deque<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::deque<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::deque<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace orlen

/*
 * Stores users in a deque in order of arrival, with a hash map from personnel number to deque
 * position; both lookups go through the map.
 */
#include "service/import/user.h"

#include <stdexcept>

namespace orlen {

TUser& UserTable::Add(const std::string& key, TUser user) {
  if (index_.contains(key))
    throw std::runtime_error("Personnel number \"" + key + "\" occurs twice");
  // Taken before the append, the size is the new entry's position: the third user gets 2.
  index_.emplace(key, entries_.size());
  return entries_.emplace_back(key, std::move(user)).second;
}

TUser* UserTable::Find(std::string_view key) {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const TUser* UserTable::Find(std::string_view key) const {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void UserTable::Clear() {
  entries_.clear();
  index_.clear();
}

}  // namespace orlen

/*
 * Turns the numbers 0, 1, 2 and so on into door events and inserts them into fb_evn. NthEvent
 * works out an event from its arguments alone, without state or database. EventWriter supplies
 * them: the doors, read once by the constructor, the keys, read at each Add, and n_, which starts
 * at 0 in each writer and is separate from the row id.
 */
#include "demo/events.h"

#include <cstdio>
#include <stdexcept>

namespace orlen::demo {

DemoEvent NthEvent(int64_t n, const std::vector<std::string>& doors,
                   const std::vector<KeyHolder>& keys) {
  constexpr int64_t kinds = std::size(kEventKinds);
  const auto door_count = static_cast<int64_t>(doors.size());
  DemoEvent event;
  event.door = doors[static_cast<size_t>(n % door_count)];
  // With four doors, event 9 is at door 9 % 4 = 1 with kind 9 / 4 = 2, which is {2, 2}; at event
  // 24 the kind index wraps to 0.
  event.kind = kEventKinds[(n / door_count) % kinds];
  // The test for no keys must come before the modulo by keys.size() below, which would divide by
  // zero.
  if (keys.empty() || n % 5 == 4) {
    event.key_hex = kUnknownCard;
    return event;
  }
  const KeyHolder& key = keys[static_cast<size_t>(n % static_cast<int64_t>(keys.size()))];
  // Room for the sixteen digits of a 64-bit key and the closing zero; %08 sets only the minimum
  // width.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(key.key));
  event.user = key.user;
  event.key_hex = hex;
  return event;
}

EventWriter::EventWriter(const db::ConnectionSettings& settings) : connection_(settings) {
  connection_.Open();
  db::Query query(transaction_);
  query.SetSql("SELECT id FROM fb_dvs ORDER BY id");
  query.Open();
  while (query.Next()) doors_.push_back(query.AsText(0));
  if (doors_.empty()) throw std::runtime_error("The database has no door (table fb_dvs)");
  query.SetSql("SELECT max(id) FROM fb_evn");
  query.Open();
  if (query.Next()) last_id_ = query.AsInt64(0);
  query.Close();
  transaction_.Commit();
}

EventWriter::~EventWriter() = default;

int64_t EventWriter::Add(DemoEvent& event) {
  std::vector<KeyHolder> keys;
  {
    db::Transaction reading(connection_);
    db::Query query(reading);
    query.SetSql("SELECT id,guid FROM fb_key WHERE guid>0 ORDER BY id");
    query.Open();
    while (query.Next()) keys.push_back({query.AsInt64(0), query.AsInt64(1)});
    reading.Commit();
  }
  event = NthEvent(n_, doors_, keys);
  db::Statement insert(transaction_);
  if (event.user > 0) {
    insert.SetSql(
        "INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh) "
        "VALUES (:id,'now',:evn,:evnh,:dvs,:usr,:ekeyh)");
    insert.SetParam("usr", event.user);
  } else {
    insert.SetSql(
        "INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh) "
        "VALUES (:id,'now',:evn,:evnh,:dvs,NULL,:ekeyh)");
  }
  insert.SetParam("id", last_id_ + 1);
  insert.SetParam("evn", int64_t{event.kind.evn});
  insert.SetParam("evnh", int64_t{event.kind.evnh});
  insert.SetParam("dvs", event.door);
  insert.SetParam("ekeyh", event.key_hex);
  insert.Execute();
  // Both counters move only after Execute, so when it throws, the next call tries the same event
  // and id again.
  ++n_;
  return ++last_id_;
}

}  // namespace orlen::demo

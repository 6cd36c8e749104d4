#pragma once
// The operator's once-only leave for removals the brake holds back:
// "orlenbridge_svc -allow-removals" writes, from the numbers the running
// service last published (status.json), the file "allow_removals.txt" in the
// program folder; the next import session that gets to the reconciliation
// reads it, and deletes it once complete, whether it needed it or not (a
// session that a stop ended leaves it to the next one). The numbers are a ceiling: a
// list that has grown worse since is held again.
#include <optional>
#include <string>

#include "service/import/decisions.h"

namespace orlen {

inline constexpr char kAllowanceFileName[] = "allow_removals.txt";

// The allowance in the file at `path`, nothing when there is none (or it is
// no allowance).
std::optional<RemovalAllowance> ReadAllowance(const std::string& path);
// The file gone; errors ignored (the next session tries again).
void DeleteAllowance(const std::string& path);

// "orlenbridge_svc -allow-removals": the allowance for what the service in
// `folder` holds back now. Returns the exit status: 0 written, 1 nothing is
// held back, 2 the status cannot be read or the file cannot be written.
int AllowRemovalsCommand(const std::string& folder);

}  // namespace orlen

#include "service/import/allowance.h"

#include <filesystem>
#include <iostream>

#include "platform/file_stamp.h"
#include "platform/output_file.h"
#include "shared/status/service_state.h"

namespace orlen {

std::optional<RemovalAllowance> ReadAllowance(const std::string& path) {
  std::string text;
  FileStamp stamp;
  const std::error_code error = ReadStampedFile(
      path,
      [&text](std::string_view block, bool start) {
        if (start) text.clear();
        text.append(block);
      },
      stamp);
  if (error) return std::nullopt;
  return ParseAllowance(text);
}

void DeleteAllowance(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::u8path(path), ignored);
}

int AllowRemovalsCommand(const std::string& folder) {
  std::string why;
  const std::optional<ServiceState> state = ReadStateFile(folder + kStateFileName, why);
  if (!state) {
    std::cerr << "The service's status cannot be read: " << why << "\n";
    return 2;
  }
  if (!state->import.removals_held) {
    std::cerr << "No removals are held back\n";
    return 1;
  }
  const HeldRemovals& held = *state->import.removals_held;
  const RemovalAllowance allowance{static_cast<int32_t>(held.users),
                                   static_cast<int32_t>(held.keys)};
  try {
    OverwriteFile(folder + kAllowanceFileName, AllowanceText(allowance));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  std::cout << "The next import session may remove up to " << held.users << " of "
            << held.owned_users << " users and " << held.keys << " of " << held.owned_keys
            << " keys, once; more than that is held back again\n";
  return 0;
}

}  // namespace orlen

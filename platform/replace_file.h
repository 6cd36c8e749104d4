#pragma once
#include <string>
#include <string_view>

namespace orlen {

// Replaces the whole contents of a file at once: the text goes to a new file
// beside it, which is flushed and renamed over the old one, so that a reader
// sees either the old contents or the new, and a failure half-way leaves the
// old file as it was. A symbolic link is followed to its final target, which
// is what gets replaced; the link itself stays. An existing file keeps its
// owner, group and mode; a missing one is made readable by its owner only.
// On Windows an existing file keeps its access list, a missing one is given
// to administrators and LocalSystem (the service's account) alone, and a link
// is not followed, and a file that a reader has open is replaced once the
// reader lets go of it (for at most half a second). False on failure, also
// when the owner cannot be kept.
//
// Options for a file that is no secret and is rewritten at every change of
// what it says (the service's state): a missing file is made readable by
// everyone (0644; on Windows, where every user could read what the service
// writes under Program Files, it is given to the administrators, LocalSystem
// and the service's own account, as the service's other files), and nothing waits
// for the disk, since the rename alone keeps readers from half a file.
struct ReplaceOptions {
  bool readable_by_all = false;  // a missing file: 0644 instead of 0600
  bool durable = true;           // the contents and the rename on disk before returning
};
bool ReplaceFile(const std::string& path, std::string_view contents, ReplaceOptions options = {});

}  // namespace orlen

/*
 * Returns the version text compiled in, without looking at the path.
 */
#include "platform/file_version.h"

namespace orlen {

std::string FileVersionText(const std::string&) {
  return ORLEN_PROGRAM_VERSION;
}

}  // namespace orlen

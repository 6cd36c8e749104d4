#include "platform/file_stamp.h"

#include <memory>

#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

// Windows counts file times in 100 ns steps from 1601-01-01 UTC.
constexpr int64_t kFrom1601To1970 = 116'444'736'000'000'000;

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.id = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  stamp.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  const int64_t ticks =
      int64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
  stamp.modified_ns = (ticks - kFrom1601To1970) * 100;
  return stamp;
}

// A missing file or folder as the callers ask for it on every system; the
// rest with the system's own code and text.
std::error_code LastError() {
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  return {static_cast<int>(code), std::system_category()};
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Others may go on writing, replacing or deleting the file while it is open
// here: the stamp tells what was read.
Handle OpenForReading(const std::string& path, DWORD access) {
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// One reading of the open file from its start, in blocks.
std::error_code ReadAll(HANDLE file, const std::function<void(std::string_view, bool)>& take) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return LastError();
  std::string block(kFileBlock, '\0');
  bool start = true;
  for (;;) {
    size_t used = 0;
    while (used < block.size()) {
      DWORD n = 0;
      if (!ReadFile(file, block.data() + used, static_cast<DWORD>(block.size() - used), &n,
                    nullptr))
        return LastError();
      if (n == 0) break;
      used += n;
    }
    if (used > 0 || start) take(std::string_view(block.data(), used), start);
    start = false;
    if (used < block.size()) return {};
  }
}

}  // namespace

std::error_code StampFile(const std::string& path, FileStamp& stamp) {
  Handle file = OpenForReading(path, FILE_READ_ATTRIBUTES);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return LastError();
  stamp = StampOf(info);
  return {};
}

std::error_code ReadStampedFile(const std::string& path,
                                const std::function<void(std::string_view, bool)>& take,
                                FileStamp& stamp) {
  Handle file = OpenForReading(path, GENERIC_READ);
  if (!file) return LastError();
  std::error_code error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    BY_HANDLE_FILE_INFORMATION before{}, after{};
    if (!GetFileInformationByHandle(file.get(), &before)) {
      error = LastError();
      break;
    }
    if (before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = std::make_error_code(std::errc::is_a_directory);
      break;
    }
    error = ReadAll(file.get(), take);
    if (error) break;
    if (!GetFileInformationByHandle(file.get(), &after)) {
      error = LastError();
      break;
    }
    stamp = StampOf(before);
    if (StampOf(after) == stamp) break;
  }
  return error;
}

}  // namespace orlen

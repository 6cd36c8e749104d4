/*
 * Loads a file's version resource into memory and formats three of the four numbers in its fixed
 * block; a failure at any step gives empty text.
 */
#include "platform/file_version.h"

#include <vector>

#include "platform/wide_text_windows.h"

namespace orlen {

std::string FileVersionText(const std::string& path) {
  const std::wstring file = Utf8ToWide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr || length < sizeof *info)
    return "";
  // info points into data. Each field packs two 16-bit numbers: 0x00010002 gives "1.2".
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS));
}

}  // namespace orlen

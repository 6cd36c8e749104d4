#include "platform/replace_file.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
// <windows.h> names the system's own ReplaceFileW so.
#undef ReplaceFile

#include "platform/private_file_windows.h"
#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

// Mode 0600 in Windows' terms: full control for administrators and for the
// service's account (LocalSystem), nobody else, nothing inherited from the
// folder (which lets every user read under Program Files).
constexpr wchar_t kPrivateFile[] = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool Close() {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// A security descriptor that the system allocated, freed with LocalFree.
struct LocalDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ~LocalDescriptor() {
    if (sd != nullptr) LocalFree(sd);
  }
};

// The existing file's access list goes over to its replacement as it is, with
// its protection from the folder's inherited entries.
bool CopyAccessList(const std::wstring& from, HANDLE to) {
  LocalDescriptor old;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &old.sd) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(old.sd, &control, &revision)) return false;
  SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
  return SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) ==
         ERROR_SUCCESS;
}

bool WriteAll(HANDLE file, std::string_view contents) {
  while (!contents.empty()) {
    DWORD chunk = contents.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(contents.size());
    DWORD written = 0;
    if (!WriteFile(file, contents.data(), chunk, &written, nullptr) || written == 0) return false;
    contents.remove_prefix(written);
  }
  return true;
}

// A file that another process has open cannot be renamed over, not even when
// it lets others delete it, as the readers of the service's state do. They
// hold it for a moment only, so the rename is tried again for a while.
constexpr int kMoveAttempts = 50;
constexpr DWORD kMoveRetryMs = 10;

bool MoveOver(const std::wstring& from, const std::wstring& to, DWORD flags) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == kMoveAttempts)
      return false;
    Sleep(kMoveRetryMs);
  }
}

}  // namespace

// Paths go to the system in UTF-16 (a folder named in Cyrillic is not in
// every ANSI code page), and the bytes go out as they are: no text mode. A
// link is not followed here; Windows installations keep the file itself in
// the program folder.
bool ReplaceFile(const std::string& path, std::string_view contents, ReplaceOptions options) {
  const std::wstring target = Utf8ToWide(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;

  // The service's state is the service's alone as well: the folder's rights
  // let every user read, and the state names the users' last errors.
  const bool private_new = !exists && !options.readable_by_all;
  LocalDescriptor private_file;
  if (private_new && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                         kPrivateFile, SDDL_REVISION_1, &private_file.sd, nullptr))
    return false;
  SECURITY_ATTRIBUTES security{sizeof security, private_file.sd, FALSE};
  SECURITY_ATTRIBUTES* new_file = private_new ? &security : nullptr;
  if (!exists && options.readable_by_all) {
    new_file = ServiceFileSecurity();
    if (new_file == nullptr) return false;
  }

  // A new file beside the old one, so that the rename stays on one volume.
  std::wstring tmp;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; created == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    tmp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64() + attempt) + L".tmp";
    created = CreateFileW(tmp.c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0, new_file,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  Handle file(created);
  if (!file) return false;

  bool ok = !exists || CopyAccessList(target, file.get());
  ok = ok && WriteAll(file.get(), contents);
  ok = ok && (!options.durable || FlushFileBuffers(file.get()));
  ok = file.Close() && ok;
  // Write-through: the rename is on disk when the call returns.
  const DWORD move =
      MOVEFILE_REPLACE_EXISTING | (options.durable ? MOVEFILE_WRITE_THROUGH : DWORD{0});
  if (!ok || !MoveOver(tmp, target, move)) {
    DeleteFileW(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace orlen

/*
 * Builds one access list as text, turns it into a security descriptor on first use and keeps that
 * for the whole process. Callers get it either as attributes for creating a file or set on a file
 * already open. When the conversion fails, the first way gives null and the second false.
 */
#include "platform/private_file_windows.h"

// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <string>
#include <vector>

namespace orlen {
namespace {

// "S-1-5-…" of the account this process runs as; empty when unknown.
std::wstring ProcessAccount() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // Called without a buffer, this only reports the size needed; the size stays 0 if even that
  // fails.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring out;
  wchar_t* text = nullptr;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

struct Security {
  Security() {
    // P keeps out the folder's inherited entries; each entry allows full access (FA).
    std::wstring sddl = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";
    const std::wstring account = ProcessAccount();
    // S-1-5-18 is LocalSystem, already listed as SY, so it is not added twice.
    if (!account.empty() && account != L"S-1-5-18") sddl += L"(A;;FA;;;" + account + L")";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr))
      ok = true;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  bool ok = false;
};

Security& TheSecurity() {
  static Security security;  // lives to the end of the process
  return security;
}

}  // namespace

SECURITY_ATTRIBUTES* ServiceFileSecurity() {
  Security& s = TheSecurity();
  return s.ok ? &s.attributes : nullptr;
}

bool ProtectServiceFile(HANDLE file) {
  SECURITY_ATTRIBUTES* security = ServiceFileSecurity();
  if (security == nullptr) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &dacl, &defaulted))
    return false;
  // The list belongs to the shared descriptor and must not be freed here.
  return SetSecurityInfo(file, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace orlen

// Windows: the files the service writes are the administrators' and the
// service's alone, whatever the folder lets its users do.
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on
// <windows.h> names the system's own ReplaceFileW so.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/output_file.h"
#include "platform/replace_file.h"
#include "platform/wide_text_windows.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;

std::wstring AccessList(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return L"(none)";
  wchar_t* text = nullptr;
  std::wstring out = L"(unreadable)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

// "S-1-5-…" of the account this process runs as.
std::wstring ProcessAccount() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = sizeof buffer;
  std::wstring out;
  wchar_t* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Whether an entry of the list lets this well-known group ("BU" users, "WD"
// everyone, "AU" authenticated users) in.
bool Grants(const std::wstring& list, const std::wstring& group) {
  return list.find(L";;;" + group + L")") != std::wstring::npos;
}

TEST(ServiceFiles, AreForAdministratorsAndTheServiceAlone) {
  const fs::path dir =
      fs::temp_directory_path() / ("orlen-acl-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::wstring own = ProcessAccount();
  std::wstring expected = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";
  if (own != L"S-1-5-18") expected += L"(A;;FA;;;" + own + L")";

  struct Case {
    const char* name;
    void (*write)(const std::string& path);
  } cases[] = {
      {"orlenbridge.log", [](const std::string& p) { AppendToFile(p, "line\r\n"); }},
      {"last_import.json", [](const std::string& p) { OverwriteFile(p, "{}"); }},
      {"status.json",
       [](const std::string& p) {
         ReplaceFile(p, "{}", {.readable_by_all = true, .durable = false});
       }},
  };
  // A file made without an access list of its own: others may read it (the
  // folder's rights; under Wine the Unix mode the umask leaves).
  const fs::path plain = dir / "plain.txt";
  HANDLE h = CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const std::wstring open_list = AccessList(plain);
  EXPECT_TRUE(Grants(open_list, L"WD") || Grants(open_list, L"BU") || Grants(open_list, L"AU"))
      << WideToUtf8(open_list);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    c.write(WideToUtf8(file.wstring()));
    const std::wstring list = AccessList(file);
    for (const wchar_t* group : {L"BU", L"WD", L"AU"})
      EXPECT_FALSE(Grants(list, group)) << WideToUtf8(list);
    // Wine keeps no access lists: it makes a Unix mode of them and reads the
    // list back from the mode, which shows no other users' entries.
    if (!RunningUnderWine()) {
      EXPECT_EQ(list, expected);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orlen

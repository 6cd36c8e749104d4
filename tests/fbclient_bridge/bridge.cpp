// Test support: a Firebird client library for the Windows programs under
// Wine. No Windows fbclient.dll can be had on the machines that build and
// test this project, so the Windows build of the service and its database
// tests load this instead: a winelib module (fbclient.dll.so, loaded by Wine
// for the placeholder fbclient.dll in the program folder) that exports
// fb_get_master_interface to Windows callers and forwards every call of the
// client's object interface to Debian's Linux client library
// (libfbclient.so.2), which reaches the Firebird server of this machine or
// opens a database in-process with its embedded engine.
//
// A Windows caller calls objects with the Microsoft x64 convention and the
// Linux library calls objects with the System V one, both ways: the caller
// calls the library's attachments, statements and so on, and the library
// calls objects the caller implements (its IStatus, IVersionCallback). Every
// object crossing over gets a proxy whose method table converts the
// convention (generated at build time from the installed IdlFbInterfaces.h,
// generate_proxies.py). A database name that is a Windows path is given to
// the library as the Unix path Wine maps it to.
//
// What it does not cover: the Windows client library's own code (its
// protocol, its character set and file name conversions, its loading of
// plugins), a Windows Firebird server, and calls the library makes on
// threads of its own (event callbacks, timers), which the service never
// asks for. It is never shipped: scripts/package-windows.sh leaves it out.
#include "bridge.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <windows.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace fbbridge {
namespace {

// A proxy: cloop's layout (a dummy pointer, then the method table) and the
// object it stands for.
struct Proxy {
  void* dummy = nullptr;
  void* const* table = nullptr;
  void* target = nullptr;
};

bool InRange(void* const* table, void* const* slots, int count) {
  return table >= slots && table < slots + count;
}

void* Proxied(void* object, void* const* table) {
  // Never freed: the library frees its objects in many ways (release,
  // detach, commit, free, ...) and a proxy given out may still be held. An
  // address used again for another object of the same interface finds the
  // same proxy, which is right, since a proxy only names its object; so
  // there is one per address and interface ever seen, a few thousand at most.
  static std::mutex mutex;
  static std::map<std::pair<void*, const void*>, Proxy*> proxies;
  std::lock_guard lock(mutex);
  Proxy*& proxy = proxies[{object, table}];
  if (proxy == nullptr) proxy = new Proxy{nullptr, table, object};
  return proxy;
}

}  // namespace

void* Wrap(void* object, int number, Side to) {
  if (object == nullptr) return nullptr;
  void* const* table = static_cast<void* const* const*>(object)[1];
  if (to == Side::kWindows) {
    // A proxy of a Windows object coming back is that object again.
    if (InRange(table, kWindowsObjectSlots, kWindowsObjectSlotCount)) return Target(object);
    return Proxied(object, kLinuxObjectSlots + kLinuxObjectOffsets[number]);
  }
  if (InRange(table, kLinuxObjectSlots, kLinuxObjectSlotCount)) return Target(object);
  return Proxied(object, kWindowsObjectSlots + kWindowsObjectOffsets[number]);
}

void* Target(void* proxy) {
  return static_cast<Proxy*>(proxy)->target;
}

namespace {

// Firebird's parameter block tag that marks the names as UTF-8.
constexpr unsigned char kUtf8FileName = 77;

bool NamesAreUtf8(unsigned length, const unsigned char* dpb) {
  if (dpb == nullptr || length == 0) return false;
  // Version 1: tag, one length byte, value; version 2: tag, four length bytes.
  const unsigned length_bytes = dpb[0] == 2 ? 4 : 1;
  for (unsigned i = 1; i + length_bytes < length;) {
    if (dpb[i] == kUtf8FileName) return true;
    unsigned value = 0;
    for (unsigned b = length_bytes; b > 0; --b) value = value << 8 | dpb[i + b];
    i += 1 + length_bytes + value;
  }
  return false;
}

bool IsDrivePath(const std::string& path) {
  return path.size() >= 3 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// "localhost:" or "127.0.0.1:", with "/port" or not, at the start of a name:
// its length, or 0.
size_t LocalHostPrefix(const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return 0;
  std::string host = name.substr(0, colon);
  host = host.substr(0, host.find('/'));
  for (char& c : host) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return host == "localhost" || host == "127.0.0.1" ? colon + 1 : 0;
}

// The Unix path Wine gives a Windows path, in the Unix locale's character
// set (UTF-8), as the Linux library reads names with and without the UTF-8
// tag; empty when Wine has none.
std::string UnixPath(const std::string& path, UINT code_page) {
  const int size = MultiByteToWideChar(code_page, 0, path.c_str(), -1, nullptr, 0);
  if (size <= 0) return {};
  std::vector<WCHAR> wide(static_cast<size_t>(size));
  MultiByteToWideChar(code_page, 0, path.c_str(), -1, wide.data(), size);
  char* unix_path = wine_get_unix_file_name(wide.data());
  if (unix_path == nullptr) return {};
  std::string out(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return out;
}

// The path without symbolic links: Wine gives it through the prefix's drive
// links ("dosdevices/c:/..."), whose colon the library would take for the
// end of a host name. A file not yet there (a database being created) keeps
// its name behind its resolved folder.
std::string Resolved(const std::string& path) {
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string out(real);
    free(real);
    return out;
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return path;
  return Resolved(path.substr(0, slash)) + path.substr(slash);
}

}  // namespace

std::string UnixDatabaseName(const char* name, unsigned dpb_length, const unsigned char* dpb) {
  if (name == nullptr) return {};
  const std::string full(name);
  const size_t host = LocalHostPrefix(full);
  const std::string path = full.substr(host);
  if (!IsDrivePath(path)) return full;
  const UINT code_page = NamesAreUtf8(dpb_length, dpb) ? CP_UTF8 : CP_ACP;
  std::string unix_path = UnixPath(path, code_page);
  if (unix_path.empty()) {
    // A folder on the way does not exist: the drive's root, and the rest as
    // it stands, so that the library reports the missing file.
    unix_path = UnixPath(path.substr(0, 3), code_page);
    if (unix_path.empty()) return full;
    std::string rest = path.substr(3);
    for (char& c : rest) c = c == '\\' ? '/' : c;
    unix_path += (unix_path.ends_with('/') ? "" : "/") + rest;
  }
  return full.substr(0, host) + Resolved(unix_path);
}

}  // namespace fbbridge

// The one function a Firebird client exports that the service uses.
extern "C" MS_ABI void* fb_get_master_interface() {
  using GetMaster = void* (*)();
  static void* master = [] {
    void* library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) return static_cast<void*>(nullptr);
    auto get = reinterpret_cast<GetMaster>(dlsym(library, "fb_get_master_interface"));
    return get == nullptr ? nullptr : get();
  }();
  static const int kMaster = [] {
    for (int i = 0; i < fbbridge::kInterfaceCount; ++i)
      if (std::string(fbbridge::kInterfaceNames[i]) == "IMaster") return i;
    return -1;
  }();
  if (master == nullptr || kMaster < 0) return nullptr;
  return fbbridge::Wrap(master, kMaster, fbbridge::Side::kWindows);
}

#pragma once
// What the generated proxies (generate_proxies.py) and bridge.cpp share. No
// Firebird header here: winegcc defines _WIN32, and the headers would then
// choose Windows types for a Linux library.
#include <cstdint>
#include <string>

#define MS_ABI __attribute__((ms_abi))

namespace fbbridge {

// Which side an object pointer is to be handed to.
enum class Side { kLinux, kWindows };

// `object` (of interface `number` of the header) as the receiving side may call
// it: a proxy of ours given back becomes the object it stands for; any other
// object gets its proxy, one per object and interface for the life of the
// process. Null stays null.
void* Wrap(void* object, int number, Side to);

// The object a proxy stands for.
void* Target(void* proxy);

// Method `slot` of an object's table (0 and 1 are cloop's dummy and version).
inline void* Method(void* object, int slot) {
  void* const* table = static_cast<void* const* const*>(object)[1];
  return table[slot];
}

// The database name of an attachment as the Linux client must see it: a
// Windows path ("C:\ACS\DB\cbase.fdb"), alone or behind a host of this
// machine ("localhost:", "127.0.0.1/3051:"), becomes the Unix path Wine
// gives it; any other name is left as it is. The name is read as UTF-8 when
// the parameter block says so (isc_dpb_utf8_filename), else in the ANSI code
// page.
std::string UnixDatabaseName(const char* name, unsigned dpb_length, const unsigned char* dpb);

// The generated method tables, every interface's back to back, each starting
// at its offset with cloop's dummy and version: those of the proxies of Linux
// objects (called by Windows code) and of Windows objects (called by the
// Linux library).
extern void* const kLinuxObjectSlots[];
extern const int kLinuxObjectOffsets[];
extern const int kLinuxObjectSlotCount;
extern void* const kWindowsObjectSlots[];
extern const int kWindowsObjectOffsets[];
extern const int kWindowsObjectSlotCount;
extern const int kInterfaceCount;
extern const char* const kInterfaceNames[];

}  // namespace fbbridge

/*
 * Tells a library's processor from a few header bytes, without loading it. ImageKind looks for the
 * ELF signature and hands the header to ElfKind; anything else goes to PeKind, which checks its
 * own signature and gives 0 when that fails too. Both read the machine number in the byte order
 * the format calls for.
 */
#include "platform/image_kind.h"
#include "platform/program_folder.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace orlen {
namespace {

constexpr uint16_t kPeI386 = 0x014C, kPeIa64 = 0x0200, kPeAmd64 = 0x8664;
constexpr uint16_t kElfI386 = 3, kElfX8664 = 62;
constexpr unsigned char kElfClass64 = 2, kElfBigEndian = 2;

bool ReadAt(std::ifstream& in, uint64_t offset, unsigned char* out, size_t size) {
  // An earlier short read leaves the stream in a failed state, in which the next read would give
  // nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

uint32_t Le32(const unsigned char* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
uint16_t Le16(const unsigned char* b) {
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint16_t Be16(const unsigned char* b) {
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

int ElfKind(const unsigned char* header) {
  // Byte 5 tells the byte order: 3E 00 at offset 18 is 62 in a little-endian file.
  uint16_t machine = header[5] == kElfBigEndian ? Be16(header + 18) : Le16(header + 18);
  if (machine == kElfI386 && header[4] != kElfClass64) return 1;
  // x32 objects carry the x86-64 machine in a 32-bit file; a 64-bit process cannot load them.
  if (machine == kElfX8664 && header[4] == kElfClass64) return 2;
  return 3;
}

int PeKind(std::ifstream& in) {
  unsigned char b[4];
  if (!ReadAt(in, 60, b, 4)) return 0;
  uint32_t header = Le32(b);
  unsigned char sig[6];
  // The offset comes from the file and may point past its end; the read then falls short and the
  // answer is 0.
  if (!ReadAt(in, header, sig, 6)) return 0;
  if (std::memcmp(sig, "PE\0\0", 4) != 0) return 0;
  uint16_t machine = Le16(sig + 4);
  if (machine == kPeI386) return 1;
  if (machine == kPeIa64 || machine == kPeAmd64) return 2;
  return 3;
}

}  // namespace

int ImageKind(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) return 0;
  // Twenty bytes just reach the end of the machine field at 18 and 19. A shorter file goes on to
  // PeKind, where the read at 60 fails.
  unsigned char header[20];
  if (ReadAt(in, 0, header, sizeof header) && std::memcmp(header,
                                                          "\x7F"
                                                          "ELF",
                                                          4) == 0)
    return ElfKind(header);
  return PeKind(in);
}

}  // namespace orlen

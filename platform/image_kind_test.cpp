/*
 * Builds tiny PE and ELF images in memory, writes each to disk and checks the kind reported for
 * it. The images fill in little beyond the fields the detection reads, so they are not loadable
 * libraries. Damaged, foreign and missing files must give 0, and one test examines a real
 * installed library.
 */
#include "platform/image_kind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orlen {
namespace {

namespace fs = std::filesystem;

std::string Pe(uint16_t machine, uint32_t header_offset = 0x80) {
  std::string b(header_offset + 24, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // The offset is stored low byte first: 0x80 becomes 80 00 00 00 at byte 60.
  for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<char>(header_offset >> (8 * i));
  // The explicit length keeps the two zero bytes, at which a plain literal would end.
  b.replace(header_offset, 4, std::string("PE\0\0", 4));
  b[header_offset + 4] = static_cast<char>(machine & 0xFF);
  b[header_offset + 5] = static_cast<char>(machine >> 8);
  return b;
}

// The machine goes in low byte first, to match the little-endian mark in byte 5.
std::string Elf(unsigned char elf_class, uint16_t machine) {
  std::string b(64, '\0');
  b.replace(0, 4,
            "\x7F"
            "ELF");
  b[4] = static_cast<char>(elf_class);  // 1: 32-bit, 2: 64-bit
  b[5] = 1;                             // little-endian
  b[6] = 1;
  b[16] = 3;  // shared object
  b[18] = static_cast<char>(machine & 0xFF);
  b[19] = static_cast<char>(machine >> 8);
  return b;
}

std::string Utf8(const fs::path& p) {
  // u8string has its own character type in C++20, so the bytes are copied over one by one.
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

TEST(ImageKind, Files) {
  // A folder named in Cyrillic: the path reaches the system as UTF-8.
  fs::path dir = fs::temp_directory_path() / u8"orlen-образ-";
  dir += std::to_string(getpid());
  fs::create_directories(dir);
  // The PE image cut to 0x82 bytes still holds its offset field, but only two bytes of the
  // signature; the ELF one cut to 12 ends before the machine field.
  struct Case {
    const char* name;
    std::string bytes;
    int kind;
  } cases[] = {
      {"PE x86", Pe(0x014C), 1},
      {"PE x86-64", Pe(0x8664), 2},
      {"PE IA-64", Pe(0x0200), 2},
      {"PE ARM64", Pe(0xAA64), 3},
      {"PE header offset past the end", Pe(0x8664).substr(0, 0x82), 0},
      {"PE signature missing", std::string(Pe(0x8664)).replace(0x80, 2, "NE"), 0},
      {"shorter than offset 60", "MZ tiny", 0},
      {"text", "This is not a library, just a text file named like one.\n", 0},
      {"empty", "", 0},
      {"ELF 32-bit x86", Elf(1, 3), 1},
      {"ELF 64-bit x86-64", Elf(2, 62), 2},
      {"ELF 64-bit AArch64", Elf(2, 183), 3},
      {"ELF x32 (32-bit x86-64)", Elf(1, 62), 3},
      {"ELF header cut short", Elf(2, 62).substr(0, 12), 0},
  };
  for (const auto& c : cases) {
    fs::path file = dir / "lib.so";
    // Each case overwrites the same file, and the temporary stream closes it before ImageKind
    // opens it.
    std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(ImageKind(Utf8(file)), c.kind) << c.name;
  }
  EXPECT_EQ(ImageKind(Utf8(dir / "missing.so")), 0);
  EXPECT_EQ(ImageKind(Utf8(dir)), 0) << "a folder";
  fs::remove_all(dir);
}

// Needs the Firebird client library installed at this path; without it the answer is 0 and the
// test fails.
TEST(ImageKind, DebiansClientLibraryIs64Bit) {
  EXPECT_EQ(ImageKind("/usr/lib/x86_64-linux-gnu/libfbclient.so.2"), 2);
}

}  // namespace
}  // namespace orlen

#pragma once
#include <string>
#include <string_view>

namespace orlen {

// The stored form of the database password in "orlenbridge.ini": the password
// in the code page (platform/codepage.h), enciphered with Blowfish in CFB mode
// with 8-bit feedback under the SHA-256 of the build's passphrase, the initial
// vector being Blowfish of eight zero bytes, written as standard Base64.
// Files already in use depend on every one of these choices.

std::string EncodeStoredPassword(std::string_view password);

// Never fails. The text is read in whole groups of four Base64 characters;
// anything after the last whole group is ignored.
std::string DecodeStoredPassword(std::string_view stored);

}  // namespace orlen

#pragma once
// Ports for the tests' servers (library orlen_test_support).
#include <cstdint>

namespace orlen::testing {

// A port in the range the service accepts (1024..49151) that is free on IPv4
// and IPv6 right now. Random, so parallel tests do not pick the same one.
// tests/support/free_port.py picks one the same way for the scripts.
uint16_t FreePort();

}  // namespace orlen::testing

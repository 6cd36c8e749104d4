#pragma once
// A load client for the statistics server, shared by the load benchmark
// (bench/stats_load.sh) and the fault test (tests/faults/stats_load_test.cpp):
// idle connections held open while many requests are answered, each on a
// connection of its own, and single raw exchanges for malformed requests.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orlen::load {

struct LoadOptions {
  uint16_t port = 7555;
  int idle = 1000;         // connections opened first and left silent
  int requests = 10000;    // requests answered meanwhile, one per connection
  int concurrency = 32;    // threads sending them
  int timeout_ms = 10000;  // longest wait for any answer
  // Called every 50 ms while the requests run (from the calling thread), for
  // a benchmark that samples the server's memory.
  void (*sample)(void* context) = nullptr;
  void* sample_context = nullptr;
};

struct LoadResult {
  int idle_opened = 0;                // idle connections the server accepted
  int answered = 0;                   // requests answered with status 200 and the whole body
  int failed = 0;                     // the others
  int idle_answered = 0;              // idle connections that got their answer at the end
  double seconds = 0;                 // time of the requests
  std::string reference;              // the first answer's body
  std::vector<std::string> failures;  // the first few, described
};

// Opens the idle connections, sends the requests (GET, HEAD and POST of
// varying paths in turn; every answer checked against the first one), then
// sends one request on each idle connection.
LoadResult RunLoad(const LoadOptions& options);

// One connection: sends `bytes`, closes the sending side when `half_close`,
// and gives what came back before the server closed (empty when it closed
// without a word), or "timeout" after `timeout_ms`.
std::string Exchange(uint16_t port, const std::string& bytes, bool half_close = true,
                     int timeout_ms = 10000);

// The status code of an answer, or 0 when it holds none.
int StatusOf(const std::string& answer);

// Resident and peak resident memory of a process in KiB (VmRSS, VmHWM), and
// the size of the memory files it holds open (their pages are the system's
// shared memory, not counted in VmRSS); 0 when unknown.
struct Memory {
  long rss_kib = 0;
  long peak_kib = 0;
  long memory_files_kib = 0;
};
Memory MemoryOf(pid_t pid);

}  // namespace orlen::load

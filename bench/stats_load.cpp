// The statistics server's memory under load (bench/stats_load.sh,
// bench/stats_bench.sh), its resident memory sampled every 50 to 100 ms.
//   stats_load PORT PID IDLE REQUESTS [CONCURRENCY]
//     idle connections held open while requests are answered
//   stats_load slow PORT PID CLIENTS SECONDS KIB_PER_SECOND
//     clients that each take their answer at that rate, for that long
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats_load_client.h"

namespace {

// The most memory seen: resident, and resident plus memory files.
struct Peak {
  // Comes first so that Peak{pid} sets it and leaves both maxima at zero.
  pid_t pid;
  long rss_kib = 0;
  // Largest sum within one sample, not the sum of two separate maxima: samples of 100 + 0 and 40 +
  // 50 KiB give 100, not 150.
  long with_files_kib = 0;
};

// Matches the type of LoadOptions::sample, so it can be passed as a plain function pointer;
// `context` must point to a live Peak. Peak has no lock: Slow and RunLoad both call this from
// their own thread, not from a worker.
void Sample(void* context) {
  auto* peak = static_cast<Peak*>(context);
  const orlen::load::Memory memory = orlen::load::MemoryOf(peak->pid);
  peak->rss_kib = std::max(peak->rss_kib, memory.rss_kib);
  peak->with_files_kib = std::max(peak->with_files_kib, memory.rss_kib + memory.memory_files_kib);
}

// A GET sent on a connection whose small receive window leaves the answer
// with the server.
int SlowClient(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int window = 32 * 1024;
  // Must come before connect, because the receive window is negotiated from the handshake on.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  // sizeof counts the terminating NUL, so 18 of the 19 bytes are sent. MSG_NOSIGNAL makes a closed
  // peer an error here instead of a SIGPIPE that would end the program.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != sizeof request - 1) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns 0 only when all `count` clients connected and none ended before the time was up. A
// client that has received its whole answer also counts as ended, so the answer must outlast the
// run: at 64 KiB/s for 10 s each client takes up to 640 KiB.
int Slow(uint16_t port, pid_t pid, int count, int seconds, long kib_per_second) {
  const orlen::load::Memory before = orlen::load::MemoryOf(pid);
  std::vector<int> clients;
  for (int i = 0; i < count; ++i) {
    int fd = SlowClient(port);
    if (fd >= 0) clients.push_back(fd);
  }
  // Every 100 ms each client takes a tenth of its second's share.
  const size_t share = static_cast<size_t>(kib_per_second) * 1024 / 10;
  // One buffer serves all clients, as only the byte counts are kept. At 64 KiB/s a share is 65536
  // / 10 = 6553 bytes.
  std::vector<char> buffer(share);
  std::vector<size_t> received(clients.size(), 0);
  std::vector<bool> ended(clients.size(), false);
  Peak peak{pid};
  const auto start = std::chrono::steady_clock::now();
  // `tick` moves in fixed steps from `start`, so the time spent reading does not add up. After a
  // late round sleep_until returns at once and the loop catches up; 10 seconds make 100 rounds.
  for (auto tick = start; tick < start + std::chrono::seconds(seconds);) {
    for (size_t i = 0; i < clients.size(); ++i) {
      if (ended[i]) continue;
      // Without MSG_DONTWAIT one client with no data would hold up the others. EAGAIN just means
      // nothing has arrived yet, and the unused share is not carried over.
      ssize_t n = recv(clients[i], buffer.data(), share, MSG_DONTWAIT);
      if (n > 0) received[i] += static_cast<size_t>(n);
      if (n == 0 || (n < 0 && errno != EAGAIN)) ended[i] = true;
    }
    Sample(&peak);
    tick += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(tick);
  }
  // Read before the sockets are closed, so it shows the server still holding the unfinished
  // answers.
  const orlen::load::Memory during = orlen::load::MemoryOf(pid);
  size_t total = 0, cut = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    total += received[i];
    cut += ended[i] ? 1 : 0;
    close(clients[i]);
  }
  // Gives the server half a second to notice the closed connections before the last reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const orlen::load::Memory after = orlen::load::MemoryOf(pid);
  std::printf(
      "%zu slow clients at %ld KiB/s for %d s: %.1f MiB received in all (%.0f KiB/s a client), "
      "%zu ended early; server RSS %ld KiB before, %ld KiB peak during, %ld KiB at the end, "
      "%ld KiB after they left (VmHWM %ld KiB); memory files %ld KiB before, %ld KiB at the "
      "end; RSS + memory files: %ld KiB peak during\n",
      clients.size(), kib_per_second, seconds, static_cast<double>(total) / (1 << 20),
      static_cast<double>(total) / 1024 / seconds / static_cast<double>(clients.size()), cut,
      before.rss_kib, peak.rss_kib, during.rss_kib, after.rss_kib, after.peak_kib,
      before.memory_files_kib, during.memory_files_kib, peak.with_files_kib);
  return static_cast<int>(clients.size()) == count && cut == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested first, because seven arguments also pass the check below and "slow" would then be read
  // as the port.
  if (argc == 7 && std::strcmp(argv[1], "slow") == 0)
    return Slow(static_cast<uint16_t>(std::atoi(argv[2])), static_cast<pid_t>(std::atoi(argv[3])),
                std::atoi(argv[4]), std::atoi(argv[5]), std::atol(argv[6]));
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s PORT PID IDLE REQUESTS [CONCURRENCY]\n"
                 "       %s slow PORT PID CLIENTS SECONDS KIB_PER_SECOND\n",
                 argv[0], argv[0]);
    return 2;
  }
  orlen::load::LoadOptions options;
  options.port = static_cast<uint16_t>(std::atoi(argv[1]));
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[2]));
  options.idle = std::atoi(argv[3]);
  options.requests = std::atoi(argv[4]);
  if (argc > 5) options.concurrency = std::atoi(argv[5]);
  Peak peak{pid};
  // RunLoad samples only while the requests run, so the peak leaves out the opening of the idle
  // connections and their final answers.
  options.sample = Sample;
  options.sample_context = &peak;

  const orlen::load::Memory before = orlen::load::MemoryOf(pid);
  const orlen::load::LoadResult result = orlen::load::RunLoad(options);
  // RunLoad has closed its idle connections by now. VmHWM is the kernel's own high-water mark for
  // the process, so it can exceed the sampled peak.
  const orlen::load::Memory after = orlen::load::MemoryOf(pid);
  std::printf(
      "%5d idle (%d held, %d answered at the end), %6d requests at %d threads: %d answered, %d "
      "failed, %.0f requests/s; server RSS %ld KiB before, %ld KiB peak during, %ld KiB after "
      "(VmHWM %ld KiB)\n",
      options.idle, result.idle_opened, result.idle_answered, options.requests, options.concurrency,
      result.answered, result.failed, result.answered / result.seconds, before.rss_kib,
      peak.rss_kib, after.rss_kib, after.peak_kib);
  for (const std::string& failure : result.failures) std::printf("  %s\n", failure.c_str());
  // Compared with the connections actually opened, not with options.idle; a shortfall there shows
  // only in the printed "held" figure.
  return result.failed == 0 && result.idle_answered == result.idle_opened ? 0 : 1;
}

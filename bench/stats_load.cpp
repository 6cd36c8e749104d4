// The statistics server's memory under load (bench/stats_load.sh): idle
// connections held open while requests are answered, the server's resident
// memory sampled every 50 ms.
//   stats_load PORT PID IDLE REQUESTS [CONCURRENCY]
#include <cstdio>
#include <cstdlib>

#include "bench/stats_load_client.h"

namespace {

struct Peak {
  pid_t pid;
  long rss_kib = 0;
};

void Sample(void* context) {
  auto* peak = static_cast<Peak*>(context);
  const long rss = orlen::load::MemoryOf(peak->pid).rss_kib;
  if (rss > peak->rss_kib) peak->rss_kib = rss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PORT PID IDLE REQUESTS [CONCURRENCY]\n", argv[0]);
    return 2;
  }
  orlen::load::LoadOptions options;
  options.port = static_cast<uint16_t>(std::atoi(argv[1]));
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[2]));
  options.idle = std::atoi(argv[3]);
  options.requests = std::atoi(argv[4]);
  if (argc > 5) options.concurrency = std::atoi(argv[5]);
  Peak peak{pid};
  options.sample = Sample;
  options.sample_context = &peak;

  const orlen::load::Memory before = orlen::load::MemoryOf(pid);
  const orlen::load::LoadResult result = orlen::load::RunLoad(options);
  const orlen::load::Memory after = orlen::load::MemoryOf(pid);
  std::printf(
      "%5d idle (%d held, %d answered at the end), %6d requests at %d threads: %d answered, %d "
      "failed, %.0f requests/s; server RSS %ld KiB before, %ld KiB peak during, %ld KiB after "
      "(VmHWM %ld KiB)\n",
      options.idle, result.idle_opened, result.idle_answered, options.requests, options.concurrency,
      result.answered, result.failed, result.answered / result.seconds, before.rss_kib,
      peak.rss_kib, after.rss_kib, after.peak_kib);
  for (const std::string& failure : result.failures) std::printf("  %s\n", failure.c_str());
  return result.failed == 0 && result.idle_answered == result.idle_opened ? 0 : 1;
}

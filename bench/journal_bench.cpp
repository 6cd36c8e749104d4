// Times MainLog against a plain open/append/close loop over the same kind of
// file: two threads, 100,000 entries in all, each way, best of three rounds.
//   journal_bench [folder]   (default: a new folder under /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "service/journal/journal.h"

namespace {

constexpr int kThreads = 2;
constexpr int kEntriesPerThread = 50000;
constexpr int kRounds = 3;

template <class Writer>
double Seconds(Writer writer) {
  auto start = std::chrono::steady_clock::now();
  std::thread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) threads[t] = std::thread(writer, t);
  for (auto& th : threads) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir =
      argc > 1 ? fs::path(argv[1])
               : fs::temp_directory_path() / ("orlen-journal-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  orlen::SetJournalFolder(dir.string() + "/");
  std::string message =
      "[ExExportThread][INFO]Export HTTP-request OK, events sent: 25, last id 4711";

  std::string plain_path = (dir / "plain.log").string();
  std::string line = "[13.12.2026 2:05:09]" + message + "0\r\n";
  auto journal_run = [&](int t) {
    for (int i = 0; i < kEntriesPerThread; ++i) orlen::MainLog(message + std::to_string(t));
  };
  auto plain_run = [&](int) {
    for (int i = 0; i < kEntriesPerThread; ++i) {
      int fd = open(plain_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
      if (fd < 0 || write(fd, line.data(), line.size()) < 0) std::abort();
      close(fd);
    }
  };
  // Alternating rounds, best of each: the machine may be busy with other work.
  double journal = 1e9, plain = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove(dir / "orlenbridge.log");
    fs::remove(plain_path);
    plain = std::min(plain, Seconds(plain_run));
    journal = std::min(journal, Seconds(journal_run));
  }

  double total = kThreads * kEntriesPerThread;
  std::printf("MainLog:          %8.0f entries/s\n", total / journal);
  std::printf("open/append/close: %8.0f entries/s\n", total / plain);
  std::printf("ratio MainLog/plain: %.2f (target >= 0.80)\n", plain / journal);
  if (argc <= 1) fs::remove_all(dir);
  return 0;
}

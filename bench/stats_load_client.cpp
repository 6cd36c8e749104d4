/*
 * Loads a server on the loopback address and checks its answers, and reads a process's memory from
 * /proc. RunLoad first opens the idle connections and fetches a reference body, then starts
 * threads that draw request numbers from a shared counter, send each through Exchange and check
 * the answer with BodyOf. Meanwhile the calling thread runs the sampling hook, and after the join
 * it uses the idle connections. The threads share atomic counters and a failure list guarded by a
 * mutex.
 */
#include "bench/stats_load_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace orlen::load {
namespace {

// The caller owns the returned descriptor; on -1 nothing is left open.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the bytes, so it is repeated from where it stopped.
bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Everything until the peer closes; false on a time-out or an error.
bool ReadToClose(int fd, int timeout_ms, std::string& out) {
  char buffer[16384];
  // One deadline for the whole answer, so a server that trickles bytes cannot extend it: with
  // 10000 ms allowed and 4000 used, the next poll waits at most 6000.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // This also keeps a negative time from poll, which would wait without limit.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    // A reset counts as a close: TCP may send one when the server closes with request bytes
    // unread. What had arrived stays in `out`.
    if (n < 0) return errno == ECONNRESET ? true : false;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// The body of an answer that declares its length, when it arrived whole.
bool BodyOf(const std::string& answer, bool head, std::string& body) {
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos || StatusOf(answer) != 200) return false;
  const std::string headers = answer.substr(0, end);
  const size_t field = headers.find("Content-Length: ");
  if (field == std::string::npos) return false;
  // 16 is the length of "Content-Length: "; stoul stops at the first character that is not a
  // digit.
  const size_t length = std::stoul(headers.substr(field + 16));
  body = answer.substr(end + 4);
  // An answer to HEAD declares a length but must carry no body. Otherwise one byte too few or too
  // many fails.
  return head ? body.empty() : body.size() == length;
}

// The number fixes the whole request: 5 gives POST /users/5?q=35. RunLoad recognizes HEAD by the
// same n % 3 == 1, so the method order and that test must change together.
std::string Request(int n) {
  static const char* kMethods[] = {"GET", "HEAD", "POST"};
  const char* method = kMethods[n % 3];
  std::string request = std::string(method) + " /users/" + std::to_string(n) +
                        "?q=" + std::to_string(n * 7) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  // The body is 12 characters and a newline, hence 13.
  if (n % 3 == 2) return request + "Content-Length: 13\r\n\r\n{\"ask\":\"me\"}\n";
  return request + "\r\n";
}

}  // namespace

int StatusOf(const std::string& answer) {
  // In "HTTP/1.0 200" the code starts at offset 9 and ends at 12. Exchange's "timeout" and "cannot
  // connect" therefore give 0.
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

// Failures come back as text in place of an answer, and a time-out discards whatever had arrived.
std::string Exchange(uint16_t port, const std::string& bytes, bool half_close, int timeout_ms) {
  int fd = Connect(port);
  if (fd < 0) return "cannot connect";
  std::string answer;
  SendAll(fd, bytes);  // the server may close before it has read everything
  if (half_close) shutdown(fd, SHUT_WR);
  const bool closed = ReadToClose(fd, timeout_ms, answer);
  close(fd);
  return closed ? answer : "timeout";
}

LoadResult RunLoad(const LoadOptions& options) {
  LoadResult result;
  std::vector<int> idle;
  for (int i = 0; i < options.idle; ++i) {
    int fd = Connect(options.port);
    if (fd >= 0) idle.push_back(fd);
  }
  result.idle_opened = static_cast<int>(idle.size());

  std::string reference_answer =
      Exchange(options.port, "GET / HTTP/1.0\r\n\r\n", true, options.timeout_ms);
  // Stays empty when the reference request gets no 200; any GET or POST answer with a body then
  // counts as failed.
  BodyOf(reference_answer, false, result.reference);

  std::atomic<int> next{0};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::mutex failures_mutex;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(failures_mutex);
    if (result.failures.size() < 10) result.failures.push_back(what);
  };
  const auto start = std::chrono::steady_clock::now();
  // Set to the full count before any thread starts, so the sampling loop cannot see zero too
  // early.
  std::atomic<int> running{options.concurrency};
  std::vector<std::thread> threads;
  for (int t = 0; t < options.concurrency; ++t) {
    threads.emplace_back([&] {
      // Each number goes to exactly one thread; a thread stops at its first number past the end.
      for (int n = next++; n < options.requests; n = next++) {
        const std::string answer = Exchange(options.port, Request(n), false, options.timeout_ms);
        std::string body;
        const bool head = n % 3 == 1;
        if (BodyOf(answer, head, body) && (head || body == result.reference)) {
          ++answered;
        } else {
          ++failed;
          note("request " + std::to_string(n) + ": " + answer.substr(0, 80));
        }
      }
      --running;
    });
  }
  while (running > 0) {
    if (options.sample != nullptr) options.sample(options.sample_context);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::thread& thread : threads) thread.join();
  // Includes the sampling loop's last pause, so up to about 50 ms more than the requests took.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.answered = answered;
  result.failed = failed;

  // The idle connections were held all along: each gets its answer now.
  for (int fd : idle) {
    // Handled one after another, each with its own full time-out.
    std::string answer;
    std::string body;
    if (SendAll(fd, "GET / HTTP/1.0\r\n\r\n") && ReadToClose(fd, options.timeout_ms, answer) &&
        BodyOf(answer, false, body) && body == result.reference)
      ++result.idle_answered;
    close(fd);
  }
  return result;
}

// For a process that does not exist the status file fails to open, the loop is skipped and the
// figures stay 0.
Memory MemoryOf(pid_t pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // "VmRSS:  5120 kB" splits into the name with its colon and 5120.
    std::istringstream words(line);
    std::string name;
    long value = 0;
    words >> name >> value;
    if (name == "VmRSS:") memory.rss_kib = value;
    if (name == "VmHWM:") memory.peak_kib = value;
  }
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
    // The link text of a memory file starts with "/memfd:"; it is read here without being
    // followed, while file_size below follows it to the open file.
    if (!std::filesystem::read_symlink(fd.path(), error).string().starts_with("/memfd:")) continue;
    const auto size = std::filesystem::file_size(fd.path(), error);
    if (!error) memory.memory_files_kib += static_cast<long>(size / 1024);
  }
  return memory;
}

}  // namespace orlen::load

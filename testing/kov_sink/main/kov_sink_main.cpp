// kov_sink: runs the kov sink server for scripts and benchmarks.
//   kov_sink [--bind 127.0.0.1] [--port 0] [--bucket NAME]... [--domain localhost]
//            [--region cn-test-1] [--transport standard|ioloom] [--poll-loops N]
//            [--max-lifetime 1800] [--stdin-watch]
// Prints "PORT <n>" once it listens; stops on SIGINT or SIGTERM, after --max-lifetime
// seconds (0: never), or when standard input closes with --stdin-watch. Request signatures
// are not verified: bind it to loopback only.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/kov_sink/kov_sink.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kov_sink [--bind ADDR] [--port N] [--bucket NAME]... [--domain D] "
               "[--region R] [--transport standard|ioloom] [--poll-loops N] "
               "[--max-lifetime SECONDS] "
               "[--stdin-watch]\n");
  return 2;
}

bool ParseInt(const std::string& s, long* out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

// True once standard input has reached its end.
bool StdinClosed() {
  pollfd pfd{0, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0) return false;
  char buf[4096];
  return read(0, buf, sizeof(buf)) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  testing_util::kov_sink::ServerOptions opts;
  long max_lifetime = 1800;
  bool stdin_watch = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--stdin-watch") {
      stdin_watch = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    long n = 0;
    if (flag == "--bind") {
      opts.bind = value;
    } else if (flag == "--port" && ParseInt(value, &n) && n < 65536) {
      opts.port = static_cast<int>(n);
    } else if (flag == "--bucket") {
      opts.buckets.push_back(value);
    } else if (flag == "--domain") {
      opts.wire.domain = value;
    } else if (flag == "--transport") {
      opts.transport = value;
    } else if (flag == "--poll-loops" && ParseInt(value, &n) && n < 256) {
      opts.poll_loops = static_cast<int>(n);
    } else if (flag == "--region") {
      opts.wire.region = value;
    } else if (flag == "--max-lifetime" && ParseInt(value, &n)) {
      max_lifetime = n;
    } else {
      return Usage();
    }
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto sink = testing_util::kov_sink::KovSink::Start(opts);
  if (!sink.ok()) {
    std::fprintf(stderr, "kov_sink: %s\n", sink.err().Message().c_str());
    return 1;
  }
  std::printf("PORT %d\n", (*sink)->port());
  std::fflush(stdout);

  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(max_lifetime);
  for (;;) {
    timespec ts{0, 100'000'000};
    if (sigtimedwait(&set, nullptr, &ts) > 0) break;
    if (max_lifetime > 0 && std::chrono::steady_clock::now() >= end) break;
    if (stdin_watch && StdinClosed()) break;
  }
  base::Error err = (*sink)->Stop();
  if (err) {
    std::fprintf(stderr, "kov_sink: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}

// Reading 10,000 small files (4 KiB, over 100 directories) through the local backend as an
// upload reads its source (Stat, Open with the ETag the stat gave, reads up to the stated size
// and the check of the end, Close), against open, pread and close of the same files in the same
// run. One thread, so the figure is the cost of the source on one object's path. Prints the
// ratio of files/s ours / plain from alternating rounds (1 would be as fast as the plain loop).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/local/fs.h"
#include "bench/paired_ratio.h"
#include "common/reader/sized_reader.h"
#include "lib/base/io.h"

namespace {

constexpr int kDirs = 100;
constexpr int kFiles = 10000;
constexpr size_t kSize = 4096;
std::string g_root;
std::vector<std::string> g_keys;  // in listing order, a directory's names together, as packs hold them

bool MakeTree() {
  char tmpl[] = "/tmp/bench_backend_read.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  g_root = tmpl;
  for (int d = 0; d < kDirs; d++) {
    if (mkdir((g_root + "/d" + std::to_string(d)).c_str(), 0755) != 0) return false;
  }
  const std::string block(kSize, 'x');
  for (int i = 0; i < kFiles; i++) {
    g_keys.push_back("d" + std::to_string(i % kDirs) + "/f" + std::to_string(i) + ".bin");
    int fd = open((g_root + "/" + g_keys.back()).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    close(fd);
    if (!ok) return false;
  }
  std::sort(g_keys.begin(), g_keys.end());
  return true;
}

// One object as the single upload reads it; false on any failure.
bool ReadThroughBackend(backend::local::Fs& fs, const std::string& key, uint8_t* buf) {
  const base::Context& ctx = base::Background();
  auto info = fs.Stat(ctx, key);
  if (!info.ok()) return false;
  backend::vfs::OpenOption opt;
  opt.Etag = (*info)->FileOption().ETag;
  auto opened = fs.Open(ctx, key, &opt);
  if (!opened.ok()) return false;
  common::reader::SizedReader body(*opened->Body, (*info)->Size());
  size_t total = 0;
  for (;;) {
    base::IoResult r = body.Read(buf, 1 << 16);
    total += r.n;
    if (r.err == base::ErrEOF) break;
    if (r.err) return false;
  }
  return !opened->Body->Close() && total == kSize;
}

// The objects in turn, one per call, so both sides read every file alike.
class Cycle {
 public:
  const std::string& Next() {
    const std::string& k = g_keys[next_];
    next_ = (next_ + 1) % g_keys.size();
    return k;
  }

 private:
  size_t next_ = 0;
};

bool ReadPlain(const std::string& path, uint8_t* buf) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = pread(fd, buf, kSize, 0) == static_cast<ssize_t>(kSize);
  close(fd);
  return ok;
}

void BM_LocalBackendRead(benchmark::State& state) {
  backend::local::Fs fs(g_root);
  std::vector<uint8_t> buf(1 << 16);
  Cycle keys;
  for (auto _ : state) {
    if (!ReadThroughBackend(fs, keys.Next(), buf.data())) {
      state.SkipWithError("a read through the backend failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainOpenPreadClose(benchmark::State& state) {
  std::vector<uint8_t> buf(1 << 16);
  Cycle keys;
  for (auto _ : state) {
    if (!ReadPlain(g_root + "/" + keys.Next(), buf.data())) {
      state.SkipWithError("a plain read failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainOpenPreadClose)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_LocalBackendRead)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeTree()) {
    std::fprintf(stderr, "cannot generate the tree under /tmp\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio from alternating rounds of both, which see the same moments of the host's load.
  backend::local::Fs fs(g_root);
  std::vector<uint8_t> buf(1 << 16);
  Cycle ourKeys, plainKeys;
  bool failed = false;
  const double timeRatio = bench::PairedTimeRatio(
      [&] { failed |= !ReadThroughBackend(fs, ourKeys.Next(), buf.data()); },
      [&] { failed |= !ReadPlain(g_root + "/" + plainKeys.Next(), buf.data()); }, 301, 200);
  if (failed) {
    std::fprintf(stderr, "a read failed\n");
  } else {
    std::printf("local small-file read ratio ours/plain: %.3f (files/s, paired rounds)\n",
                1 / timeRatio);
  }
  std::string rm = "rm -rf '" + g_root + "'";
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", g_root.c_str());
  benchmark::Shutdown();
  return failed ? 1 : 0;
}

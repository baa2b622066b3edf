// kov_download_file: one resumable download with the default checkpoint beside the target, for
// the tests that run several downloads to one target in separate processes.
//   kov_download_file <endpoint> <bucket> <key> <target> <part size> <task num>
// Prints "OK" and exits 0 on success; prints the error and exits 1 otherwise. Gives up after
// 60 s.
#include <cstdio>
#include <string>

#include "lib/kov/download_file.h"
#include "testing/fake_kov/transfer_main.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: kov_download_file endpoint bucket key target partSize taskNum\n");
    return 2;
  }
  auto client = testing_util::fake_kov::TestClient(argv[1]);
  if (!client) return 1;
  kov::DownloadFileInput in;
  in.HeadObjectV2Input.Bucket = argv[2];
  in.HeadObjectV2Input.Key = argv[3];
  in.FilePath = argv[4];
  in.PartSize = std::stoll(argv[5]);
  in.TaskNum = std::stoi(argv[6]);
  in.EnableCheckpoint = true;
  auto out = testing_util::fake_kov::WithinAMinute(
      [&](const base::Context& ctx) { return kov::DownloadFile(*client, ctx, &in); });
  if (!out.ok()) return 1;
  std::printf("OK\n");
  return 0;
}

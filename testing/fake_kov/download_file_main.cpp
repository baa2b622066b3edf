// kov_download_file: one resumable download with the default checkpoint beside the target, for
// the tests that run several downloads to one target in separate processes.
//   kov_download_file <endpoint> <bucket> <key> <target> <part size> <task num>
// Prints "OK" and exits 0 on success; prints the error and exits 1 otherwise. Gives up after
// 60 s.
#include <chrono>
#include <cstdio>
#include <string>

#include "lib/base/context.h"
#include "lib/kov/client.h"
#include "lib/kov/download_file.h"
#include "lib/kov/sign.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: kov_download_file endpoint bucket key target partSize taskNum\n");
    return 2;
  }
  auto client = kov::NewClientV2(argv[1], {kov::WithRegion("cn-test-1"),
                                           kov::WithCredentials(kov::NewStaticCredentials(
                                               "AKTEST", "SKTEST"))});
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.err().Message().c_str());
    return 1;
  }
  kov::DownloadFileInput in;
  in.HeadObjectV2Input.Bucket = argv[2];
  in.HeadObjectV2Input.Key = argv[3];
  in.FilePath = argv[4];
  in.PartSize = std::stoll(argv[5]);
  in.TaskNum = std::stoi(argv[6]);
  in.EnableCheckpoint = true;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto out = kov::DownloadFile(**client, ctx, &in);
  cancel();
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.err().Message().c_str());
    return 1;
  }
  std::printf("OK\n");
  return 0;
}

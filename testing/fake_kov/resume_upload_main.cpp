// kov_resume_upload: one resumable upload with the default checkpoint beside the file, for the
// test that kills a process in the middle of an upload and runs it again.
//   kov_resume_upload <endpoint> <bucket> <key> <file> <part size> <task num>
// Prints "OK <crc-64>" and exits 0 on success; prints the error and exits 1 otherwise. Gives
// up after 60 s.
#include <chrono>
#include <cstdio>
#include <string>

#include "lib/base/context.h"
#include "lib/kov/client.h"
#include "lib/kov/sign.h"
#include "lib/kov/upload_file.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: kov_resume_upload endpoint bucket key file partSize taskNum\n");
    return 2;
  }
  auto client = kov::NewClientV2(argv[1], {kov::WithRegion("cn-test-1"),
                                           kov::WithCredentials(kov::NewStaticCredentials(
                                               "AKTEST", "SKTEST"))});
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.err().Message().c_str());
    return 1;
  }
  kov::UploadFileInput in;
  in.CreateMultipartUploadV2Input.Bucket = argv[2];
  in.CreateMultipartUploadV2Input.Key = argv[3];
  in.FilePath = argv[4];
  in.PartSize = std::stoll(argv[5]);
  in.TaskNum = std::stoi(argv[6]);
  in.EnableCheckpoint = true;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(60));
  auto out = kov::UploadFile(**client, ctx, &in);
  cancel();
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.err().Message().c_str());
    return 1;
  }
  std::printf("OK %llu\n", static_cast<unsigned long long>(out->HashCrc64ecma));
  return 0;
}

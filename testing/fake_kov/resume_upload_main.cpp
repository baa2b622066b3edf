// kov_resume_upload: one resumable upload with the default checkpoint beside the file, for the
// test that kills a process in the middle of an upload and runs it again.
//   kov_resume_upload <endpoint> <bucket> <key> <file> <part size> <task num>
// Prints "OK <crc-64>" and exits 0 on success; prints the error and exits 1 otherwise. Gives
// up after 60 s.
#include <cstdio>
#include <string>

#include "lib/kov/upload_file.h"
#include "testing/fake_kov/transfer_main.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: kov_resume_upload endpoint bucket key file partSize taskNum\n");
    return 2;
  }
  auto client = testing_util::fake_kov::TestClient(argv[1]);
  if (!client) return 1;
  kov::UploadFileInput in;
  in.CreateMultipartUploadV2Input.Bucket = argv[2];
  in.CreateMultipartUploadV2Input.Key = argv[3];
  in.FilePath = argv[4];
  in.PartSize = std::stoll(argv[5]);
  in.TaskNum = std::stoi(argv[6]);
  in.EnableCheckpoint = true;
  auto out = testing_util::fake_kov::WithinAMinute(
      [&](const base::Context& ctx) { return kov::UploadFile(*client, ctx, &in); });
  if (!out.ok()) return 1;
  std::printf("OK %llu\n", static_cast<unsigned long long>(out->HashCrc64ecma));
  return 0;
}

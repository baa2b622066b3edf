// The memory of the kov client's JSON answers: every call that reads one gets a hostile answer of
// 60 MB of empty objects from the fake store on loopback, then the largest real list of its kind
// (10000 parts, 20000 buckets, 1000 uploads or keys), and the table shows for each the outcome
// (the error, or the entries read), the bound of its kind and the peak resident memory of the
// process that made the call (each row in a child of its own). The ratio lines give the rise of
// that peak over the size before the call per byte of the hostile answer. Last come listing
// pages for 1000 keys whose entries carry 255 user-metadata pairs of a few bytes each: the
// largest body of them (about 9,700 entries) and the 1000 a store may send; and pages of entries
// of one short pair each: 100,000 for 50,000 keys asked (refused by the page's cost, its maps'
// buckets counted) and the 2,000 a page for 1000 keys may hold; and the 1000 entries of a page
// with 2 KiB of user metadata each in 512 pairs of four bytes. Each page row also gives the
// memory the call's result kept (the resident size after the call above the size before).
//   bench_kov_answers [--quick|--pages]    --quick: a 6 MB hostile answer; --pages: the listing
//                                          pages alone
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/fmt.h"
#include "lib/kov/builder.h"
#include "lib/kov/error.h"
#include "lib/kov/list.h"
#include "lib/kov/list_page.h"
#include "testing/fake_kov/answer_calls.h"
#include "testing/fake_kov/fake_kov_server.h"
#include "testing/peak_memory.h"

namespace {

using testing_util::fake_kov::AnswerCall;
using testing_util::fake_kov::AnswerOutcome;
using testing_util::fake_kov::FakeKov;

const char* kBucket = "bkt";

std::string boundOf(const AnswerCall& call) {
  if (!call.list) {
    return base::Sprintf("record: %d B, %d values, depth %d", kov::kRecordBound.bodyLimit,
                         kov::kRecordBound.maxValues, kov::kRecordBound.maxDepth);
  }
  return base::Sprintf("list: %d B, %d entries of %d B", kov::kDocumentBodyLimit,
                       kov::kMaxListPageEntries, kov::kMaxListEntryBytes);
}

std::string outcomeOf(const AnswerOutcome& got) {
  if (!got.err) return base::Sprintf("ok, %d entries", got.entries);
  const auto* s = base::As<kov::KovServerError>(got.err);
  std::string what = s != nullptr ? s->KovError.Message : got.err.Message();
  return "error: " + what;
}

// One real entry of the call's list, numbered i.
std::string realEntry(const AnswerCall& call, int i) {
  if (call.member == "Buckets") {
    return base::Sprintf(
        "{\"CreationDate\":\"2026-01-02T03:04:05Z\",\"Name\":\"bucket-%05d\",\"Location\":"
        "\"cn-test-1\",\"ExtranetEndpoint\":\"kov-cn-test-1.example.com\",\"IntranetEndpoint\":"
        "\"kov-cn-test-1.internal.example.com\",\"ProjectName\":\"default\",\"BucketType\":"
        "\"fns\"}",
        i);
  }
  if (call.member == "Uploads") {
    return base::Sprintf("{\"Key\":\"dir/object-%06d\",\"UploadId\":\"%032x\",\"Owner\":"
                         "{\"ID\":\"acct\"},\"StorageClass\":\"STANDARD\",\"Initiated\":"
                         "\"2026-12-29T08:00:00.000Z\"}",
                         i, i);
  }
  if (call.member == "Deleted") return base::Sprintf("{\"Key\":\"dir/object-%06d\"}", i);
  return base::Sprintf("{\"PartNumber\":%d,\"ETag\":\"\\\"%032x\\\"\",\"LastModified\":"
                       "\"2026-12-29T08:00:00.000Z\",\"Size\":8388608}",
                       i, i);
}

int realCount(const AnswerCall& call) {
  if (call.member == "Buckets") return 20000;
  if (call.member == "Parts" || call.member == "CompletedParts") return 10000;
  return 1000;
}

// The child's part: a client of its own runs one call against the answer the parent set up and
// prints its row, with the peak resident memory of this process and its size before the call.
int runRow(const std::string& endpoint, size_t index, const char* answer, size_t bytes) {
  auto c = kov::NewClientV2(endpoint,
                            {kov::WithRegion("cn-test-1"),
                             kov::WithCredentials(kov::NewStaticCredentials("AKTEST", "SKTEST")),
                             kov::WithHighLatencyLogThreshold(0)});
  if (!c.ok()) {
    std::fprintf(stderr, "client: %s\n", c.err().Message().c_str());
    return 1;
  }
  const AnswerCall call = testing_util::fake_kov::AnswerCalls().at(index);
  const long before = testing_util::PeakMemory::StatusKiB("VmRSS");
  AnswerOutcome got = call.run(**c, kBucket);
  const long peak = testing_util::PeakMemory::StatusKiB("VmHWM");
  std::printf("%-34s | %-7s | %7.1f MB | %-44s | %7.1f MiB (%5.1f before) | %s\n",
              call.name.c_str(), answer, static_cast<double>(bytes) / 1e6, boundOf(call).c_str(),
              static_cast<double>(peak) / 1024.0, static_cast<double>(before) / 1024.0,
              outcomeOf(got).substr(0, 64).c_str());
  if (std::strcmp(answer, "hostile") == 0) {
    std::printf("  peak memory rise per answer byte ratio (%s, %.0f MB hostile): %.3f\n",
                call.name.c_str(), static_cast<double>(bytes) / 1e6,
                static_cast<double>(peak - before) * 1024.0 / static_cast<double>(bytes));
  }
  std::fflush(stdout);
  return 0;
}

// One listing entry of 255 user-metadata pairs of a few bytes each.
std::string tinyMetaEntry() {
  std::string e = "{\"Key\":\"dir/object\",\"Size\":1,\"UserMeta\":[";
  for (int i = 0; i < 255; i++) {
    e += base::Sprintf("%s{\"Key\":\"m%03d\",\"Value\":\"v\"}", i ? "," : "", i);
  }
  return e + "]}";
}

// One listing entry of one short user-metadata pair.
std::string onePairEntry(size_t i) {
  return base::Sprintf("{\"Key\":\"k%06d\",\"UserMeta\":[{\"Key\":\"a\",\"Value\":\"b\"}]}", i);
}

// One listing entry of 2 KiB of user metadata in 512 pairs of four bytes, the most pairs that
// many bytes hold with keys told apart by two characters.
std::string fourBytePairsEntry(size_t i) {
  std::string e = base::Sprintf("{\"Key\":\"k%06d\",\"UserMeta\":[", i);
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int p = 0; p < 512; p++) {
    e += base::Sprintf("%s{\"Key\":\"%c%c\",\"Value\":\"vv\"}", p ? "," : "", digits[p / 36],
                       digits[p % 36]);
  }
  return e + "]}";
}

// The name of a listing page's row: entries of 255 tiny pairs (-1), of one pair (-2), of 512
// pairs of four bytes (-3).
const char* pageRowName(long index) {
  if (index == -1) return "ListObjectsType2, 255 meta pairs";
  return index == -2 ? "ListObjectsType2, 1 meta pair" : "ListObjectsType2, 512 meta pairs";
}

// The child's part for a listing page: one ListObjectsType2 page for the keys asked.
int runPageRow(const std::string& endpoint, long index, int64_t maxKeys, const char* answer,
               size_t bytes) {
  auto c = kov::NewClientV2(endpoint,
                            {kov::WithRegion("cn-test-1"),
                             kov::WithCredentials(kov::NewStaticCredentials("AKTEST", "SKTEST")),
                             kov::WithHighLatencyLogThreshold(0)});
  if (!c.ok()) return 1;
  kov::ListObjectsType2Input in;
  in.Bucket = kBucket;
  in.MaxKeys = maxKeys;
  in.ListOnlyOnce = true;
  const long before = testing_util::PeakMemory::StatusKiB("VmRSS");
  auto page = kov::ListObjectsType2(**c, base::Background(), in);
  const long peak = testing_util::PeakMemory::StatusKiB("VmHWM");
  const long kept = testing_util::PeakMemory::StatusKiB("VmRSS") - before;
  AnswerOutcome got;
  if (page.ok()) {
    got.entries = page->Contents.size();
  } else {
    got.err = page.err();
  }
  const std::string bound =
      base::Sprintf("page: %d B, %d B decoded", kov::kDocumentBodyLimit, kov::kMaxListPageCost);
  std::printf("%-34s | %-7s | %7.1f MB | %-44s | %7.1f MiB (%5.1f before) | %s\n",
              pageRowName(index), answer, static_cast<double>(bytes) / 1e6,
              bound.c_str(), static_cast<double>(peak) / 1024.0,
              static_cast<double>(before) / 1024.0, outcomeOf(got).substr(0, 64).c_str());
  std::printf("  peak memory rise per answer byte ratio (listing page, %s, %.0f MB): %.3f\n",
              answer, static_cast<double>(bytes) / 1e6,
              static_cast<double>(peak - before) * 1024.0 / static_cast<double>(bytes));
  if (page.ok()) {
    std::printf("  kept by the result (%s, %lld keys asked): %.1f MiB\n", answer,
                static_cast<long long>(maxKeys), static_cast<double>(kept) / 1024.0);
  }
  std::fflush(stdout);
  return 0;
}

// Answers the next request with the action's body and runs call number index (negative: a
// listing page, see pageRowName, asking for maxKeys) in a child process of this program, so that
// each row's peak is its own.
void row(FakeKov& fake, long index, const char* answer, const nlohmann::json& action,
         size_t bytes, int64_t maxKeys = 0) {
  fake.ClearFaults();
  fake.AddFault({{"count", 1}, {"action", action}});
  std::fflush(stdout);
  const std::string endpoint = fake.Endpoint(),
                    which = std::to_string(index) + ":" + std::to_string(maxKeys),
                    size = std::to_string(bytes);
  pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", "bench_kov_answers", "--row", endpoint.c_str(), which.c_str(), answer,
          size.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::printf("%s: the measuring child failed\n", answer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--row") == 0) {
    const long index = std::stol(argv[3]);
    const int64_t maxKeys = std::stoll(std::strchr(argv[3], ':') + 1);
    if (index < 0) return runPageRow(argv[2], index, maxKeys, argv[4], std::stoul(argv[5]));
    return runRow(argv[2], static_cast<size_t>(index), argv[4], std::stoul(argv[5]));
  }
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const bool pagesOnly = argc > 1 && std::strcmp(argv[1], "--pages") == 0;
  const size_t hostileBytes = quick ? 6000000 : 60000000;
  testing_util::fake_kov::Options opts;
  opts.keys = {"AKTEST:SKTEST"};
  opts.buckets = {kBucket};
  std::string why;
  auto fake = FakeKov::Start(opts, &why);
  if (fake == nullptr) {
    std::fprintf(stderr, "fake store: %s\n", why.c_str());
    return 1;
  }
  std::printf("%-34s | %-7s | %10s | %-44s | %-26s | %s\n", "call", "answer", "size",
              "bound of its kind", "peak RSS", "outcome");
  const auto calls = testing_util::fake_kov::AnswerCalls();
  for (size_t i = 0; i < (pagesOnly ? 0 : calls.size()); i++) {
    const AnswerCall& call = calls[i];
    // 60 MB of "{}" in the call's entry member (records: in a member of their own).
    const std::string member = call.list ? call.member : "Pad";
    const std::string prefix = "{\"" + member + "\":[", suffix = "]}";
    const size_t times = (hostileBytes - prefix.size() - suffix.size() + 1) / 3;
    row(*fake, static_cast<long>(i), "hostile",
        {{"status", 200}, {"body", "repeat"}, {"prefix", prefix}, {"element", "{}"},
         {"times", times}, {"suffix", suffix}},
        prefix.size() + suffix.size() + times * 3 - 1);
    if (!call.list) continue;
    std::string real = "{\"IsTruncated\":false,\"" + call.member + "\":[";
    for (int n = 1; n <= realCount(call); n++) real += (n > 1 ? "," : "") + realEntry(call, n);
    real += "]}";
    row(*fake, static_cast<long>(i), "real", {{"status", 200}, {"body", "raw"}, {"raw", real}},
        real.size());
  }
  const std::string entry = tinyMetaEntry(), prefix = "{\"IsTruncated\":true,\"Contents\":[";
  const size_t most = (static_cast<size_t>(kov::kDocumentBodyLimit) - prefix.size() - 2) /
                      (entry.size() + 1);
  for (size_t times : {most, size_t{1000}}) {
    row(*fake, -1, times == most ? "hostile" : "real",
        {{"status", 200}, {"body", "repeat"}, {"prefix", prefix}, {"element", entry},
         {"times", times}, {"suffix", "]}"}},
        prefix.size() + 2 + times * (entry.size() + 1) - 1, 1000);
  }
  for (const auto& [entries, keys] : {std::pair<size_t, int64_t>{100000, 50000}, {2000, 1000}}) {
    std::string page = prefix;
    for (size_t i = 0; i < entries; i++) page += (i ? "," : "") + onePairEntry(i);
    page += "]}";
    row(*fake, -2, entries > 2000 ? "hostile" : "real",
        {{"status", 200}, {"body", "raw"}, {"raw", page}}, page.size(), keys);
  }
  std::string page = prefix;
  for (size_t i = 0; i < 1000; i++) page += (i ? "," : "") + fourBytePairsEntry(i);
  page += "]}";
  row(*fake, -3, "real", {{"status", 200}, {"body", "raw"}, {"raw", page}}, page.size(), 1000);
  return 0;
}

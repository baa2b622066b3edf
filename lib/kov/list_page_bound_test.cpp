// The bounds of one listing page against the fake store's hostile answers: a page holds at most
// twice the keys its request asks for (1000 when it asks for none or fewer), in all its entry
// arrays, whichever listing call reads it; and a page of many tiny user-metadata pairs is refused
// once its entries cost more than kMaxListPageCost, where it once took five times its body.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/bucket_list.h"
#include "lib/kov/error.h"
#include "lib/kov/list.h"
#include "lib/kov/list_page.h"
#include "lib/kov/list_versions.h"
#include "lib/kov/periph_fixture_test.h"

namespace kov {
namespace {

using periph_test::kBucket;

// A listing call that asks for maxKeys keys (0: the call's default) and returns its error and
// the entries of its page.
struct PageCall {
  std::string name;
  std::string entryArray, otherArray;  // the page's two entry arrays the test fills
  std::function<std::pair<base::Error, size_t>(const ClientV2&, int64_t maxKeys)> run;
};

template <class R, class Count>
std::pair<base::Error, size_t> PageOutcome(const base::Result<R>& r, Count count) {
  if (!r.ok()) return {r.err(), 0};
  return {{}, count(*r)};
}

std::vector<PageCall> PageCalls() {
  const base::Context ctx = base::Background();
  std::vector<PageCall> calls;
  calls.push_back({"ListObjectsType2", "Contents", "CommonPrefixes",
                   [ctx](const ClientV2& c, int64_t maxKeys) {
                     ListObjectsType2Input in;
                     in.Bucket = kBucket;
                     in.MaxKeys = maxKeys;
                     in.ListOnlyOnce = true;
                     return PageOutcome(ListObjectsType2(c, ctx, in), [](const auto& o) {
                       return o.Contents.size() + o.CommonPrefixes.size();
                     });
                   }});
  calls.push_back({"ListObjectsV2", "Contents", "CommonPrefixes",
                   [ctx](const ClientV2& c, int64_t maxKeys) {
                     ListObjectsV2Input in;
                     in.Bucket = kBucket;
                     in.Input.MaxKeys = maxKeys;
                     return PageOutcome(ListObjectsV2(c, ctx, in), [](const auto& o) {
                       return o.Contents.size() + o.CommonPrefixes.size();
                     });
                   }});
  calls.push_back({"ListObjectVersionsV2", "Versions", "DeleteMarkers",
                   [ctx](const ClientV2& c, int64_t maxKeys) {
                     ListObjectVersionsV2Input in;
                     in.Bucket = kBucket;
                     in.Input.MaxKeys = maxKeys;
                     return PageOutcome(ListObjectVersionsV2(c, ctx, in), [](const auto& o) {
                       return o.Versions.size() + o.DeleteMarkers.size();
                     });
                   }});
  calls.push_back({"ListObjects of Bucket", "Contents", "CommonPrefixes",
                   [ctx](const ClientV2& c, int64_t maxKeys) {
                     ListObjectsInput in;
                     in.MaxKeys = maxKeys;
                     return PageOutcome(ListObjects(*NewBucket(c, kBucket), ctx, in),
                                        [](const auto& o) {
                                          return o.Contents.size() + o.CommonPrefixes.size();
                                        });
                   }});
  calls.push_back({"ListObjectVersions of Bucket", "Versions", "CommonPrefixes",
                   [ctx](const ClientV2& c, int64_t maxKeys) {
                     ListObjectVersionsInput in;
                     in.MaxKeys = maxKeys;
                     return PageOutcome(ListObjectVersions(*NewBucket(c, kBucket), ctx, in),
                                        [](const auto& o) {
                                          return o.Versions.size() + o.CommonPrefixes.size();
                                        });
                   }});
  return calls;
}

class KovListPageBound : public periph_test::FakeStoreTest {
 protected:
  // The next GET is answered 200 with prefix, times copies of element and suffix.
  void AnswerRepeated(const std::string& prefix, const std::string& element, size_t times,
                      const std::string& suffix) {
    fake_->ClearFaults();
    fake_->AddFault({{"method", "GET"},
                     {"count", 1},
                     {"action",
                      {{"status", 200},
                       {"body", "repeat"},
                       {"prefix", prefix},
                       {"element", element},
                       {"times", times},
                       {"suffix", suffix}}}});
  }
  void AnswerRaw(const std::string& body) {
    fake_->ClearFaults();
    fake_->AddFault({{"method", "GET"},
                     {"count", 1},
                     {"action", {{"status", 200}, {"body", "raw"}, {"raw", body}}}});
  }
};

// What a server error says was wrong (the whole text for another error).
std::string ErrorText(const base::Error& err) {
  const auto* s = base::As<KovServerError>(err);
  return s == nullptr ? err.Message() : s->KovError.Message;
}

// n entries split between the page's two arrays, the last one in the second.
std::string SplitPage(const PageCall& call, size_t n) {
  std::string first, second;
  for (size_t i = 0; i < n; i++) {
    std::string& into = i + 1 == n || i % 3 == 2 ? second : first;
    into += base::Sprintf("%s{\"Key\":\"k%06d\",\"Prefix\":\"p%06d/\"}", into.empty() ? "" : ",",
                          i, i);
  }
  return "{\"IsTruncated\":true,\"" + call.entryArray + "\":[" + first + "],\"" +
         call.otherArray + "\":[" + second + "]}";
}

// A page holds at most twice the keys asked (1000 when none or fewer are asked, as a store then
// sends 1000): the most still reads, one entry more fails the call, counted across its arrays.
TEST_F(KovListPageBound, EntriesBoundByTheKeysAsked) {
  struct Case {
    int64_t maxKeys;
    size_t most;
    std::string asked;  // as the error says it
  };
  const std::vector<Case> cases = {{0, 2000, "no key count asked (a store sends up to 1000)"},
                                   {1000, 2000, "1000 keys asked"},
                                   {10, 2000, "10 keys asked (a store sends up to 1000)"},
                                   {3000, 6000, "3000 keys asked"}};
  for (const PageCall& call : PageCalls()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(call.name + " max-keys " + std::to_string(c.maxKeys));
      AnswerRaw(SplitPage(call, c.most));
      auto [err, entries] = call.run(*client_, c.maxKeys);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(entries, c.most);

      AnswerRaw(SplitPage(call, c.most + 1));
      auto [tooMany, none] = call.run(*client_, c.maxKeys);
      ASSERT_TRUE(tooMany);
      EXPECT_EQ(ErrorText(tooMany),
                base::Sprintf("kov: listing page with more than %d entries for %s", c.most,
                              // The gathering call asks for 1000 keys where none are given.
                              c.maxKeys == 0 && call.name == "ListObjectsType2" ? "1000 keys asked"
                                                                                : c.asked));
      const auto* s = base::As<KovServerError>(tooMany);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->RequestInfo.StatusCode, 0);
    }
  }
}

// One entry of 255 user-metadata pairs of a few bytes each ({"Key":"m000","Value":"v"}).
std::string TinyMetaEntry() {
  std::string e = "{\"Key\":\"dir/object\",\"Size\":1,\"UserMeta\":[";
  for (int i = 0; i < 255; i++) {
    e += base::Sprintf("%s{\"Key\":\"m%03d\",\"Value\":\"v\"}", i ? "," : "", i);
  }
  return e + "]}";
}

// A page of 64 MB of entries of 255 tiny metadata pairs (about 9,700 of them) once decoded into
// 327 MiB and was returned as a success. It is refused now by the cost of its entries, counted
// as the decoder reads them from what the caller keeps (the record of each entry, a map node a
// pair, long texts): kMaxListPageCost, 64 MiB, also when the call asks for 5000 keys, so that
// the bound on entries (twice the keys asked) does not stop it first. A page of 1000 such
// entries, the most a store sends, still reads, and so does a page of twice as many plain keys.
TEST_F(KovListPageBound, TinyMetadataPairsCountInTheBudget) {
  const std::string entry = TinyMetaEntry();
  const std::string prefix = "{\"IsTruncated\":true,\"Contents\":[";
  const size_t bodyTimes = (kDocumentBodyLimit - prefix.size() - 2) / (entry.size() + 1);
  ASSERT_GT(bodyTimes, 9000u);
  const PageCall call = PageCalls().front();

  AnswerRepeated(prefix, entry, bodyTimes, "]}");
  auto [err, entries] = call.run(*client_, 5000);
  ASSERT_TRUE(err) << entries << " entries";
  EXPECT_EQ(ErrorText(err), base::Sprintf("kov: listing page larger than %d bytes once decoded",
                                     kMaxListPageCost));

  AnswerRepeated(prefix, entry, 1000, "]}");
  auto [fits, kept] = call.run(*client_, 1000);
  ASSERT_FALSE(fits) << fits.Message();
  EXPECT_EQ(kept, 1000u);
}

// Each entry's user metadata becomes a map whose bucket array the page's cost counts: a page of
// 100,000 entries of one short pair each (asked for 50,000 keys) was counted at 64.0 MB without
// them (13 buckets a map then, 11 MB in all), and read; counted with them it is refused. 2,000
// such entries, the most a store sends for 1000 keys, still read.
TEST_F(KovListPageBound, MetadataMapBucketsCountInTheBudget) {
  const PageCall call = PageCalls().front();
  const auto page = [](size_t n) {
    std::string p = "{\"IsTruncated\":true,\"Contents\":[";
    for (size_t i = 0; i < n; i++) {
      p += base::Sprintf("%s{\"Key\":\"k%06d\",\"UserMeta\":[{\"Key\":\"a\",\"Value\":\"b\"}]}",
                         i ? "," : "", i);
    }
    return p + "]}";
  };
  AnswerRaw(page(100000));
  auto [err, entries] = call.run(*client_, 50000);
  ASSERT_TRUE(err) << entries << " entries";
  EXPECT_EQ(ErrorText(err), base::Sprintf("kov: listing page larger than %d bytes once decoded",
                                          kMaxListPageCost));

  AnswerRaw(page(2000));
  auto [fits, kept] = call.run(*client_, 1000);
  ASSERT_FALSE(fits) << fits.Message();
  EXPECT_EQ(kept, 2000u);
}

// One entry with pairs user-metadata pairs of keyLen + valueLen bytes, after a key of keyBytes;
// with every member a store sends (ETag, time, owner, class, CRC-64, type) when `full`.
std::string MetaEntry(size_t i, size_t keyBytes, int pairs, int keyLen, int valueLen,
                      bool full = false) {
  std::string key = base::Sprintf("dir/object-%06d", i);
  key.resize(std::max(key.size(), keyBytes), 'o');
  std::string e = "{\"Key\":\"" + key + "\",\"Size\":1,";
  if (full) {
    e += "\"ETag\":\"\\\"0123456789abcdef0123456789abcdef\\\"\",\"LastModified\":"
         "\"2024-01-02T03:04:05.000Z\",\"Owner\":{\"ID\":\"" + std::string(64, '7') +
         "\",\"DisplayName\":\"" + std::string(64, 'd') + "\"},\"StorageClass\":"
         "\"INTELLIGENT_TIERING\",\"HashCrc64Ecma\":\"18446744073709551615\",\"Type\":"
         "\"Multipart\",";
  }
  e += "\"UserMeta\":[";
  for (int p = 0; p < pairs; p++) {
    // Two characters tell 1296 pairs apart; the rest pads.
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string k = {digits[p / 36 % 36], digits[p % 36]};
    k.resize(static_cast<size_t>(keyLen), 'k');
    e += base::Sprintf("%s{\"Key\":\"%s\",\"Value\":\"%s\"}", p ? "," : "", k,
                       std::string(static_cast<size_t>(valueLen), 'v'));
  }
  return e + "]}";
}

// Objects with 2 KiB of user metadata each, in few or many pairs, listed a page of 1000 at a
// time (the most a store sends): every page reads, also with keys of 1 KiB and 255 pairs of 8
// bytes (each pair was counted as the decoder's nodes, some 250 bytes, and the page of 9.95 MB
// was refused as larger than 64 MiB once decoded), and with 512 pairs of four bytes, the most
// pairs 2 KiB holds in a page of 1000 (the bucket arrays of their maps were once counted beside
// the pairs' own cost, which already holds them, and refused it). An entry of 1024 pairs of two
// bytes (after a key of 1024 bytes) reads too, in a page of 100.
TEST_F(KovListPageBound, KeysWithTwoKiBOfMetadataEach) {
  struct Shape {
    int pairs, keyLen, valueLen;
    size_t keyBytes, entries;
    bool full = false;  // every member a store sends
  };
  const std::vector<Shape> shapes = {{8, 16, 240, 0, 1000},
                                     {64, 16, 16, 0, 1000},
                                     {128, 8, 8, 0, 1000},
                                     {255, 5, 3, 0, 1000},
                                     {512, 2, 2, 0, 1000},
                                     {255, 5, 3, 1024, 1000},
                                     {1, 8, 2040, 1024, 1000, true},
                                     {8, 16, 240, 1024, 1000, true},
                                     {255, 5, 3, 1024, 1000, true},
                                     {1024, 2, 0, 1024, 100}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.pairs) + " pairs of " + std::to_string(s.keyLen + s.valueLen) +
                 " bytes" + (s.full ? ", every member" : ""));
    std::string page = "{\"IsTruncated\":true,\"Contents\":[";
    for (size_t i = 0; i < s.entries; i++) {
      page += (i ? "," : "") + MetaEntry(i, s.keyBytes, s.pairs, s.keyLen, s.valueLen, s.full);
    }
    AnswerRaw(page + "]}");
    auto [err, n] = PageCalls().front().run(*client_, 1000);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(n, s.entries);
  }
}

}  // namespace
}  // namespace kov

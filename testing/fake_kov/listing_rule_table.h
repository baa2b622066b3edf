// The stores of the listing rule's table: each row a store behaviour (its keys, and the fake
// store's rules that make it behave so), what a listing of it must end with, and the listing
// styles that can show it. Each paged loop (the kov gathering, the engine's listing, kov_check,
// the pack store) runs every row it can see against the fake kov store. Plain data; any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/fmt.h"
#include "lib/kov/page_trail.h"
#include "lib/sys/crc64/crc64.h"

namespace testing_util::fake_kov {

// How a loop pages: by key markers (Marker, NextMarker) or by continuation tokens.
enum class ListStyle { Marker, Token };

// Who lists: what a row needs of its loop.
struct ListLoop {
  ListStyle style;
  bool delimited;   // lists by "/" and sees common prefixes
  bool urlEncoded;  // asks for "encoding-type" "url"
};

struct ListingRuleRow {
  std::string name;
  bool needsDelimiter = false;
  bool needsUrl = false;
  bool tokensOnly = false;
  std::vector<std::string> seed;  // keys the bucket holds (the real listing)
  // The fake store's rules for the loop's style, on bucket `bucket`.
  nlohmann::json (*rules)(ListStyle style, const std::string& bucket);
  // What the listing must deliver, each key once (in any order), when it ends well.
  std::vector<std::string> delivered;
  // The fault that must end the listing in each style (None: the listing ends well).
  kov::PageFault markerFault = kov::PageFault::None;
  kov::PageFault tokenFault = kov::PageFault::None;
  // Not empty: a listing by key markers must fail with an error naming this (an entry out of
  // the order the store promises), whatever markerFault says.
  std::string markerFails;
  // Whether `delivered` lists the keys in the order the store lists them.
  bool inStoreOrder = true;

  bool SeenBy(const ListLoop& loop) const {
    return (!needsDelimiter || loop.delimited) && (!needsUrl || loop.urlEncoded) &&
           (!tokensOnly || loop.style == ListStyle::Token);
  }
  kov::PageFault Fault(ListStyle s) const { return s == ListStyle::Marker ? markerFault : tokenFault; }
  // What the error of a listing in style s must name besides a fault ("" for nothing).
  const std::string& Fails(ListStyle s) const {
    static const std::string none;
    return s == ListStyle::Marker ? markerFails : none;
  }
};

// The bound a fault names.
inline int FaultBound(kov::PageFault f) {
  return f == kov::PageFault::Empty ? kov::kMaxEmptyListPagesMovingOn : kov::kMaxEmptyListPages;
}

// Whether a loop's error text names the fault: by the trail's text or by its bound.
inline bool NamesFault(const std::string& message, kov::PageFault f) {
  return message.find(std::string(kov::PageFaultText(f))) != std::string::npos ||
         message.find(base::Sprintf("more than %d truncated", FaultBound(f))) != std::string::npos;
}

// List requests a loop may send before the fault ends it.
inline int FaultRequests(kov::PageFault f) { return FaultBound(f) + 2; }

namespace listing_rows {

// Each row's rules are a JSON array made by json::array: a braced list of one JSON value is an
// array of it under one compiler and a copy of it under another.

// A rule answering one raw listing page; `query`, when not empty, must match the request's.
inline nlohmann::json RawPage(const std::string& bucket, const std::string& query,
                              const nlohmann::json& body, int count) {
  nlohmann::json rule = {{"method", "GET"},
                         {"bucket", bucket},
                         {"count", count},
                         {"action", {{"status", 200}, {"body", "raw"}, {"raw", body.dump()}}}};
  if (!query.empty()) rule["query"] = query;
  return rule;
}

// Page one names "a" and the common prefix "b/"; page two names "b/" again at its start (as
// stores do that list a common prefix marker inclusively) and then "c".
inline nlohmann::json PrefixAgain(ListStyle s, const std::string& bucket) {
  const bool m = s == ListStyle::Marker;
  nlohmann::json first = {{"IsTruncated", true},
                          {"Contents", {{{"Key", "a"}}}},
                          {"CommonPrefixes", {{{"Prefix", "b/"}}}}};
  first[m ? "NextMarker" : "NextContinuationToken"] = m ? "b/" : "t1";
  nlohmann::json second = {{"IsTruncated", false},
                           {"CommonPrefixes", {{{"Prefix", "b/"}}}},
                           {"Contents", {{{"Key", "c"}}}}};
  if (!m) {
    first["KeyCount"] = 2;
    second["KeyCount"] = 2;
  }
  return nlohmann::json::array(
      {RawPage(bucket, m ? "marker=b%2F(&|$)" : "continuation-token=t1(&|$)", second, 20),
       RawPage(bucket, "", first, 1)});
}

// A listed object as the store names one seeded with its own key as its bytes.
inline nlohmann::json Seeded(const std::string& key) {
  const uint64_t crc =
      sys::crc64::Update(0, reinterpret_cast<const uint8_t*>(key.data()), key.size());
  return {{"Key", key}, {"Size", key.size()}, {"HashCrc64Ecma", std::to_string(crc)}};
}

// Page one names "r/a" and "r/b"; page two names "r/b" again at its start, then "r/c".
inline nlohmann::json KeyAgain(ListStyle s, const std::string& bucket) {
  const bool m = s == ListStyle::Marker;
  nlohmann::json first = {{"IsTruncated", true}, {"Contents", {Seeded("r/a"), Seeded("r/b")}}};
  first[m ? "NextMarker" : "NextContinuationToken"] = m ? "r/b" : "t1";
  nlohmann::json second = {{"IsTruncated", false},
                           {"Contents", {Seeded("r/b"), Seeded("r/c")}}};
  return nlohmann::json::array(
      {RawPage(bucket, m ? "marker=r%2Fb(&|$)" : "continuation-token=t1(&|$)", second, 20),
       RawPage(bucket, "", first, 1)});
}

// Page one names "r/b" before "r/a" (as a store that sorts otherwise inside a page, then goes
// on after the page's last key in byte order, never naming what sorts between), page two "r/c".
inline nlohmann::json PageOutOfOrder(ListStyle s, const std::string& bucket) {
  const bool m = s == ListStyle::Marker;
  nlohmann::json first = {{"IsTruncated", true}, {"Contents", {Seeded("r/b"), Seeded("r/a")}}};
  first[m ? "NextMarker" : "NextContinuationToken"] = m ? "r/b" : "t1";
  nlohmann::json second = {{"IsTruncated", false}, {"Contents", {Seeded("r/c")}}};
  if (!m) {
    first["KeyCount"] = 2;
    second["KeyCount"] = 1;
  }
  return nlohmann::json::array(
      {RawPage(bucket, m ? "marker=r%2Fb(&|$)" : "continuation-token=t1(&|$)", second, 20),
       RawPage(bucket, "", first, 1)});
}

// Three pages: "r/a" and the common prefix "r/d/", then "r/b", then "r/c" and the common
// prefixes "r/d/" again and "r/e/" (a store naming a directory again two pages after it named
// it first, among new ones).
inline nlohmann::json PrefixLater(ListStyle s, const std::string& bucket) {
  const bool m = s == ListStyle::Marker;
  nlohmann::json first = {{"IsTruncated", true},
                          {"Contents", {Seeded("r/a")}},
                          {"CommonPrefixes", {{{"Prefix", "r/d/"}}}}};
  nlohmann::json second = {{"IsTruncated", true}, {"Contents", {Seeded("r/b")}}};
  nlohmann::json third = {{"IsTruncated", false},
                          {"Contents", {Seeded("r/c")}},
                          {"CommonPrefixes", {{{"Prefix", "r/d/"}}, {{"Prefix", "r/e/"}}}}};
  first[m ? "NextMarker" : "NextContinuationToken"] = m ? "r/d/" : "t1";
  second[m ? "NextMarker" : "NextContinuationToken"] = m ? "r/e" : "t2";
  if (!m) {
    first["KeyCount"] = 2;
    second["KeyCount"] = 1;
    third["KeyCount"] = 3;
  }
  return nlohmann::json::array(
      {RawPage(bucket, m ? "marker=r%2Fe(&|$)" : "continuation-token=t2(&|$)", third, 20),
       RawPage(bucket, m ? "marker=r%2Fd%2F(&|$)" : "continuation-token=t1(&|$)", second, 20),
       RawPage(bucket, "", first, 1)});
}

// The store answers its first page five times, each under a fresh token, then goes on.
inline nlohmann::json Replayed(ListStyle, const std::string& bucket) {
  return nlohmann::json::array({{{"method", "GET"},
                                 {"bucket", bucket},
                                 {"query", "list-type=2"},
                                 {"count", 5},
                                 {"action", {{"replay_page", true}}}}});
}

// The real listing, url-encoded as asked.
inline nlohmann::json Honest(ListStyle, const std::string&) { return nlohmann::json::array(); }

// The real listing in a stable order that is not byte order, in both styles (as directory
// buckets list their continuation-token pages; a marker listing in it breaks the markers' order).
inline nlohmann::json Unordered(ListStyle, const std::string& bucket) {
  return nlohmann::json::array(
      {{{"method", "GET"}, {"bucket", bucket}, {"key", "^$"}, {"action", {{"list_order", "hash"}}}}});
}

// After the first page, 40 empty truncated pages each with a new token (a listing over a long
// run of delete markers), then the rest of the real listing.
inline nlohmann::json EmptyTokenPages(ListStyle, const std::string& bucket) {
  return nlohmann::json::array({{{"method", "GET"},
                                 {"bucket", bucket},
                                 {"query", "list-type=2"},
                                 {"skip", 1},
                                 {"count", 40},
                                 {"action", {{"empty_page", true}}}}});
}

// Empty truncated pages whose markers rise, for longer than any bound.
inline nlohmann::json EmptyRising(ListStyle s, const std::string& bucket) {
  nlohmann::json page = {{"IsTruncated", true}};
  if (s == ListStyle::Marker) {
    page["NextMarker"] = "m{hit06}";
  } else {
    page["KeyCount"] = 0;
    page["NextContinuationToken"] = "t{hit06}";
  }
  return nlohmann::json::array({RawPage(bucket, "", page, kov::kMaxEmptyListPagesMovingOn + 50)});
}

inline std::vector<std::string> Keys(const char* format, int from, int n) {
  std::vector<std::string> keys;
  for (int i = from; i < from + n; i++) keys.push_back(base::Sprintf(format, i));
  return keys;
}

inline std::vector<std::string> Join(std::vector<std::string> a,
                                     const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace listing_rows

// The rows. Keys all start with "r/", the prefix every loop lists.
inline std::vector<ListingRuleRow> ListingRuleRows() {
  using namespace listing_rows;
  // 1,000 ASCII keys, then 34 pages of keys that begin with a non-ASCII letter: after every
  // ASCII key in byte order, before "r/z" in their encoded text.
  const std::vector<std::string> mixed =
      Join(Keys("r/z%04d", 0, 1000), Keys("r/\xc3\xa9t\xc3\xa9 %05d", 0, 34000));
  std::vector<ListingRuleRow> rows;
  {
    ListingRuleRow r;
    r.name = "a common prefix named again at a page's start";
    r.needsDelimiter = true;
    r.rules = PrefixAgain;
    r.delivered = {"a", "b/", "c"};
    rows.push_back(r);
  }
  {
    ListingRuleRow r;
    r.name = "the last key named again at a page's start";
    r.rules = KeyAgain;
    r.delivered = {"r/a", "r/b", "r/c"};
    rows.push_back(r);
  }
  {
    ListingRuleRow r;
    r.name = "a page answered again under fresh tokens";
    r.tokensOnly = true;
    r.seed = Keys("r/%05d", 0, 1500);
    r.rules = Replayed;
    r.delivered = r.seed;
    rows.push_back(r);
  }
  {
    ListingRuleRow r;
    r.name = "an url-encoded listing of non-ASCII keys after ASCII ones";
    r.needsUrl = true;
    r.seed = mixed;
    r.rules = Honest;
    r.delivered = mixed;
    rows.push_back(r);
  }
  {
    ListingRuleRow r;
    r.name = "empty truncated pages whose markers rise";
    r.rules = EmptyRising;
    r.markerFault = kov::PageFault::Empty;
    r.tokenFault = kov::PageFault::Empty;
    rows.push_back(r);
  }
  {
    // 5,000 keys in 5 pages: continuation tokens deliver every key; key markers, which work
    // only in byte order, fail instead of dropping the keys that sort before an earlier page's.
    ListingRuleRow r;
    r.name = "keys in a stable order that is not byte order";
    r.seed = Keys("r/%05d", 0, 5000);
    r.rules = Unordered;
    r.delivered = r.seed;
    r.markerFails = "out of key order";
    r.inStoreOrder = false;
    rows.push_back(r);
  }
  {
    // A key-marker listing fails instead of leaving out what sorts between the two.
    ListingRuleRow r;
    r.name = "keys out of byte order inside one page";
    r.rules = PageOutOfOrder;
    r.delivered = {"r/a", "r/b", "r/c"};
    r.markerFails = "out of key order";
    r.inStoreOrder = false;
    rows.push_back(r);
  }
  {
    // 2,500 keys, every third under a "directory" of its own: pages of common prefixes and
    // objects, each group in byte order, the two interleaved in the key space.
    ListingRuleRow r;
    r.name = "common prefixes interleaved with keys";
    r.needsDelimiter = true;
    for (int i = 0; i < 2500; i++) {
      r.seed.push_back(base::Sprintf(i % 3 == 0 ? "r/k%04d/x" : "r/k%04d", i));
      r.delivered.push_back(base::Sprintf(i % 3 == 0 ? "r/k%04d/" : "r/k%04d", i));
    }
    r.rules = Honest;
    r.inStoreOrder = false;  // a page lists its common prefixes first
    rows.push_back(r);
  }
  {
    // By key markers the third page is out of order ("r/c" after "r/e"), and fails.
    ListingRuleRow r;
    r.name = "a common prefix named again two pages later";
    r.needsDelimiter = true;
    r.rules = PrefixLater;
    r.delivered = {"r/a", "r/b", "r/c", "r/d/", "r/e/"};
    r.markerFails = "out of key order";
    r.inStoreOrder = false;
    rows.push_back(r);
  }
  {
    ListingRuleRow r;
    r.name = "40 empty truncated pages with new tokens, then the rest";
    r.tokensOnly = true;
    r.seed = Keys("r/%05d", 0, 1500);
    r.rules = EmptyTokenPages;
    r.delivered = r.seed;
    rows.push_back(r);
  }
  return rows;
}

}  // namespace testing_util::fake_kov

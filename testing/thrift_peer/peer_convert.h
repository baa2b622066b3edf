// Conversion between our peer records (records.h) and the Apache generated ones, so that
// values decoded by either side can be compared with the generated operator==.
#pragma once

#include <set>

#include "peer_types.h"
#include "testing/thrift_peer/records.h"

namespace cobble_peer {

inline thrift_peer::Leaf ToApache(const Leaf& l) {
  thrift_peer::Leaf a;
  a.__set_Id(l.Id);
  if (l.Name) a.__set_Name(*l.Name);
  if (l.Blob) a.__set_Blob(std::string(l.Blob->begin(), l.Blob->end()));
  if (l.Score) a.__set_Score(*l.Score);
  return a;
}

inline thrift_peer::Entry ToApache(const Entry& e) {
  thrift_peer::Entry a;
  a.__set_Id(e.Id);
  a.__set_Key(e.Key);
  if (e.Size) a.__set_Size(*e.Size);
  if (e.Flag) a.__set_Flag(*e.Flag);
  if (e.Sort) a.__set_Sort(static_cast<thrift_peer::Kind::type>(*e.Sort));
  if (e.Tags) a.__set_Tags(*e.Tags);
  if (e.Counts) a.__set_Counts(std::map<std::string, int64_t>(e.Counts->begin(), e.Counts->end()));
  if (e.Detail) a.__set_Detail(ToApache(*e.Detail));
  if (e.Small) a.__set_Small(*e.Small);
  if (e.Tiny) a.__set_Tiny(*e.Tiny);
  return a;
}

inline thrift_peer::Batch ToApache(const Batch& b) {
  thrift_peer::Batch a;
  a.__set_Name(b.Name);
  if (b.Entries) {
    std::vector<thrift_peer::Entry> v;
    // A null element is written as an empty struct; Apache requires its fields, so tests
    // never build one.
    for (const auto& e : *b.Entries) v.push_back(ToApache(*e));
    a.__set_Entries(v);
  }
  if (b.ById) {
    std::map<int64_t, thrift_peer::Leaf> m;
    for (const auto& [k, v] : *b.ById) m[k] = ToApache(*v);
    a.__set_ById(m);
  }
  if (b.Ids) a.__set_Ids(std::set<int32_t>(b.Ids->begin(), b.Ids->end()));
  if (b.Nested) a.__set_Nested(std::map<int64_t, std::vector<int64_t>>(b.Nested->begin(), b.Nested->end()));
  if (b.Scores) a.__set_Scores(*b.Scores);
  if (b.Sorts) {
    std::vector<thrift_peer::Kind::type> v;
    for (Kind k : *b.Sorts) v.push_back(static_cast<thrift_peer::Kind::type>(k));
    a.__set_Sorts(v);
  }
  if (b.Bits) {
    std::vector<bool> v;
    for (rtype::Bool x : *b.Bits) v.push_back(x == rtype::Bool::True);
    a.__set_Bits(v);
  }
  return a;
}

}  // namespace cobble_peer

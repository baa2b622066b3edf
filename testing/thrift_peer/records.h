// Our records for the test IDL peer.thrift, in the member forms the system's records use,
// registered with the run-time type layer. Used by the peer tests and the benchmark.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/rtype/rtype.h"

namespace cobble_peer {

// Defines the test records in two parallel families that share this enum: Leaf, Entry and Batch
// link nested records through shared_ptr and use unordered maps, while LeafV, EntryV and BatchV
// hold them by value in ordered maps. Each struct is followed by a registration that pairs its
// members with tag strings giving field number, requiredness and wire type. Required fields are
// plain members; optional ones are std::optional or, for Entry's Detail, a pointer. A changed
// field has to be changed in the struct, its registration and the other family together.
enum class Kind : int64_t { A = 0, B = 1, C = 2 };

struct Leaf {
  int64_t Id = 0;
  std::optional<std::string> Name;
  // An engaged but empty vector is a present field of zero bytes, distinct from an absent one.
  std::optional<std::vector<uint8_t>> Blob;
  std::optional<double> Score;
  // ToApache does not copy these bytes and RandomRecords leaves them empty, so comparing converted
  // values says nothing about them.
  std::vector<uint8_t> _unknownFields;
};
// Field numbers and types appear in both the thrift and cobble tags and have to agree. Blob is
// tagged binary, which the member type alone, a vector of bytes, does not tell.
RTYPE_RECORD(Leaf,
             RTYPE_FIELD(Id, R"(thrift:"Id,1,required" cobble:"1,required,i64" json:"Id")"),
             RTYPE_FIELD(Name, R"(thrift:"Name,2,optional" cobble:"2,optional,string" json:"Name,omitempty")"),
             RTYPE_FIELD(Blob, R"(thrift:"Blob,3,optional" cobble:"3,optional,binary" json:"Blob,omitempty")"),
             RTYPE_FIELD(Score, R"(thrift:"Score,4,optional" cobble:"4,optional,double" json:"Score,omitempty")"),
             RTYPE_FIELD(_unknownFields, ""));

// Unlike Leaf and Batch, this record has no _unknownFields member.
struct Entry {
  int64_t Id = 0;
  std::string Key;
  std::optional<int32_t> Size;
  std::optional<bool> Flag;
  // The optional keeps an absent field apart from Kind::A, whose value is 0.
  std::optional<Kind> Sort;
  std::optional<std::vector<std::string>> Tags;
  // Iteration order is unspecified, so equal maps may be walked in different orders. ToApache
  // copies the pairs into a std::map, which makes the comparison independent of order.
  std::optional<std::unordered_map<std::string, int64_t>> Counts;
  // Null means absent, so no optional is needed. Copying an Entry shares the same Leaf, and a
  // change made through one copy shows in the other.
  std::shared_ptr<Leaf> Detail;
  std::optional<int16_t> Small;
  std::optional<int8_t> Tiny;
};
RTYPE_RECORD(Entry,
             RTYPE_FIELD(Id, R"(thrift:"Id,1,required" cobble:"1,required,i64")"),
             RTYPE_FIELD(Key, R"(thrift:"Key,2,required" cobble:"2,required,string")"),
             RTYPE_FIELD(Size, R"(thrift:"Size,3,optional" cobble:"3,optional,i32")"),
             RTYPE_FIELD(Flag, R"(thrift:"Flag,4,optional" cobble:"4,optional,bool")"),
             RTYPE_FIELD(Sort, R"(thrift:"Sort,5,optional" cobble:"5,optional,Kind")"),
             RTYPE_FIELD(Tags, R"(thrift:"Tags,6,optional" cobble:"6,optional,list<string>")"),
             RTYPE_FIELD(Counts, R"(thrift:"Counts,7,optional" cobble:"7,optional,map<string:i64>")"),
             RTYPE_FIELD(Detail, R"(thrift:"Detail,8,optional" cobble:"8,optional,Leaf")"),
             RTYPE_FIELD(Small, R"(thrift:"Small,9,optional" cobble:"9,optional,i16")"),
             RTYPE_FIELD(Tiny, R"(thrift:"Tiny,10,optional" cobble:"10,optional,i8")"));

struct Batch {
  std::string Name;
  std::optional<std::vector<std::shared_ptr<Entry>>> Entries;
  // Values must not be null, because ToApache dereferences each one without a check.
  std::optional<std::unordered_map<int64_t, std::shared_ptr<Leaf>>> ById;
  // A vector holds what the tag declares as set<i32>, so the type itself does not prevent
  // duplicates and whoever fills it must. ToApache builds a std::set, where 5, 5, 7 would shrink
  // to 5, 7 and no longer match the vector's length.
  std::optional<std::vector<int32_t>> Ids;
  std::optional<std::unordered_map<int64_t, std::vector<int64_t>>> Nested;
  std::optional<std::vector<double>> Scores;
  std::optional<std::vector<Kind>> Sorts;
  // With rtype::Bool as element type this is not the packed std::vector<bool>, so every element is
  // an object of its own. ToApache turns True into true and anything else into false.
  std::optional<std::vector<rtype::Bool>> Bits;
  std::vector<uint8_t> _unknownFields;
};
RTYPE_RECORD(Batch,
             RTYPE_FIELD(Name, R"(thrift:"Name,1,required" cobble:"1,required,string")"),
             RTYPE_FIELD(Entries, R"(thrift:"Entries,2,optional" cobble:"2,optional,list<Entry>")"),
             RTYPE_FIELD(ById, R"(thrift:"ById,3,optional" cobble:"3,optional,map<i64:Leaf>")"),
             RTYPE_FIELD(Ids, R"(thrift:"Ids,4,optional" cobble:"4,optional,set<i32>")"),
             RTYPE_FIELD(Nested, R"(thrift:"Nested,5,optional" cobble:"5,optional,map<i64:list<i64>>")"),
             RTYPE_FIELD(Scores, R"(thrift:"Scores,6,optional" cobble:"6,optional,list<double>")"),
             RTYPE_FIELD(Sorts, R"(thrift:"Sorts,7,optional" cobble:"7,optional,list<Kind>")"),
             RTYPE_FIELD(Bits, R"(thrift:"Bits,8,optional" cobble:"8,optional,list<bool>")"),
             RTYPE_FIELD(_unknownFields, ""));

// The same IDL with nested records held by value and ordered maps: the layout the Apache
// generated code uses, so that the benchmark can also compare like with like.
struct LeafV {
  int64_t Id = 0;
  std::optional<std::string> Name;
  std::optional<std::vector<uint8_t>> Blob;
  std::optional<double> Score;
};
// This family carries only cobble tags; their numbers, requiredness and scalar types repeat those
// of Leaf.
RTYPE_RECORD(LeafV,
             RTYPE_FIELD(Id, R"(cobble:"1,required,i64")"),
             RTYPE_FIELD(Name, R"(cobble:"2,optional,string")"),
             RTYPE_FIELD(Blob, R"(cobble:"3,optional,binary")"),
             RTYPE_FIELD(Score, R"(cobble:"4,optional,double")"));

struct EntryV {
  int64_t Id = 0;
  std::string Key;
  std::optional<int32_t> Size;
  std::optional<bool> Flag;
  std::optional<Kind> Sort;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::map<std::string, int64_t>> Counts;
  // Held by value, so LeafV must be defined earlier, and copying an EntryV copies the leaf too.
  std::optional<LeafV> Detail;
  std::optional<int16_t> Small;
  std::optional<int8_t> Tiny;
};
RTYPE_RECORD(EntryV,
             RTYPE_FIELD(Id, R"(cobble:"1,required,i64")"),
             RTYPE_FIELD(Key, R"(cobble:"2,required,string")"),
             RTYPE_FIELD(Size, R"(cobble:"3,optional,i32")"),
             RTYPE_FIELD(Flag, R"(cobble:"4,optional,bool")"),
             RTYPE_FIELD(Sort, R"(cobble:"5,optional,Kind")"),
             RTYPE_FIELD(Tags, R"(cobble:"6,optional,list<string>")"),
             RTYPE_FIELD(Counts, R"(cobble:"7,optional,map<string:i64>")"),
             RTYPE_FIELD(Detail, R"(cobble:"8,optional,LeafV")"),
             RTYPE_FIELD(Small, R"(cobble:"9,optional,i16")"),
             RTYPE_FIELD(Tiny, R"(cobble:"10,optional,i8")"));

struct BatchV {
  std::string Name;
  // The elements lie directly in the vector, so a null entry cannot occur here, and growing the
  // vector may move them and invalidate pointers to them.
  std::optional<std::vector<EntryV>> Entries;
  // Walked in ascending key order, unlike the unordered map in Batch.
  std::optional<std::map<int64_t, LeafV>> ById;
  std::optional<std::vector<int32_t>> Ids;
  std::optional<std::map<int64_t, std::vector<int64_t>>> Nested;
  std::optional<std::vector<double>> Scores;
  std::optional<std::vector<Kind>> Sorts;
  std::optional<std::vector<rtype::Bool>> Bits;
};
// Nested types are named EntryV and LeafV here, while the field numbers match Batch. Ids again
// depends on its tag to be a set.
RTYPE_RECORD(BatchV,
             RTYPE_FIELD(Name, R"(cobble:"1,required,string")"),
             RTYPE_FIELD(Entries, R"(cobble:"2,optional,list<EntryV>")"),
             RTYPE_FIELD(ById, R"(cobble:"3,optional,map<i64:LeafV>")"),
             RTYPE_FIELD(Ids, R"(cobble:"4,optional,set<i32>")"),
             RTYPE_FIELD(Nested, R"(cobble:"5,optional,map<i64:list<i64>>")"),
             RTYPE_FIELD(Scores, R"(cobble:"6,optional,list<double>")"),
             RTYPE_FIELD(Sorts, R"(cobble:"7,optional,list<Kind>")"),
             RTYPE_FIELD(Bits, R"(cobble:"8,optional,list<bool>")"));

}  // namespace cobble_peer

// Records used by the codec tests.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/rtype/rtype.h"

namespace codec_pkg {

// Backed by int64_t, so a field or list element of this type takes eight bytes in memory.
enum class ActionType : int64_t { List = 0, Transfer = 1, Prepare = 2 };

struct Simple {
  int64_t A = 0;
  std::string B;
};
RTYPE_RECORD(Simple, RTYPE_FIELD(A, R"(cobble:"1,required,i64")"), RTYPE_FIELD(B, R"(cobble:"2,default,string")"));

// Both tags of a field give the same id and requiredness, one in the thrift layout and one in the
// cobble layout. The _unknownFields member has an empty tag and so no id of its own.
struct PingReq {
  std::string AgentId;
  std::optional<int64_t> Version;
  std::vector<uint8_t> _unknownFields;
};
RTYPE_RECORD(PingReq,
             RTYPE_FIELD(AgentId, R"(thrift:"AgentId,1,required" cobble:"1,required,string")"),
             RTYPE_FIELD(Version, R"(thrift:"Version,2,optional" cobble:"2,optional,i64")"),
             RTYPE_FIELD(_unknownFields, ""));

// Members declared out of id order.
struct Ordered {
  std::string Second;
  int64_t First = 0;
  bool Third = false;
};
// The tags hold only an id, without requiredness or type. The ids run 2, 1, 3 in declaration
// order, so code that took position for id would mix up First and Second.
RTYPE_RECORD(Ordered, RTYPE_FIELD(Second, R"(cobble:"2")"), RTYPE_FIELD(First, R"(cobble:"1")"),
             RTYPE_FIELD(Third, R"(cobble:"3")"));

// Puts many member shapes in one record under ids 3 to 17: plain and optional, scalar, binary,
// list, set and map. A plain container can only be empty, while its optional twin, such as OptBin
// beside Bin, can also be absent.
struct Wide {
  std::optional<std::vector<std::string>> List;
  std::shared_ptr<Simple> Nested;
  ActionType Action = ActionType::List;
  std::vector<rtype::Bool> Bools;
  std::vector<double> Doubles;
  std::vector<ActionType> Enums;
  // Iteration order of an unordered_map is unspecified, so tests should not expect fixed bytes
  // once it has more than one entry; OptMap, a std::map, is walked in key order.
  std::optional<std::unordered_map<int64_t, std::shared_ptr<Simple>>> Map;
  // A vector like List: only set<string> in the tag makes it a set, and the C++ type itself keeps
  // order and duplicates.
  std::vector<std::string> Set;
  std::vector<uint8_t> Bin;
  std::optional<std::vector<uint8_t>> OptBin;
  std::optional<std::map<std::string, int64_t>> OptMap;
  std::optional<std::vector<int64_t>> OptI64s;
  std::optional<std::string> OptStr;
  std::vector<int16_t> I16s;
  std::map<int32_t, int8_t> Small;
  std::vector<uint8_t> _unknownFields;
};
RTYPE_RECORD(Wide,
             RTYPE_FIELD(List, R"(cobble:"3,optional,list<string>")"),
             RTYPE_FIELD(Nested, R"(cobble:"4,default,Simple")"),
             RTYPE_FIELD(Action, R"(cobble:"5,default,ActionType")"),
             RTYPE_FIELD(Bools, R"(cobble:"6,default,list<bool>")"),
             RTYPE_FIELD(Doubles, R"(cobble:"7,default,list<double>")"),
             RTYPE_FIELD(Enums, R"(cobble:"8,default,list<ActionType>")"),
             RTYPE_FIELD(Map, R"(cobble:"9,optional,map<i64:Simple>")"),
             RTYPE_FIELD(Set, R"(cobble:"10,default,set<string>")"),
             RTYPE_FIELD(Bin, R"(cobble:"11,default,binary")"),
             RTYPE_FIELD(OptBin, R"(cobble:"12,optional,binary")"),
             RTYPE_FIELD(OptMap, R"(cobble:"13,optional,map<string:i64>")"),
             RTYPE_FIELD(OptI64s, R"(cobble:"14,optional,list<i64>")"),
             RTYPE_FIELD(OptStr, R"(cobble:"15,optional,string")"),
             RTYPE_FIELD(I16s, R"(cobble:"16,default,list<i16>")"),
             RTYPE_FIELD(Small, R"(cobble:"17,default,map<i32:i8>")"),
             RTYPE_FIELD(_unknownFields, ""));

struct Defaults {
  int32_t I = 0;
  double D = 0;
  std::string S;
  void InitDefault() {
    I = 5;
    D = 0.0;
    S = "dflt";
  }
};
RTYPE_RECORD(Defaults, RTYPE_FIELD(I, R"(cobble:"1,optional,i32")"), RTYPE_FIELD(D, R"(cobble:"2,optional,double")"),
             RTYPE_FIELD(S, R"(cobble:"3,optional,string")"));

// Refers to itself through pointers, as a record cannot contain itself by value. Next builds
// chains and Kids builds trees. Destroying a chain recurses once per link, so very long ones use
// much stack.
struct Deep {
  std::shared_ptr<Deep> Next;
  int64_t Level = 0;
  std::optional<std::vector<std::shared_ptr<Deep>>> Kids;
};
RTYPE_RECORD(Deep, RTYPE_FIELD(Next, R"(cobble:"1,optional,Deep")"), RTYPE_FIELD(Level, R"(cobble:"2,default,i64")"),
             RTYPE_FIELD(Kids, R"(cobble:"3,optional,list<Deep>")"));

// Counters with a required enum and a required string.
struct Sizes {
  int64_t Req64 = 0;
  std::optional<int64_t> Opt64;
  ActionType ReqEnum = ActionType::List;
  std::string ReqStr;
  // Tagged like Opt64 but stored as a plain integer, so the member can hold 0 but cannot itself
  // say that the field was absent.
  int64_t Opt64Plain = 0;
};
RTYPE_RECORD(Sizes, RTYPE_FIELD(Req64, R"(cobble:"1,required,i64")"), RTYPE_FIELD(Opt64, R"(cobble:"2,optional,i64")"),
             RTYPE_FIELD(ReqEnum, R"(cobble:"3,required,ActionType")"),
             RTYPE_FIELD(ReqStr, R"(cobble:"4,required,string")"),
             RTYPE_FIELD(Opt64Plain, R"(cobble:"5,optional,i64")"));

// An ordinary member with an empty tag, so the record has a field but no id for it.
struct Untagged {
  int64_t A = 0;
};
RTYPE_RECORD(Untagged, RTYPE_FIELD(A, ""));

// 65535 is the highest unsigned 16-bit id; the same two bytes read as int16_t give -1. The gap
// after id 1 also shows up any code that expects ids to lie close together.
struct FarIds {
  int64_t A = 0;
  int64_t B = 0;
};
RTYPE_RECORD(FarIds, RTYPE_FIELD(A, R"(cobble:"1")"), RTYPE_FIELD(B, R"(cobble:"65535")"));

// All three members have the same C++ type, but S1 is tagged as a set. Type information looked up
// by C++ type alone would confuse it with L1 and L2, which may share theirs.
struct SharedTypes {
  std::vector<std::string> L1;
  std::vector<std::string> L2;
  std::vector<std::string> S1;
};
RTYPE_RECORD(SharedTypes, RTYPE_FIELD(L1, R"(cobble:"1,default,list<string>")"),
             RTYPE_FIELD(L2, R"(cobble:"2,default,list<string>")"),
             RTYPE_FIELD(S1, R"(cobble:"3,default,set<string>")"));

// Thrift has no unsigned 32-bit integer, and the tag names no other type for the member.
struct BadInner {
  uint32_t U = 0;
};
RTYPE_RECORD(BadInner, RTYPE_FIELD(U, R"(cobble:"1")"));
// Holds BadInner behind a pointer, so the unsupported member sits one level below the record that
// a caller passes in.
struct BadOuter {
  std::shared_ptr<BadInner> Inner;
};
RTYPE_RECORD(BadOuter, RTYPE_FIELD(Inner, R"(cobble:"1,optional")"));

// A map type whose size operation lies, to provoke "map size changed during encoding".
struct LyingMap : std::map<int64_t, int64_t> {};
// Deriving makes a type distinct from std::map<int64_t, int64_t>, so what is tied to this one does
// not touch plain maps such as those of other records.
RTYPE_NAMED(LyingMap, std::map<int64_t, int64_t>);

struct ExecutingStatus {
  LyingMap Bandwidth;
};
RTYPE_RECORD(ExecutingStatus, RTYPE_FIELD(Bandwidth, R"(cobble:"3,default,map<i64:i64>")"));
// Places the map two levels down, inside records held by a list, so an error met there has to
// travel up through both.
struct CheckoutTaskReq {
  std::vector<std::shared_ptr<ExecutingStatus>> Statuses;
};
RTYPE_RECORD(CheckoutTaskReq, RTYPE_FIELD(Statuses, R"(cobble:"3,default,list<ExecutingStatus>")"));

// A record held by value inside another and in a list.
struct Holder {
  // Held by value, so it can be zero but never null, unlike the pointer in Wide::Nested.
  Simple Value;
  std::vector<Simple> Values;
  // std::map orders shared_ptr keys by address, not by content. Two equal Simple records can both
  // be keys, and their order may change from run to run.
  std::map<std::shared_ptr<Simple>, int64_t> ByRef;
};
RTYPE_RECORD(Holder, RTYPE_FIELD(Value, R"(cobble:"1,default,Simple")"),
             RTYPE_FIELD(Values, R"(cobble:"2,default,list<Simple>")"),
             RTYPE_FIELD(ByRef, R"(cobble:"3,default,map<Simple:i64>")"));

struct NullScalar {
  std::optional<int64_t> P;
};
RTYPE_RECORD(NullScalar, RTYPE_FIELD(P, R"(cobble:"1,optional,i64")"));

// A record of optional counters whose empty form is one byte, held in a map and a list.
struct Counters {
  // Where an optional<int64_t> takes 16 bytes, the eight make 128 bytes of memory for a single
  // byte of input, which matters to code that sizes storage from input length.
  std::optional<int64_t> A, B, C, D, E, F, G, H;
};
RTYPE_RECORD(Counters, RTYPE_FIELD(A, R"(cobble:"1,optional,i64")"),
             RTYPE_FIELD(B, R"(cobble:"2,optional,i64")"), RTYPE_FIELD(C, R"(cobble:"3,optional,i64")"),
             RTYPE_FIELD(D, R"(cobble:"4,optional,i64")"), RTYPE_FIELD(E, R"(cobble:"5,optional,i64")"),
             RTYPE_FIELD(F, R"(cobble:"6,optional,i64")"), RTYPE_FIELD(G, R"(cobble:"7,optional,i64")"),
             RTYPE_FIELD(H, R"(cobble:"8,optional,i64")"));
struct CounterMaps {
  std::optional<std::map<int64_t, std::shared_ptr<Counters>>> ByID;
  std::optional<std::vector<std::shared_ptr<Counters>>> All;
};
RTYPE_RECORD(CounterMaps, RTYPE_FIELD(ByID, R"(cobble:"1,optional,map<i64:Counters>")"),
             RTYPE_FIELD(All, R"(cobble:"2,optional,list<Counters>")"));

}  // namespace codec_pkg

// Documents of one shape each for bench_brisa_unmarshal: 20,000 records whose decoding takes a
// path of its own (a skipped member that needs a closer look, a map of texts, ...), decoded by
// the generated routine and by the non-generating decoder, so that each shape's ratio can be
// set beside the clean document's.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/consts/options.h"
#include "lib/brisa/internal/decoder/optdec/decoder.h"
#include "lib/brisa/internal/rt/number.h"
#include "lib/rtype/record.h"
#include "lib/rtype/type_of.h"

namespace bench_shapes {

constexpr int kRecords = 20000;

// It has no field for the member "x" that some documents add, so the decoder has to skip that
// value.
struct Plain {
  int64_t Id = 0;
  std::string Name;
};
RTYPE_RECORD(Plain, RTYPE_FIELD(Id, R"(json:"id")"), RTYPE_FIELD(Name, R"(json:"name")"));

struct WithTexts {
  int64_t Id = 0;
  std::string Name;
  std::map<std::string, std::string> Tags;
};
RTYPE_RECORD(WithTexts, RTYPE_FIELD(Id, R"(json:"id")"), RTYPE_FIELD(Name, R"(json:"name")"),
             RTYPE_FIELD(Tags, R"(json:"tags")"));

// The keys are number texts, not integers, so "2.5" is as good a key as "17".
struct WithNumberKeys {
  int64_t Id = 0;
  std::string Name;
  std::map<brisa::internal::rt::JsonNumber, int64_t> Counts;
};
RTYPE_RECORD(WithNumberKeys, RTYPE_FIELD(Id, R"(json:"id")"),
             RTYPE_FIELD(Name, R"(json:"name")"), RTYPE_FIELD(Counts, R"(json:"counts")"));

struct WithBytes {
  int64_t Id = 0;
  std::string Name;
  std::vector<uint8_t> Data;
};
RTYPE_RECORD(WithBytes, RTYPE_FIELD(Id, R"(json:"id")"), RTYPE_FIELD(Name, R"(json:"name")"),
             RTYPE_FIELD(Data, R"(json:"data")"));

struct Meta {
  std::string Owner;
  int64_t Size = 0;
};
RTYPE_RECORD(Meta, RTYPE_FIELD(Owner, R"(json:"owner")"), RTYPE_FIELD(Size, R"(json:"size")"));

// The documents write owner and size beside id and name, not in an object of their own, so the
// decoder has to reach them through the embedded pointer.
struct WithEmbedded {
  int64_t Id = 0;
  std::string Name;
  std::shared_ptr<Meta> M;
};
RTYPE_RECORD(WithEmbedded, RTYPE_FIELD(Id, R"(json:"id")"), RTYPE_FIELD(Name, R"(json:"name")"),
             RTYPE_EMBED(M, ""));

// A text type with its own JSON unmarshaler, given quoted values by the "string" option.
struct Label : std::string {
  // Keeps a copy of the text as it is handed over, without parsing it; returning nullptr reports
  // success.
  base::Error UnmarshalJSON(std::string_view text) {
    assign(text);
    return nullptr;
  }
};
RTYPE_NAMED(Label, std::string);

struct WithQuotedHook {
  int64_t Id = 0;
  std::string Name;
  Label Tier;
};
RTYPE_RECORD(WithQuotedHook, RTYPE_FIELD(Id, R"(json:"id")"),
             RTYPE_FIELD(Name, R"(json:"name")"), RTYPE_FIELD(Tier, R"(json:"tier,string")"));

// A list of kRecords records {"id":i,"name":"n<i>"<extra(i)>}.
template <typename Extra>
std::string Records(Extra extra) {
  // extra(i) returns further members starting with their own comma, or nothing. For i = 7 the map
  // shape gives {"id":7,"name":"n7","tags":{"owner":"u7","tier":"gold"}}.
  std::string s = "[";
  for (int i = 0; i < kRecords; i++) {
    if (i > 0) s += ",";
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i) + "\"" + extra(i) +
         "}";
  }
  return s + "]";
}

// One shape: its name, its document, the option word and the two decodes (false on failure).
struct Shape {
  // The decodes are plain function pointers, so shapes of different record types fit in one
  // vector.
  const char* name;
  std::string doc;
  uint64_t options;
  std::shared_ptr<const brisa::API> api;  // the configuration with these options
  bool (*generated)(const brisa::API& api, const std::string& doc);
  bool (*interpreted)(const std::string& doc, uint64_t options);
};

// Only the OptionNoValidateJSON bit is carried over into the configuration. A shape that uses
// another bit needs it mapped here too, or only the interpreted decode would see it.
inline std::shared_ptr<const brisa::API> ApiOf(uint64_t options) {
  brisa::Config c;
  c.NoValidateJSONSkip = (options & brisa::internal::decoder::OptionNoValidateJSON) != 0;
  return brisa::Froze(c);
}

template <typename T>
bool Generated(const brisa::API& api, const std::string& doc) {
  // Each call decodes into a fresh list, so no storage is reused between passes. An error converts
  // to true, hence the negation, and the size check also rejects a list of the wrong length.
  std::vector<T> v;
  return !api.Unmarshal(doc, &v) && v.size() == kRecords;
}

template <typename T>
bool Interpreted(const std::string& doc, uint64_t options) {
  std::vector<T> v;
  const std::string_view text(doc);
  int64_t pos = 0;
  // Decode takes the text and the start position by pointer, so both are locals set anew on each
  // call. The size is read only after Decode has succeeded.
  return !brisa::internal::decoder::optdec::Decode(&text, &pos, options,
                                                    rtype::TypeOf<std::vector<T>>(), &v) &&
         v.size() == kRecords;
}

template <typename T>
Shape Of(const char* name, std::string doc, uint64_t options = 0) {
  // Both decodes are instantiated for the same T and given the same option word, which keeps the
  // two times of a shape comparable.
  return Shape{name, std::move(doc), options, ApiOf(options), &Generated<T>, &Interpreted<T>};
}

inline const std::vector<Shape>& Shapes() {
  using brisa::internal::decoder::OptionNoValidateJSON;
  static const std::vector<Shape> shapes = {
      Of<Plain>("unknown member 1e5", Records([](int) { return ",\"x\":1e5"; })),
      Of<Plain>("unknown member \"caf\\u00e9\"",
                Records([](int) { return ",\"x\":\"caf\\u00e9\""; })),
      Of<Plain>("unknown member under NoValidateJSONSkip",
                Records([](int) { return ",\"x\":{\"a\":[1,\"b\"]}"; }), OptionNoValidateJSON),
      Of<WithTexts>("map<string,string>", Records([](int i) {
        return ",\"tags\":{\"owner\":\"u" + std::to_string(i) + "\",\"tier\":\"gold\"}";
      })),
      Of<WithBytes>("byte list written as numbers", Records([](int i) {
        // The remainder keeps the varying number within a byte: i = 300 writes 44.
        return ",\"data\":[1,2," + std::to_string(i % 256) + ",0,255,17,42,7]";
      })),
      Of<WithNumberKeys>("map<number text,int64>", Records([](int i) {
        // Two keys per record, which never collide because i is always written as a whole number.
        return ",\"counts\":{\"" + std::to_string(i) + "\":1,\"2.5\":" + std::to_string(i) + "}";
      })),
      Of<WithEmbedded>("record with an embedded pointer", Records([](int i) {
        return ",\"owner\":\"u" + std::to_string(i) + "\",\"size\":" + std::to_string(i);
      })),
      Of<WithQuotedHook>("quoted JSON unmarshaler", Records([](int i) {
        return ",\"tier\":\"gold" + std::to_string(i % 10) + "\"";
      })),
  };
  return shapes;
}

}  // namespace bench_shapes

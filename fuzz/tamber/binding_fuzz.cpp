// libFuzzer target of request binding: the input is one request as a client sent it; it is
// read with the HTTP/1 reader (head, then its whole body) and bound into a record that uses
// every source tag, default, sequence, map, nested record and file field, then into a map by
// content type. Any input must end in a bound record or an error, never a fault or an access
// outside the input.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/rtype/record.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/app/server/binding/binder.h"
#include "lib/tamber/pkg/app/server/binding/time_type.h"
#include "lib/tamber/pkg/protocol/http1/req/body.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"

namespace fuzzbind {
struct Inner {
  int16_t X = 0;
  std::string Name;
};
RTYPE_RECORD(Inner, RTYPE_FIELD(X, R"(query:"x" form:"x")"), RTYPE_FIELD(Name, R"(json:"name,required")"));
struct Record {
  std::string Id;
  std::unique_ptr<int64_t> P;
  std::vector<uint32_t> A;
  std::array<double, 2> Arr;
  bool B = false;
  std::string C;
  std::map<std::string, int64_t> M;
  std::unique_ptr<Inner> Nested;
  std::vector<Inner> List;
  std::vector<uint8_t> Raw;
  std::vector<tamber::internal::multipart::FileHeader> Files;
  base::Time T;
  rtype::Any Untyped;
  std::string Plain;
};
RTYPE_RECORD(Record, RTYPE_FIELD(Id, R"(path:"id" query:"id,required")"), RTYPE_FIELD(P, R"(query:"p" default:"3")"),
             RTYPE_FIELD(A, R"(query:"a" form:"a")"), RTYPE_FIELD(Arr, R"(query:"arr" default:"[1,2]")"),
             RTYPE_FIELD(B, R"(header:"X-B")"), RTYPE_FIELD(C, R"(cookie:"c")"), RTYPE_FIELD(M, R"(query:"m")"),
             RTYPE_FIELD(Nested, R"(json:"nested" query:"nested")"), RTYPE_FIELD(List, R"(query:"list")"),
             RTYPE_FIELD(Raw, R"(raw_body:"")"), RTYPE_FIELD(Files, R"(form:"f")"), RTYPE_FIELD(T, R"(query:"t")"),
             RTYPE_FIELD(Untyped, R"(query:"u")"), RTYPE_FIELD(Plain, ""));
}  // namespace fuzzbind

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace binding = tamber::pkg::app::server::binding;
  namespace req = tamber::pkg::protocol::http1::req;
  tamber::internal::testutil::MemReader r(std::string(reinterpret_cast<const char*>(data), size));
  tamber::pkg::protocol::Request request;
  if (req::ReadHeader(request.Header, r) || req::ReadLimitBody(request, r, 1 << 20, false, true)) return 0;
  tamber::pkg::route::param::Params params{{"id", "path-id"}};
  fuzzbind::Record rec;
  (void)binding::DefaultBinder()->BindAndValidate(request, binding::Target::Of(&rec), &params);
  std::map<std::string, std::vector<std::string>> m;
  (void)binding::DefaultBinder()->BindQuery(request, binding::Target::Of(&m));
  return 0;
}

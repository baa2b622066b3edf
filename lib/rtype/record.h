// Registration of records and named types with the run-time type layer. Use the macros in
// the namespace of the type (they define functions found by argument-dependent lookup):
//
//   namespace manage_api {
//   struct PingReq {
//     std::string AgentId;
//     std::optional<int64_t> Version;
//     std::vector<uint8_t> _unknownFields;
//   };
//   RTYPE_RECORD(PingReq,
//                RTYPE_FIELD(AgentId, R"(thrift:"AgentId,1,required" json:"AgentId")"),
//                RTYPE_FIELD(Version, R"(thrift:"Version,2,optional")"),
//                RTYPE_FIELD(_unknownFields, ""));
//   }
//
// Members are listed in declaration order with their verbatim Go-style tag text; a member's
// exported flag follows Go's rule (upper-case first letter). RTYPE_EMBED marks an embedded
// member. The printed name is the last namespace and the type name ("manage_api.PingReq").
//
// RTYPE_NAMED(T, Base) registers a Go named type such as `type Fields []byte`: a class that
// derives from a supported type Base without adding members. Enums need no registration.
// The registrations are declarations only; descriptors are built on first use, from any thread.
#pragma once

#include <string>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/rtype/type_of.h"

namespace rtype {

// Go's %v of a record: every member in declaration order, through base::Printer.
void FormatRecord(base::Printer& p, const Type* t, const void* v);

namespace detail {

template <class MP>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Member = M;
};

template <auto MP>
size_t OffsetOf(const void* instance) {
  using C = typename MemberPointer<decltype(MP)>::Class;
  const C* obj = static_cast<const C*>(instance);
  return static_cast<size_t>(reinterpret_cast<const char*>(&(obj->*MP)) -
                             reinterpret_cast<const char*>(obj));
}

template <class M>
void FormatMember(base::Printer& p, std::string_view name, const void* member) {
  p.Field(name, *static_cast<const M*>(member));
}

template <auto MP>
FieldSpec MakeField(const char* name, const char* tag, bool embedded) {
  using M = std::remove_cv_t<typename MemberPointer<decltype(MP)>::Member>;
  return FieldSpec{name, tag, &TypeOf<M>, &OffsetOf<MP>, embedded, &FormatMember<M>};
}

}  // namespace detail
}  // namespace rtype

// Besides the field list, the macro gives the record base::Sprintf's hooks: %v / %+v print
// its members, %T its printed name.
#define RTYPE_RECORD(T, ...)                                                              \
  [[maybe_unused]] inline std::vector<::rtype::detail::FieldSpec> RtypeFields(const T*) { \
    using Self [[maybe_unused]] = T;                                                      \
    return {__VA_ARGS__};                                                                 \
  }                                                                                       \
  [[maybe_unused]] inline void GoFormat(::base::Printer& p, const T& v) {                 \
    ::rtype::FormatRecord(p, ::rtype::TypeOf<T>(), &v);                                   \
  }                                                                                       \
  [[maybe_unused]] inline std::string GoTypeName(const T*) { return ::rtype::TypeOf<T>()->str; }

#define RTYPE_FIELD(member, tag) ::rtype::detail::MakeField<&Self::member>(#member, tag, false)
#define RTYPE_EMBED(member, tag) ::rtype::detail::MakeField<&Self::member>(#member, tag, true)

#define RTYPE_NAMED(T, ...) \
  [[maybe_unused]] inline __VA_ARGS__* RtypeUnderlying(const T*) { return nullptr; }

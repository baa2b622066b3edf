// The binder contract and the default binder: fills a caller's record from a request's path
// parameters, query, form, cookies, headers and JSON or protobuf body, by the record's tags.
// One binder serves every request of an engine at once; its decoder caches guard themselves.
#pragma once

#include <concepts>
#include <memory>
#include <span>
#include <string>

#include "lib/tamber/pkg/app/server/binding/config.h"

namespace tamber::pkg::app::server::binding {

using Request = internal::decoder::Request;
using Params = internal::decoder::Params;

// What a caller asks to fill (Go's interface value holding a pointer): the pointed-to type and
// its address. Make it with Of(&record); an empty Target is absent, a null ptr a nil pointer.
struct Target {
  const rtype::Type* elem = nullptr;
  void* ptr = nullptr;
  bool isPointer = false;
  // Set when the pointed-to type is a protobuf message (it has XXX_Unmarshal).
  base::Error (*protoUnmarshal)(void* msg, std::span<const uint8_t> b) = nullptr;

  template <class T>
  static Target Of(T* p) {
    Target t{rtype::TypeOf<T>(), p, true};
    if constexpr (requires(T& m, std::span<const uint8_t> b) {
                    { m.XXX_Unmarshal(b) } -> std::same_as<base::Error>;
                  }) {
      t.protoUnmarshal = [](void* msg, std::span<const uint8_t> b) { return static_cast<T*>(msg)->XXX_Unmarshal(b); };
    }
    return t;
  }
  // A value that is not a pointer (binding it fails).
  template <class T>
  static Target ValueOf(T* p) {
    return Target{rtype::TypeOf<T>(), p, false};
  }
  // The printed name of the target's type ("*pkg.T").
  std::string TypeName() const;
};

class Binder {
 public:
  virtual ~Binder() = default;
  virtual base::Error Bind(Request& req, Target obj, const Params* params) = 0;
  virtual base::Error BindAndValidate(Request& req, Target obj, const Params* params) = 0;
  virtual base::Error BindForm(Request& req, Target obj) = 0;
  virtual base::Error BindHeader(Request& req, Target obj) = 0;
  virtual base::Error BindJSON(Request& req, Target obj) = 0;
  virtual base::Error BindPath(Request& req, Target obj, const Params* params) = 0;
  virtual base::Error BindProtobuf(Request& req, Target obj) = 0;
  virtual base::Error BindQuery(Request& req, Target obj) = 0;
  virtual std::string Name() const = 0;
};

// A binder over config (a fresh NewBindConfig when none): registers the time decoder on it and
// gives it the default validator when it has none.
std::shared_ptr<Binder> NewDefaultBinder(std::shared_ptr<BindConfig> config);

// The package's binder, made on first use.
std::shared_ptr<Binder> DefaultBinder();

}  // namespace tamber::pkg::app::server::binding

/*
 * Defines the shared error values and turns typed errors, alone or in a chain, into text or
 * JSON-ready values. A chain holds shared references, so a filtered chain points at the same Error
 * objects as the one it came from. The JSON form of a chain is built from the JSON form of its
 * errors, and its shape depends on how many there are.
 */
#include "lib/tamber/pkg/common/errors/errors.h"

#include <map>

#include "lib/rtype/type_of.h"

namespace tamber::pkg::common::errors {

const base::Error ErrNeedMore = base::New("need more data");
const base::Error ErrChunkedStream = base::New("chunked stream");
const base::Error ErrBodyTooLarge = base::New("body size exceeds the given limit");
const base::Error ErrHijacked = base::New("connection has been hijacked");
const base::Error ErrTimeout = base::New("timeout");
const base::Error ErrIdleTimeout = base::New("idle timeout");
const base::Error ErrNothingRead = base::New("nothing read");
const base::Error ErrMovesToTask = base::New("request continues on a task");
const base::Error ErrShortConnection = base::New("short connection");
const base::Error ErrNoFreeConns = base::New("no free connections available to host");
const base::Error ErrConnectionClosed = base::New("connection closed");
const base::Error ErrClosedHere = base::New("use of closed network connection");
const base::Error ErrNotSupportProtocol = base::New("not support protocol");
const base::Error ErrNoMultipartForm = base::New("request has no multipart/form-data Content-Type");
const base::Error ErrBadPoolConn =
    base::New("connection is closed by peer while being in the connection pool");

ErrorRef New(base::Error err, ErrorType type, rtype::Any meta) {
  return std::make_shared<Error>(std::move(err), type, std::move(meta));
}

ErrorRef NewPublic(std::string text) { return New(base::New(std::move(text)), ErrorTypePublic); }

ErrorRef NewPrivate(std::string text) { return New(base::New(std::move(text)), ErrorTypePrivate); }

namespace {

// The text of a map key: a string as it is, anything else in its %v form.
std::string KeyText(const rtype::Type* t, const void* key) {
  // Both checks are needed: the cast below is valid only when the key is stored as a std::string,
  // so a string kind in another form goes through Sprintf.
  if (t->kind == rtype::Kind::String && t->form == rtype::Form::StdString) {
    return *static_cast<const std::string*>(key);
  }
  return base::Sprintf("%v", rtype::Any::FromTyped(t, key));
}

}  // namespace

// The result depends on Meta: a struct is returned as it is, a map is flattened into the object,
// and anything else goes under "meta". With the message "x", a map {"a": 1} gives {"a": 1,
// "error": "x"} and a plain 5 gives {"meta": 5, "error": "x"}.
rtype::Any Error::JSON() const {
  JSONMap m;
  if (!Meta.IsNil()) {
    const rtype::Type* t = Meta.type();
    // Returns before the message is added, so a struct has to carry the error text itself if
    // clients need it.
    if (t->kind == rtype::Kind::Struct) return Meta;
    if (t->kind == rtype::Kind::Map) {
      rtype::MapIter it;
      // The map's static type is unknown here, so its entries are walked through the type's own
      // iterator functions.
      t->map->iter_init(Meta.data(), &it);
      const void* key;
      void* value;
      while (t->map->iter_next(&it, &key, &value)) {
        m[KeyText(t->key, key)] = rtype::Any::FromTyped(t->elem, value);
      }
    } else {
      m["meta"] = Meta;
    }
  }
  // An "error" key that came from the Meta map wins over the message.
  if (m.find("error") == m.end()) m["error"] = Message();
  return m;
}

std::string ErrorChain::String() const {
  std::string out;
  for (size_t i = 0; i < errs_.size(); i++) {
    // Numbers start at 1 and are padded to two digits, as in "Error #01: timeout".
    base::AppendSprintf(out, "Error #%02d: %s\n", i + 1, errs_[i]->Message());
    if (!errs_[i]->Meta.IsNil()) base::AppendSprintf(out, "     Meta: %v\n", errs_[i]->Meta);
  }
  return out;
}

std::vector<std::string> ErrorChain::Errors() const {
  std::vector<std::string> out;
  out.reserve(errs_.size());
  for (const ErrorRef& e : errs_) out.push_back(e->Message());
  return out;
}

// Keeps the order of the chain; no match gives an empty chain.
ErrorChain ErrorChain::ByType(ErrorType typ) const {
  if (errs_.empty()) return {};
  if (typ == ErrorTypeAny) return *this;
  ErrorChain out;
  for (const ErrorRef& e : errs_) {
    if (e->IsType(typ)) out.errs_.push_back(e);
  }
  return out;
}

// Null for an empty chain, so check before dereferencing.
ErrorRef ErrorChain::Last() const { return errs_.empty() ? nullptr : errs_.back(); }

// Empty gives a nil value, one error gives its bare JSON value, and two or more give a list, so
// consumers must accept each shape.
rtype::Any ErrorChain::JSON() const {
  if (errs_.empty()) return {};
  if (errs_.size() == 1) return errs_[0]->JSON();
  std::vector<rtype::Any> list;
  list.reserve(errs_.size());
  for (const ErrorRef& e : errs_) list.push_back(e->JSON());
  return list;
}

}  // namespace tamber::pkg::common::errors

// RequestContext: what every handler receives: the request and the response
// being built, the route parameters, the handler chain and its position, a
// lock-guarded key/value store, the request's errors and its hooks. One
// context serves the requests of one connection in turn and is reset in
// place between them; only the key/value store may be used from other tasks.
#pragma once

#include <any>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <atomic>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/time.h"
#include "lib/rtype/any.h"
#include "lib/tamber/pkg/app/handler.h"
#include "lib/tamber/pkg/app/server/binding/binder.h"
#include "lib/tamber/pkg/app/server/render/render.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tracer/traceinfo/traceinfo.h"
#include "lib/tamber/pkg/network/network.h"
#include "lib/tamber/pkg/protocol/cookie.h"
#include "lib/tamber/pkg/protocol/request.h"
#include "lib/tamber/pkg/protocol/response.h"
#include "lib/tamber/pkg/route/param/param.h"

namespace tamber::pkg::app {

// Declared without its header because this one uses it only as a pointer, in FileFromFS.
class FS;

// The client address of a request.
using ClientIP = std::function<std::string(RequestContext& ctx)>;
// The value of a form key.
using FormValueFunc = std::function<std::string(RequestContext& ctx, std::string_view key)>;

// The index value that marks an aborted chain.
inline constexpr int8_t abortIndex = 63;

// Closed once the request is over (at the context's next reset); nothing is sent on it.
class FinishedSignal {
 public:
  void Wait();
  bool WaitFor(base::Duration d);
  bool Closed();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

class RequestContext {
 public:
  explicit RequestContext(uint16_t maxParams = 0);
  // Copying member by member would leave the new handlers_ pointing at the ownHandlers_ of the
  // source. Copy is the way to get a second context.
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  protocol::Request Request;
  protocol::Response Response;
  common::errors::ErrorChain Errors;
  route::param::Params Params;
  // May be null. HTML then renders with a default renderer that fails, so the call ends in a
  // thrown failure instead of an empty page.
  std::shared_ptr<server::render::HTMLRender> HTMLRender;

  // ---- lifecycle and hooks ----
  void ResetWithoutConn();
  // A key stored before the reset is no longer found after it, while a context made earlier by
  // Copy still has its own value.
  void Reset();
  void SetConn(std::shared_ptr<network::Conn> c) { conn_ = std::move(c); }
  const std::shared_ptr<network::Conn>& GetConn() const { return conn_; }
  // Null while no connection is set. The pointer does not own the connection, so it must not be
  // kept beyond the next SetConn.
  network::Reader* GetReader() const { return conn_.get(); }
  network::Writer* GetWriter() const { return conn_.get(); }
  void Exile() { exiled_ = true; }
  bool IsExiled() const { return exiled_; }
  void SetEnableTrace(bool b) { enableTrace_ = b; }
  bool IsEnableTrace() const { return enableTrace_; }
  void SetTraceInfo(std::unique_ptr<common::tracer::traceinfo::TraceInfo> t) {
    traceInfo_ = std::move(t);
  }
  // The context keeps ownership: the pointer is null when nothing was set and dangles once
  // SetTraceInfo replaces the object.
  common::tracer::traceinfo::TraceInfo* GetTraceInfo() const { return traceInfo_.get(); }
  // An empty function brings back the default lookup, because ClientIP tests the member on each
  // call.
  void SetClientIPFunc(ClientIP f) { clientIPFunc_ = std::move(f); }
  // When set, this replaces the whole lookup in FormValue. The default order of query, post
  // arguments and multipart form is then not tried at all.
  void SetFormValueFunc(FormValueFunc f) { formValueFunc_ = std::move(f); }
  // The engine's binder and validator (none: the binding package's defaults).
  void SetBinder(std::shared_ptr<server::binding::Binder> b) { binder_ = std::move(b); }
  void SetValidator(std::shared_ptr<server::binding::StructValidator> v) { validator_ = std::move(v); }
  void SetHijackHandler(HijackHandler h) { hijackHandler_ = std::move(h); }
  const HijackHandler& GetHijackHandler() const { return hijackHandler_; }
  // Has the same effect as SetHijackHandler. The last handler set wins, and an empty one makes
  // Hijacked false again.
  void Hijack(HijackHandler h) { hijackHandler_ = std::move(h); }
  bool Hijacked() const { return static_cast<bool>(hijackHandler_); }
  // The signal is still open when returned, and ResetWithoutConn closes it. Shared ownership lets
  // a waiting task hold the signal after the context has moved on to another request.
  std::shared_ptr<FinishedSignal> Finished();

  // ---- handler chain ----
  void SetHandlers(HandlersChain hc) {
    // The chain is moved into the context and handlers_ is pointed back at it, which also ends the
    // use of a chain given by SetHandlersRef.
    ownHandlers_ = std::move(hc);
    handlers_ = &ownHandlers_;
  }
  // Runs a chain that outlives the request (a route's, kept by the engine) without copying it.
  void SetHandlersRef(const HandlersChain* hc) { handlers_ = hc; }
  // Dereferences without a check, as Handler and HandlerName do. A null given to SetHandlersRef
  // would break all three, so an empty chain has to be passed as an empty object.
  const HandlersChain& Handlers() const { return *handlers_; }
  // Copies the characters, so the view may end right after the call.
  void SetFullPath(std::string_view p) { fullPath_.assign(p); }
  const std::string& FullPath() const { return fullPath_; }
  // A handler that calls Next runs the rest of the chain inside its own call, so its code after
  // Next runs once the later handlers have returned. Handlers share the one index_, which is why
  // Abort in an inner handler also holds for the outer ones.
  void Next(const base::Context& c);
  int8_t GetIndex() const { return index_; }
  void SetIndex(int8_t i) { index_ = i; }
  // Only moves the position. The calling handler still runs to its own end, and handlers further
  // out finish their code after Next; what stops is the start of later handlers.
  void Abort() { index_ = abortIndex; }
  // Uses >= so that an index moved past 63 still counts as aborted. A chain that really got to
  // position 63 would look aborted too, which leaves 0 to 62 for handlers.
  bool IsAborted() const { return index_ >= abortIndex; }
  void AbortWithStatus(int code);
  void AbortWithMsg(std::string_view msg, int statusCode);
  common::errors::ErrorRef AbortWithError(int code, const base::Error& err);
  HandlerFunc Handler() const { return Last(*handlers_); }
  std::string HandlerName() const { return Last(*handlers_).FunctionName(); }

  // ---- values ----
  // The typed getters return a value stored with exactly their type (GetInt: long long,
  // GetInt64: int64_t, GetUint: unsigned long long, GetUint64: uint64_t), else zero.
  void Set(const std::string& key, std::any value);
  // The second value tells a missing key from one stored with an empty std::any.
  std::pair<std::any, bool> Get(const std::string& key);
  // Throws base::Panic for a missing key, with the key in its message, for example: Key "user"
  // does not exist.
  std::any MustGet(const std::string& key);
  void ForEachKey(const std::function<void(const std::string&, const std::any&)>& fn);
  // Finds a value by a std::string key. A key of another type, such as the int 42, gives an empty
  // std::any and no error.
  std::any Value(const std::any& key);
  // A missing key, an empty value and a value of another type all come back as T{}. With int32_t 7
  // stored, GetInt32 gives 7 and GetInt gives 0. Callers that must tell zero from missing need
  // Get.
  template <class T>
  T getTyped(const std::string& key) {
    auto [v, ok] = Get(key);
    // The type is compared before the cast, so any_cast cannot throw std::bad_any_cast here.
    if (ok && v.has_value() && v.type() == typeid(T)) return std::any_cast<T>(v);
    return T{};
  }
  // The value has to be stored as std::string. Set("s", "v") with a bare literal stores a const
  // char*, and this getter then returns an empty string.
  std::string GetString(const std::string& k) { return getTyped<std::string>(k); }
  bool GetBool(const std::string& k) { return getTyped<bool>(k); }
  // long long and int64_t are distinct types on platforms where int64_t is long. There a stored
  // int64_t{8} reads as 0 here and as 8 through GetInt64.
  int64_t GetInt(const std::string& k) { return getTyped<long long>(k); }
  int32_t GetInt32(const std::string& k) { return getTyped<int32_t>(k); }
  int64_t GetInt64(const std::string& k) { return getTyped<int64_t>(k); }
  uint64_t GetUint(const std::string& k) { return getTyped<unsigned long long>(k); }
  uint32_t GetUint32(const std::string& k) { return getTyped<uint32_t>(k); }
  uint64_t GetUint64(const std::string& k) { return getTyped<uint64_t>(k); }
  float GetFloat32(const std::string& k) { return getTyped<float>(k); }
  double GetFloat64(const std::string& k) { return getTyped<double>(k); }
  base::Time GetTime(const std::string& k) { return getTyped<base::Time>(k); }
  base::Duration GetDuration(const std::string& k) { return getTyped<base::Duration>(k); }
  // Returns a copy, like the map getters below. Changes to it do not reach the store until it is
  // passed to Set again.
  std::vector<std::string> GetStringSlice(const std::string& k) {
    return getTyped<std::vector<std::string>>(k);
  }
  std::map<std::string, std::any> GetStringMap(const std::string& k) {
    return getTyped<std::map<std::string, std::any>>(k);
  }
  std::map<std::string, std::string> GetStringMapString(const std::string& k) {
    return getTyped<std::map<std::string, std::string>>(k);
  }
  std::map<std::string, std::vector<std::string>> GetStringMapStringSlice(const std::string& k) {
    return getTyped<std::map<std::string, std::vector<std::string>>>(k);
  }

  // ---- errors and copies ----
  common::errors::ErrorRef Error(const base::Error& err);
  // The copy reports IsAborted from the start and keeps its stored values when the source is
  // reset, so it can be handed to a task that outlives the request.
  std::unique_ptr<RequestContext> Copy();
  std::unique_ptr<protocol::Request> GetRequest();
  std::unique_ptr<protocol::Response> GetResponse();

  // ---- request access ----
  protocol::Args& QueryArgs() { return Request.URI()->QueryArgs(); }
  protocol::Args& PostArgs() { return *Request.PostArgs(); }
  std::pair<std::string, bool> GetQuery(std::string_view key);
  // Drops the found flag: a missing key and a key with an empty value both give an empty string.
  // GetQuery keeps them apart.
  std::string Query(std::string_view key) { return GetQuery(key).first; }
  std::string DefaultQuery(std::string_view key, std::string_view defaultValue);
  std::pair<std::string, bool> GetPostForm(std::string_view key);
  std::string PostForm(std::string_view key) { return GetPostForm(key).first; }
  std::string DefaultPostForm(std::string_view key, std::string_view defaultValue);
  std::pair<std::vector<std::string>, bool> GetPostFormArray(std::string_view key);
  std::vector<std::string> PostFormArray(std::string_view key) {
    return GetPostFormArray(key).first;
  }
  std::string FormValue(std::string_view key);
  std::string_view Param(std::string_view key) const { return Params.ByName(key); }
  void VisitAllQueryArgs(const protocol::ArgsVisitor& f) { QueryArgs().VisitAll(f); }
  void VisitAllPostArgs(const protocol::ArgsVisitor& f) { PostArgs().VisitAll(f); }
  // Returns a view and not a string of the caller's own. Copy it before changing the request or
  // keeping it beyond the handler, since the context is reset in place for the next request.
  std::string_view GetHeader(std::string_view key) { return Request.Header.Peek(key); }
  std::string_view Cookie(std::string_view key) { return Request.Header.Cookie(key); }
  std::string_view ContentType() { return Request.Header.ContentType(); }
  std::string_view UserAgent() { return Request.Header.UserAgent(); }
  std::string_view Method() const { return Request.Header.Method(); }
  bool IsGet() const { return Request.Header.IsGet(); }
  bool IsHead() const { return Request.Header.IsHead(); }
  bool IsPost() const { return Request.Header.IsPost(); }
  protocol::URI* URI() { return Request.URI(); }
  std::string_view Path() { return Request.URI()->Path(); }
  std::string_view Host() { return Request.URI()->Host(); }
  // Reports a failure to get the body, which GetRawData has no way to return.
  base::Result<std::string_view> Body() { return Request.BodyE(); }
  std::string_view GetRawData() { return Request.Body(); }
  // The result is not simply the request's stream: where the request has none, an empty-body
  // reader is returned, so callers need no null test for that case.
  std::shared_ptr<base::Reader> RequestBodyStream();
  base::Result<protocol::Form*> MultipartForm() { return Request.MultipartForm(); }
  base::Result<const protocol::FileHeader*> FormFile(std::string_view name) {
    return Request.FormFile(name);
  }
  base::Error SaveUploadedFile(const protocol::FileHeader& file, const std::string& dst);
  std::shared_ptr<const network::Addr> RemoteAddr();
  std::string ClientIP();
  bool IfModifiedSince(const base::Time& lastModified);

  // ---- binding ----
  // Each fills obj (a pointer to the value to fill) through the binder and returns its error.
  base::Error Bind(server::binding::Target obj);
  base::Error BindAndValidate(server::binding::Target obj);
  base::Error BindQuery(server::binding::Target obj);
  base::Error BindHeader(server::binding::Target obj);
  base::Error BindPath(server::binding::Target obj);
  // Fails with "missing form body" on an empty body, without calling the binder.
  base::Error BindForm(server::binding::Target obj);
  base::Error BindJSON(server::binding::Target obj);
  base::Error BindProtobuf(server::binding::Target obj);
  // GET binds the query; otherwise JSON, protobuf or form by the Content-Type.
  base::Error BindByContentType(server::binding::Target obj);
  base::Error Validate(server::binding::ValueRef obj);
  // The pointer overloads take the target type from T and pass a Target to the overloads above.
  // The pointer's static type therefore decides which fields are seen, and a pointer to a base
  // class binds as that base.
  template <class T>
  base::Error Bind(T* obj) { return Bind(server::binding::Target::Of(obj)); }
  template <class T>
  base::Error BindAndValidate(T* obj) { return BindAndValidate(server::binding::Target::Of(obj)); }
  template <class T>
  base::Error BindQuery(T* obj) { return BindQuery(server::binding::Target::Of(obj)); }
  template <class T>
  base::Error BindHeader(T* obj) { return BindHeader(server::binding::Target::Of(obj)); }
  template <class T>
  base::Error BindPath(T* obj) { return BindPath(server::binding::Target::Of(obj)); }
  template <class T>
  base::Error BindForm(T* obj) { return BindForm(server::binding::Target::Of(obj)); }
  template <class T>
  base::Error BindJSON(T* obj) { return BindJSON(server::binding::Target::Of(obj)); }
  template <class T>
  base::Error BindProtobuf(T* obj) { return BindProtobuf(server::binding::Target::Of(obj)); }
  template <class T>
  base::Error BindByContentType(T* obj) { return BindByContentType(server::binding::Target::Of(obj)); }
  // Hands over the type of T with the bare pointer, so obj must point to a live T for the length
  // of the call.
  template <class T>
  base::Error Validate(T* obj) { return Validate(server::binding::ValueRef{rtype::TypeOf<T>(), obj}); }

  // ---- responses ----
  void SetStatusCode(int statusCode);
  void Status(int code) { SetStatusCode(code); }
  void Header(std::string_view key, std::string_view value);
  void SetContentType(std::string_view contentType) {
    Response.Header.SetContentType(contentType);
  }
  void SetContentTypeBytes(std::string_view contentType) { SetContentType(contentType); }
  void SetConnectionClose() { Response.SetConnectionClose(); }
  void SetCookie(std::string_view name, std::string_view value, int maxAge, std::string_view path,
                 std::string_view domain, protocol::CookieSameSite sameSite, bool secure,
                 bool httpOnly);
  void SetPartitionedCookie(std::string_view name, std::string_view value, int maxAge,
                            std::string_view path, std::string_view domain,
                            protocol::CookieSameSite sameSite, bool secure, bool httpOnly);
  std::pair<size_t, base::Error> Write(std::string_view p);
  std::pair<size_t, base::Error> WriteString(std::string_view s) { return Write(s); }
  void SetBodyString(std::string_view body) { Response.SetBodyString(body); }
  void SetBodyStream(std::shared_ptr<base::Reader> bodyStream, int bodySize);
  base::Error Flush();
  // Sets the status and renders r; a render error raises a fatal error.
  void Render(int code, server::render::Render& r);
  void JSON(int code, rtype::Any obj);
  // A string renders as by JSON(code, rtype::Any(s)), without the box when the default
  // marshaller is in use.
  template <class S>
    requires std::same_as<std::remove_cvref_t<S>, std::string>
  void JSON(int code, S&& s) {
    // Passed by value because jsonString adds the quotes inside this very string. Forwarding moves
    // the buffer of a temporary and copies an lvalue, which leaves the caller's string unchanged.
    jsonString(code, std::string(std::forward<S>(s)));
  }
  void PureJSON(int code, rtype::Any obj);
  void IndentedJSON(int code, rtype::Any obj);
  // Formats by the rules of base::FmtArg, for example "%d items" with 3 gives "3 items". With no
  // values the array has size zero, and "100%" comes out unchanged.
  template <class... A>
  void String(int code, std::string_view format, const A&... values) {
    // The array is a named local, so the wrapped arguments live until Render has returned.
    const std::array<base::FmtArg, sizeof...(A)> args{base::detail::MakeFmtArg(values)...};
    server::render::String r(format, args);
    Render(code, r);
  }
  void Data(int code, std::string_view contentType, std::string_view data);
  void XML(int code, const server::render::XMLMarshaler* obj);
  template <class M>
  void ProtoBuf(int code, const M& msg) {
    auto r = server::render::ProtoBuf::Of(msg);
    Render(code, r);
  }
  void HTML(int code, std::string_view name, rtype::Any obj);
  void AbortWithStatusJSON(int code, rtype::Any jsonObj);
  void Redirect(int statusCode, std::string_view uri);
  void NotFound();
  void NotModified();
  void File(const std::string& filepath);
  void FileAttachment(const std::string& filepath, const std::string& filename);
  void FileFromFS(const std::string& filepath, FS* fs);

 private:
  void jsonString(int code, std::string s);
  void setCookie(std::string_view name, std::string_view value, int maxAge, std::string_view path,
                 std::string_view domain, protocol::CookieSameSite sameSite, bool secure,
                 bool httpOnly, bool partitioned);

  std::shared_ptr<network::Conn> conn_;
  HandlersChain ownHandlers_;
  // Points at ownHandlers_ or at a chain owned by someone else, who must keep it alive while this
  // context may run it. The initial value makes a new context's chain empty and not null.
  const HandlersChain* handlers_ = &ownHandlers_;
  std::string fullPath_;
  // -1 stands before the first handler, the state of a new or reset context. 0 and up are
  // positions in the chain, and abortIndex or more means aborted.
  int8_t index_ = -1;
  // A shared mutex, so tasks that only read the key/value store need not exclude one another.
  std::shared_mutex mu_;
  std::unique_ptr<std::unordered_map<std::string, std::any>> keys_;
  // Whether keys_ or finished_ may hold something: the reset between requests takes their
  // locks only then.
  std::atomic<bool> hasKeys_{false};
  HijackHandler hijackHandler_;
  std::mutex finishedMu_;
  std::shared_ptr<FinishedSignal> finished_;
  std::atomic<bool> hasFinished_{false};
  std::unique_ptr<common::tracer::traceinfo::TraceInfo> traceInfo_;
  bool enableTrace_ = false;
  // Qualified because inside the class the plain name ClientIP means the member function.
  app::ClientIP clientIPFunc_;
  FormValueFunc formValueFunc_;
  server::binding::Binder& binder();
  server::binding::StructValidator& validator();
  std::shared_ptr<server::binding::Binder> binder_;
  std::shared_ptr<server::binding::StructValidator> validator_;
  bool exiled_ = false;
};

// A new context with room for maxParams route parameters.
std::unique_ptr<RequestContext> NewContext(uint16_t maxParams);

// Whether a status may carry a body (not 1xx, 204, 304).
bool bodyAllowedForStatus(int status);

}  // namespace tamber::pkg::app

// The request context's binding family: each call forwards to the context's binder or
// validator (the binding package's defaults when the engine gave none).

#include "lib/base/fmt.h"
#include "lib/base/strings.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::app {

namespace binding = server::binding;

// Looks at binder_ on each call, so a binder given by SetBinder counts from the next bind on, and
// a null one returns the context to the default.
binding::Binder& RequestContext::binder() { return binder_ ? *binder_ : *binding::DefaultBinder(); }

binding::StructValidator& RequestContext::validator() {
  return validator_ ? *validator_ : *binding::DefaultValidator();
}

// The route parameters are kept in the context and not in Request, so they are passed alongside.
// The query, header, form, JSON and protobuf calls do not pass them.
base::Error RequestContext::Bind(binding::Target obj) { return binder().Bind(Request, obj, &Params); }

base::Error RequestContext::BindAndValidate(binding::Target obj) {
  return binder().BindAndValidate(Request, obj, &Params);
}

base::Error RequestContext::BindQuery(binding::Target obj) { return binder().BindQuery(Request, obj); }

base::Error RequestContext::BindHeader(binding::Target obj) { return binder().BindHeader(Request, obj); }

base::Error RequestContext::BindPath(binding::Target obj) { return binder().BindPath(Request, obj, &Params); }

base::Error RequestContext::BindForm(binding::Target obj) {
  // Request.Body() is asked first, so the empty case returns one fixed error whichever binder is
  // set.
  if (Request.Body().empty()) return base::New("missing form body");
  return binder().BindForm(Request, obj);
}

base::Error RequestContext::BindJSON(binding::Target obj) { return binder().BindJSON(Request, obj); }

base::Error RequestContext::BindProtobuf(binding::Target obj) { return binder().BindProtobuf(Request, obj); }

base::Error RequestContext::BindByContentType(binding::Target obj) {
  // Decided before the Content-Type, so a GET with a JSON body still binds its query. HEAD is not
  // covered here and goes on to the type checks.
  if (Request.Header.IsGet()) return BindQuery(obj);
  std::string_view ct = common::utils::FilterContentType(Request.Header.ContentType());
  // The comparisons are exact, so the case is folded first: "Application/JSON" binds as JSON.
  std::string lower = base::ToLower(ct);
  if (lower == "application/json") return BindJSON(obj);
  if (lower == "application/x-protobuf") return BindProtobuf(obj);
  if (lower == "application/x-www-form-urlencoded" || lower == "multipart/form-data") return BindForm(obj);
  // Quotes the type in the sender's own letter case. obj has not been touched at this point.
  return base::Errorf("unsupported bind content-type for '%s'", ct);
}

base::Error RequestContext::Validate(binding::ValueRef obj) { return validator().ValidateStruct(obj); }

}  // namespace tamber::pkg::app

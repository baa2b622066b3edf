// Bucket website and object-lock calls.
#include "lib/kov/bucket_website.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"

namespace kov {

namespace {

using ojson = nlohmann::ordered_json;

// Condition and Redirect are both assigned outright, so each is present even when putIfSet adds
// nothing to it and it goes out as {}.
ojson routingRuleJson(const RoutingRule& r) {
  // ordered_json keeps keys in the order they are inserted, so the order of these statements is
  // the order on the wire. Moving a line changes the body's text.
  ojson condition = ojson::object();
  putIfSet(condition, "KeyPrefixEquals", r.Condition.KeyPrefixEquals);
  putIfSet(condition, "HttpErrorCodeReturnedEquals", r.Condition.HttpErrorCodeReturnedEquals);
  ojson redirect = ojson::object();
  putIfSet(redirect, "Protocol", r.Redirect.Protocol);
  putIfSet(redirect, "HostName", r.Redirect.HostName);
  putIfSet(redirect, "ReplaceKeyPrefixWith", r.Redirect.ReplaceKeyPrefixWith);
  putIfSet(redirect, "ReplaceKeyWith", r.Redirect.ReplaceKeyWith);
  putIfSet(redirect, "HttpRedirectCode", r.Redirect.HttpRedirectCode);
  ojson o = ojson::object();
  o["Condition"] = std::move(condition);
  o["Redirect"] = std::move(redirect);
  return o;
}

// The counterpart of routingRuleJson, called for the elements of the "RoutingRules" list. If
// either object is missing, its half of the rule keeps its defaults and the other half is still
// read.
void readRoutingRule(const nlohmann::json& o, RoutingRule* r) {
  if (const nlohmann::json* c = jsonObject(o, "Condition")) {
    jsonGet(*c, "KeyPrefixEquals", &r->Condition.KeyPrefixEquals);
    jsonGet(*c, "HttpErrorCodeReturnedEquals", &r->Condition.HttpErrorCodeReturnedEquals);
  }
  if (const nlohmann::json* d = jsonObject(o, "Redirect")) {
    jsonGet(*d, "Protocol", &r->Redirect.Protocol);
    jsonGet(*d, "HostName", &r->Redirect.HostName);
    jsonGet(*d, "ReplaceKeyPrefixWith", &r->Redirect.ReplaceKeyPrefixWith);
    jsonGet(*d, "ReplaceKeyWith", &r->Redirect.ReplaceKeyWith);
    jsonGet(*d, "HttpRedirectCode", &r->Redirect.HttpRedirectCode);
  }
}

// Builds the whole put body with no wrapper key around it. Each section appears only if its
// optional is engaged, so an input with none of them gives {}.
ojson websiteJson(const PutBucketWebsiteInput& in) {
  ojson o = ojson::object();
  if (in.RedirectAllRequestsTo) {
    ojson r = ojson::object();
    // Assigned directly, so an empty host still goes out as "HostName":"", while Protocol is left
    // to putIfSet. Suffix and ForbiddenSubDir below are split the same way.
    r["HostName"] = in.RedirectAllRequestsTo->HostName;
    putIfSet(r, "Protocol", in.RedirectAllRequestsTo->Protocol);
    o["RedirectAllRequestsTo"] = std::move(r);
  }
  if (in.IndexDocument) {
    ojson d = ojson::object();
    d["Suffix"] = in.IndexDocument->Suffix;
    putIfSet(d, "ForbiddenSubDir", in.IndexDocument->ForbiddenSubDir);
    o["IndexDocument"] = std::move(d);
  }
  // The inner braces form a key and value pair, so this builds an object: a Key of "error.html"
  // gives {"Key":"error.html"}. With a single pair of braces it would become the array
  // ["Key","error.html"].
  if (in.ErrorDocument) o["ErrorDocument"] = ojson{{"Key", in.ErrorDocument->Key}};
  // The wrapper struct leaves no trace in the JSON: its Rules become the array directly under
  // "RoutingRules", with no inner "Rules" key.
  if (in.RoutingRules) putListIfSet(o, "RoutingRules", in.RoutingRules->Rules, routingRuleJson);
  return o;
}

ojson objectLockJson(const ObjectLockConfiguration& c) {
  ojson o = ojson::object();
  o["ObjectLockEnabled"] = c.ObjectLockEnabled;
  if (c.Rule) {
    const DefaultRetention& d = c.Rule->DefaultRetention;
    ojson retention = ojson::object();
    putIfSet(retention, "Days", d.Days);
    // Mode is assigned directly, so a rule without one sends "Mode":"". It stands between Days and
    // Years to keep the key order.
    retention["Mode"] = d.Mode;
    putIfSet(retention, "Years", d.Years);
    ojson rule = ojson::object();
    rule["DefaultRetention"] = std::move(retention);
    o["Rule"] = std::move(rule);
  }
  return o;
}

// Expects a configuration still at its defaults, because keys that are missing from the reply are
// not reset here.
void readObjectLock(const nlohmann::json& o, ObjectLockConfiguration* c) {
  jsonGet(o, "ObjectLockEnabled", &c->ObjectLockEnabled);
  const nlohmann::json* rule = jsonObject(o, "Rule");
  // Leaves Rule disengaged, which is how a caller sees that the reply had no rule.
  if (rule == nullptr) return;
  // Engaged before looking inside, so a reply with "Rule":{} gives a rule with zero Days and Years
  // and an empty Mode, which differs from no rule at all.
  c->Rule.emplace();
  if (const nlohmann::json* d = jsonObject(*rule, "DefaultRetention")) {
    jsonGet(*d, "Days", &c->Rule->DefaultRetention.Days);
    jsonGet(*d, "Mode", &c->Rule->DefaultRetention.Mode);
    jsonGet(*d, "Years", &c->Rule->DefaultRetention.Years);
  }
}

}  // namespace

base::Result<PutBucketWebsiteOutput> PutBucketWebsite(const ClientV2& c, const base::Context& ctx,
                                                      const PutBucketWebsiteInput* input) {
  // Has to come first: *input is dereferenced and the body built while the arguments of putSetting
  // are evaluated, before putSetting itself runs. The reads and the delete hand the pointer on
  // instead, so they have no such line.
  if (base::Error e = checkBucketInput(c, input)) return e;
  return putSetting<PutBucketWebsiteOutput>(c, ctx, *input, "website", websiteJson(*input));
}

base::Result<GetBucketWebsiteOutput> GetBucketWebsite(const ClientV2& c, const base::Context& ctx,
                                                      const GetBucketWebsiteInput* input) {
  return getSetting<GetBucketWebsiteOutput>(
      c, ctx, input, "website", [](const nlohmann::json& o, GetBucketWebsiteOutput* out) {
        if (const nlohmann::json* r = jsonObject(o, "RedirectAllRequestsTo")) {
          // Each section is engaged as soon as its object is found, so a caller can tell a section
          // that is present but empty from one the reply lacks. The emplace must precede the
          // jsonGet calls, which write through the optional.
          out->RedirectAllRequestsTo.emplace();
          jsonGet(*r, "HostName", &out->RedirectAllRequestsTo->HostName);
          jsonGet(*r, "Protocol", &out->RedirectAllRequestsTo->Protocol);
        }
        if (const nlohmann::json* d = jsonObject(o, "IndexDocument")) {
          out->IndexDocument.emplace();
          jsonGet(*d, "Suffix", &out->IndexDocument->Suffix);
          jsonGet(*d, "ForbiddenSubDir", &out->IndexDocument->ForbiddenSubDir);
        }
        if (const nlohmann::json* d = jsonObject(o, "ErrorDocument")) {
          out->ErrorDocument.emplace();
          jsonGet(*d, "Key", &out->ErrorDocument->Key);
        }
        // Fills a plain vector, so unlike the sections above, a missing list and an empty one look
        // the same to the caller.
        jsonGetList(o, "RoutingRules", &out->RoutingRules, readRoutingRule);
      });
}

base::Result<DeleteBucketWebsiteOutput> DeleteBucketWebsite(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const DeleteBucketWebsiteInput* input) {
  return deleteSetting<DeleteBucketWebsiteOutput>(c, ctx, input, "website");
}

base::Result<PutBucketObjectLockOutput> PutBucketObjectLock(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const PutBucketObjectLockInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  // The configuration is the top-level document, with no key around it; the read relies on the
  // same shape.
  return putSetting<PutBucketObjectLockOutput>(c, ctx, *input, "object-lock",
                                               objectLockJson(input->Configuration));
}

base::Result<GetBucketObjectLockOutput> GetBucketObjectLock(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const GetBucketObjectLockInput* input) {
  return getSetting<GetBucketObjectLockOutput>(
      c, ctx, input, "object-lock", [](const nlohmann::json& o, GetBucketObjectLockOutput* out) {
        // Reads from the top of the reply, matching the bare document that the put sends.
        readObjectLock(o, &out->Configuration);
      });
}

}  // namespace kov

// Bucket mirror-back put, get and delete.
#include "lib/kov/bucket_mirror.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"

namespace kov {

namespace {

using ojson = nlohmann::ordered_json;

// Keys land in the order of these calls, because ordered_json keeps insertion order where the
// plain json type sorts by name. Moving a line therefore changes the bytes of the request body.
// readMirrorRule reads the same five keys back, so a new field needs a line in both functions.
ojson conditionJson(const Condition& c) {
  ojson o = ojson::object();
  putIfSet(o, "HttpCode", c.HttpCode);
  putIfSet(o, "KeyPrefix", c.KeyPrefix);
  putIfSet(o, "KeySuffix", c.KeySuffix);
  putIfSet(o, "AllowHost", c.AllowHost);
  putIfSet(o, "HttpMethod", c.HttpMethod);
  return o;
}

ojson endpointJson(const EndpointCredentialProvider& e) {
  ojson o = ojson::object();
  putIfSet(o, "Endpoint", e.Endpoint);
  putIfSet(o, "BucketName", e.BucketName);
  // The test is on the optional and not on the string inside, so a provider that is present is
  // written even when its Role is empty. readEndpoint keeps the same distinction on the way back.
  if (e.CredentialProvider) {
    ojson cp = ojson::object();
    putIfSet(cp, "Role", e.CredentialProvider->Role);
    o["CredentialProvider"] = std::move(cp);
  }
  return o;
}

// Nested objects are built from the inside out: a child is filled first and then moved into its
// parent. A put on a child after its move would change a moved-from value and never reach the
// document.
ojson redirectJson(const Redirect& r) {
  ojson o = ojson::object();
  putIfSet(o, "RedirectType", r.RedirectType);
  putIfSet(o, "FetchSourceOnRedirect", r.FetchSourceOnRedirect);
  putIfSet(o, "PassQuery", r.PassQuery);
  putIfSet(o, "FollowRedirect", r.FollowRedirect);
  ojson header = ojson::object();
  putIfSet(header, "PassAll", r.MirrorHeader.PassAll);
  putIfSet(header, "Pass", r.MirrorHeader.Pass);
  putIfSet(header, "Remove", r.MirrorHeader.Remove);
  putListIfSet(header, "Set", r.MirrorHeader.Set, [](const MirrorHeaderKeyValue& kv) {
    // The braces hold two pairs that each start with a string, which nlohmann::json turns into an
    // object and not an array. Key "a" with Value "b" gives {"Key":"a","Value":"b"}, and both keys
    // stay even when a string is empty.
    return ojson{{"Key", kv.Key}, {"Value", kv.Value}};
  });
  // Stored with no test around it, as are PublicSource, its SourceEndpoint, Transform and
  // ReplaceKeyPrefix below. A redirect with nothing set still carries these objects, whereas
  // PrivateSource depends on its optional.
  o["MirrorHeader"] = std::move(header);
  ojson endpoint = ojson::object();
  putIfSet(endpoint, "Primary", r.PublicSource.SourceEndpoint.Primary);
  putIfSet(endpoint, "Follower", r.PublicSource.SourceEndpoint.Follower);
  ojson publicSource = ojson::object();
  publicSource["SourceEndpoint"] = std::move(endpoint);
  putIfSet(publicSource, "FixedEndpoint", r.PublicSource.FixedEndpoint);
  o["PublicSource"] = std::move(publicSource);
  ojson replace = ojson::object();
  putIfSet(replace, "KeyPrefix", r.Transform.ReplaceKeyPrefix.KeyPrefix);
  putIfSet(replace, "ReplaceWith", r.Transform.ReplaceKeyPrefix.ReplaceWith);
  ojson transform = ojson::object();
  putIfSet(transform, "WithKeyPrefix", r.Transform.WithKeyPrefix);
  putIfSet(transform, "WithKeySuffix", r.Transform.WithKeySuffix);
  transform["ReplaceKeyPrefix"] = std::move(replace);
  o["Transform"] = std::move(transform);
  putListIfSet(
      o, "FetchHeaderToMetaDataRules", r.FetchHeaderToMetaDataRules,
      [](const FetchHeaderToMetaDataRule& f) {
        return ojson{{"SourceHeader", f.SourceHeader}, {"MetaDataSuffix", f.MetaDataSuffix}};
      });
  // An engaged PrivateSource whose two lists are empty still yields a PrivateSource object with a
  // SourceEndpoint inside. The list elements are converted by endpointJson, since here an endpoint
  // is a record and not a plain string.
  if (r.PrivateSource) {
    ojson endpoints = ojson::object();
    putListIfSet(endpoints, "Primary", r.PrivateSource->SourceEndpoint.Primary, endpointJson);
    putListIfSet(endpoints, "Follower", r.PrivateSource->SourceEndpoint.Follower, endpointJson);
    ojson privateSource = ojson::object();
    privateSource["SourceEndpoint"] = std::move(endpoints);
    o["PrivateSource"] = std::move(privateSource);
  }
  // The optional is tested, not the bool it holds: unset writes no key, false writes false and
  // true writes true. Testing the value instead would lose an explicit false.
  if (r.FetchSourceOnRedirectWithQuery) {
    o["FetchSourceOnRedirectWithQuery"] = *r.FetchSourceOnRedirectWithQuery;
  }
  return o;
}

// Converter for one rule, handed to putList by PutBucketMirrorBack. Condition and Redirect are
// assigned unconditionally, so a rule that has nothing but an ID still carries both objects.
ojson mirrorRuleJson(const MirrorBackRule& r) {
  ojson o = ojson::object();
  putIfSet(o, "ID", r.ID);
  o["Condition"] = conditionJson(r.Condition);
  o["Redirect"] = redirectJson(r.Redirect);
  return o;
}

void readEndpoint(const nlohmann::json& o, EndpointCredentialProvider* e) {
  jsonGet(o, "Endpoint", &e->Endpoint);
  jsonGet(o, "BucketName", &e->BucketName);
  if (const nlohmann::json* cp = jsonObject(o, "CredentialProvider")) {
    // The optional must be engaged before Role is read, because using the arrow on an empty
    // optional is undefined. It also records presence: a CredentialProvider object without a Role
    // still gives an engaged optional.
    e->CredentialProvider.emplace();
    jsonGet(*cp, "Role", &e->CredentialProvider->Role);
  }
}

// Reads the keys that redirectJson writes, so the two must change together. A nested object is
// entered only when jsonObject returns a non-null pointer; otherwise the matching member keeps the
// value it had, which in a fresh Redirect is its default.
void readRedirect(const nlohmann::json& o, Redirect* r) {
  jsonGet(o, "RedirectType", &r->RedirectType);
  jsonGet(o, "FetchSourceOnRedirect", &r->FetchSourceOnRedirect);
  jsonGet(o, "PassQuery", &r->PassQuery);
  jsonGet(o, "FollowRedirect", &r->FollowRedirect);
  if (const nlohmann::json* h = jsonObject(o, "MirrorHeader")) {
    jsonGet(*h, "PassAll", &r->MirrorHeader.PassAll);
    jsonGetStrings(*h, "Pass", &r->MirrorHeader.Pass);
    jsonGetStrings(*h, "Remove", &r->MirrorHeader.Remove);
    jsonGetList(*h, "Set", &r->MirrorHeader.Set,
                [](const nlohmann::json& e, MirrorHeaderKeyValue* kv) {
                  jsonGet(e, "Key", &kv->Key);
                  jsonGet(e, "Value", &kv->Value);
                });
  }
  if (const nlohmann::json* p = jsonObject(o, "PublicSource")) {
    if (const nlohmann::json* e = jsonObject(*p, "SourceEndpoint")) {
      jsonGetStrings(*e, "Primary", &r->PublicSource.SourceEndpoint.Primary);
      jsonGetStrings(*e, "Follower", &r->PublicSource.SourceEndpoint.Follower);
    }
    jsonGet(*p, "FixedEndpoint", &r->PublicSource.FixedEndpoint);
  }
  if (const nlohmann::json* t = jsonObject(o, "Transform")) {
    jsonGet(*t, "WithKeyPrefix", &r->Transform.WithKeyPrefix);
    jsonGet(*t, "WithKeySuffix", &r->Transform.WithKeySuffix);
    if (const nlohmann::json* k = jsonObject(*t, "ReplaceKeyPrefix")) {
      jsonGet(*k, "KeyPrefix", &r->Transform.ReplaceKeyPrefix.KeyPrefix);
      jsonGet(*k, "ReplaceWith", &r->Transform.ReplaceKeyPrefix.ReplaceWith);
    }
  }
  jsonGetList(o, "FetchHeaderToMetaDataRules", &r->FetchHeaderToMetaDataRules,
              [](const nlohmann::json& e, FetchHeaderToMetaDataRule* f) {
                jsonGet(e, "SourceHeader", &f->SourceHeader);
                jsonGet(e, "MetaDataSuffix", &f->MetaDataSuffix);
              });
  if (const nlohmann::json* p = jsonObject(o, "PrivateSource")) {
    // Engaged before SourceEndpoint is looked up, so an empty PrivateSource object reads as
    // present with two empty lists, not as absent.
    r->PrivateSource.emplace();
    if (const nlohmann::json* e = jsonObject(*p, "SourceEndpoint")) {
      jsonGetList(*e, "Primary", &r->PrivateSource->SourceEndpoint.Primary, readEndpoint);
      jsonGetList(*e, "Follower", &r->PrivateSource->SourceEndpoint.Follower, readEndpoint);
    }
  }
  // The address of the optional itself is passed, not that of a bool, so the flag can stay unset
  // as a third state beside true and false.
  jsonGet(o, "FetchSourceOnRedirectWithQuery", &r->FetchSourceOnRedirectWithQuery);
}

void readMirrorRule(const nlohmann::json& o, MirrorBackRule* r) {
  jsonGet(o, "ID", &r->ID);
  // A rule without a Condition object leaves r->Condition untouched, and the same goes for
  // Redirect below; neither case is reported as an error.
  if (const nlohmann::json* c = jsonObject(o, "Condition")) {
    jsonGet(*c, "HttpCode", &r->Condition.HttpCode);
    jsonGet(*c, "KeyPrefix", &r->Condition.KeyPrefix);
    jsonGet(*c, "KeySuffix", &r->Condition.KeySuffix);
    jsonGetStrings(*c, "AllowHost", &r->Condition.AllowHost);
    jsonGetStrings(*c, "HttpMethod", &r->Condition.HttpMethod);
  }
  if (const nlohmann::json* d = jsonObject(o, "Redirect")) readRedirect(*d, &r->Redirect);
}

}  // namespace

base::Result<PutBucketMirrorBackOutput> PutBucketMirrorBack(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const PutBucketMirrorBackInput* input) {
  // This has to come first, because input is dereferenced on the lines below. A set error ends the
  // call before a document is built or sent.
  if (base::Error e = checkBucketInput(c, input)) return e;
  ojson doc = ojson::object();
  // Rules is passed as the whole optional, so putList sees the difference between no rules given
  // and an empty list.
  putList(doc, "Rules", input->Rules, mirrorRuleJson);
  return putSetting<PutBucketMirrorBackOutput>(c, ctx, *input, "mirror", doc);
}

base::Result<GetBucketMirrorBackOutput> GetBucketMirrorBack(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const GetBucketMirrorBackInput* input) {
  // The input pointer goes on as it is, with no dereference here. The lambda only maps the
  // document to the output, one readMirrorRule call filling one list element.
  return getSetting<GetBucketMirrorBackOutput>(
      c, ctx, input, "mirror", [](const nlohmann::json& o, GetBucketMirrorBackOutput* out) {
        jsonGetList(o, "Rules", &out->Rules, readMirrorRule);
      });
}

base::Result<DeleteBucketMirrorBackOutput> DeleteBucketMirrorBack(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketMirrorBackInput* input) {
  return deleteSetting<DeleteBucketMirrorBackOutput>(c, ctx, input, "mirror");
}

}  // namespace kov

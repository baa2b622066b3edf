/*
 * Turns answer text into typed records and prints the records back as JSON. Each Unmarshal first
 * parses the text within the size and depth bounds, then decodeObject walks the keys and hands
 * each known one to a decoder that writes straight into the caller's record. The first error ends
 * the decoding, and fields written before it keep their new values, so a record is complete only
 * when no error is returned. The String methods use the same ordered JSON type, which keeps the
 * keys in the order they are listed.
 */
#include "lib/apm_vendor_quorv/config_service/records.h"

#include <cctype>
#include <functional>

#include <nlohmann/json.hpp>

#include "lib/base/fmt.h"

namespace apm_vendor_quorv::config_service {

namespace {

using json = nlohmann::ordered_json;

// Deeper values are dropped while parsing, so no answer nests without bound.
constexpr int maxDepth = 16;

// Folds byte by byte. The casts are needed because tolower is undefined for negative char values,
// which bytes above 127 would be where char is signed.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string kindOf(const json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// Names the place as record and key: a body {"code":"x"} gives "json: cannot unmarshal string into
// Go struct field RouterResponse.code of type int". The tests compare the start of this text.
base::Error typeError(const json& v, std::string_view record, std::string_view key,
                      std::string_view type) {
  return base::New(base::Sprintf("json: cannot unmarshal %s into Go struct field %s.%s of type %s",
                                 kindOf(v), record, key, type));
}

// Decodes the fields of one object: each key found (case-insensitively) is handed to its
// field's decoder; later keys of the same field win.
using fieldFn = std::function<base::Error(const json&)>;
base::Error decodeObject(const json& v, std::string_view record,
                         const std::vector<std::pair<std::string_view, fieldFn>>& fields) {
  // A null object counts as success and changes no field, so a body of just null decodes without
  // an error.
  if (v.is_null()) return nullptr;
  if (!v.is_object()) {
    return base::New(base::Sprintf("json: cannot unmarshal %s into Go value of type config_service.%s",
                                   kindOf(v), record));
  }
  // Exact duplicate keys are already merged by the parser, with the last value kept. Keys that
  // differ only in case, such as "code" and "CODE", both arrive here and are decoded in document
  // order.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (const auto& [name, fn] : fields) {
      if (!equalFold(it.key(), name)) continue;
      if (base::Error err = fn(it.value())) return err;
      break;
    }
  }
  return nullptr;
}

// The returned function refers to out and to the characters of record and key, so it must not
// outlive them; the callers here pass literals and run it within the same call. A null leaves out
// as it was.
fieldFn str(std::string_view record, std::string_view key, std::string& out) {
  return [record, key, &out](const json& v) -> base::Error {
    if (v.is_null()) return nullptr;
    if (!v.is_string()) return typeError(v, record, key, "string");
    out = v.get<std::string>();
    return nullptr;
  };
}

fieldFn integer(std::string_view record, std::string_view key, int64_t& out) {
  return [record, key, &out](const json& v) -> base::Error {
    if (v.is_null()) return nullptr;
    if (v.is_number_integer()) {
      // The parser stores 9223372036854775808 as unsigned, and reading it as int64_t would give a
      // negative number. Integers too big even for 64 unsigned bits are stored as floats and are
      // refused by the branch below.
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        return typeError(v, record, key, "int");
      }
      out = v.get<int64_t>();
      return nullptr;
    }
    // Even 1.0 is refused, since the parser keeps it as a float. The message carries the number
    // itself, as in "cannot unmarshal number 1.5".
    if (v.is_number_float()) {
      return base::New(base::Sprintf("json: cannot unmarshal number %s into Go struct field %s.%s of type int",
                                     v.dump(), record, key));
    }
    return typeError(v, record, key, "int");
  };
}

// The key names here and in domainsJSON must stay the same, or a printed record would no longer
// decode to the same fields.
base::Error decodeDomains(const json& v, Domains& d) {
  return decodeObject(v, "Domains",
                      {{"portalQueryDomain", str("Domains", "portalQueryDomain", d.PortalQueryDomain)},
                       {"portalBosunDomain", str("Domains", "portalBosunDomain", d.PortalBosunDomain)},
                       {"alarmQueryDomain", str("Domains", "alarmQueryDomain", d.AlarmQueryDomain)},
                       {"vantorQueryDomain", str("Domains", "vantorQueryDomain", d.VantorQueryDomain)},
                       {"vantorBosunDomain", str("Domains", "vantorBosunDomain", d.VantorBosunDomain)},
                       {"configSvcDomain", str("Domains", "configSvcDomain", d.ConfigSvcDomain)},
                       {"producerProxyPublic", str("Domains", "producerProxyPublic", d.ProducerProxyPublic)},
                       {"producerProxyPrivate", str("Domains", "producerProxyPrivate", d.ProducerProxyPrivate)}});
}

base::Error decodeRouterResult(const json& v, RouterResult& r) {
  return decodeObject(v, "RouterResult",
                      {{"vdc", str("RouterResult", "vdc", r.Vdc)},
                       {"producerConsul", str("RouterResult", "producerConsul", r.ProducerConsul)},
                       {"domains", [&r](const json& d) -> base::Error {
                          // Unlike a null string, a null here clears domains that were set before.
                          if (d.is_null()) {
                            r.domains.reset();
                            return nullptr;
                          }
                          // Existing domains are kept and filled further, so a second key such as
                          // "DOMAINS" adds to the first instead of replacing it.
                          if (!r.domains) r.domains.emplace();
                          return decodeDomains(d, *r.domains);
                        }}});
}

// Parses with values nested deeper than maxDepth dropped; an error for text that is no JSON.
base::Error parse(std::string_view body, json& out) {
  // The check comes before parsing, so an oversized body costs no parsing work; exactly 1048576
  // bytes still pass.
  if (body.size() > maxResponseBytes) return base::New("response too large");
  // The outermost value has depth 0. The deepest value the records use is a node's tag at depth 4
  // (response, list, node, Tags, value), so the bound cuts off nothing that is wanted.
  json::parser_callback_t keep = [](int depth, json::parse_event_t, json&) { return depth <= maxDepth; };
  // The last argument turns exceptions off: malformed or empty text yields a discarded value,
  // which is tested next. The callback never drops the outermost value, so a discarded result
  // means a syntax error.
  out = json::parse(body.begin(), body.end(), keep, false);
  if (out.is_discarded()) return base::New("invalid character in JSON input");
  return nullptr;
}

// Keeps null and [] apart: null leaves out without a list, [] gives an empty one. An earlier list
// is replaced, not extended. Each element is added before it is decoded, so after an error the
// list ends with the element that failed.
template <class Elem, class Fn>
base::Error decodeList(const json& v, std::string_view record, std::string_view key,
                       std::optional<std::vector<Elem>>& out, Fn each) {
  if (v.is_null()) {
    out.reset();
    return nullptr;
  }
  if (!v.is_array()) return typeError(v, record, key, "[]");
  out.emplace();
  out->reserve(v.size());
  for (const json& e : v) {
    out->emplace_back();
    if (base::Error err = each(e, out->back())) return err;
  }
  return nullptr;
}

json domainsJSON(const Domains& d) {
  return json{{"portalQueryDomain", d.PortalQueryDomain}, {"portalBosunDomain", d.PortalBosunDomain},
              {"alarmQueryDomain", d.AlarmQueryDomain},   {"vantorQueryDomain", d.VantorQueryDomain},
              {"vantorBosunDomain", d.VantorBosunDomain}, {"configSvcDomain", d.ConfigSvcDomain},
              {"producerProxyPublic", d.ProducerProxyPublic},
              {"producerProxyPrivate", d.ProducerProxyPrivate}};
}

std::string dumpOrError(const json& j) {
  // With the default handler, dump throws on invalid UTF-8. Parsed text cannot contain any, but a
  // record filled by hand can, and its bad bytes are replaced instead.
  std::string out = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

}  // namespace

// The record is not cleared first: keys absent from the body keep their former values, so pass a
// fresh record unless merging is wanted.
base::Error Unmarshal(std::string_view body, RouterResponse& out) {
  json j;
  if (base::Error err = parse(body, j)) return err;
  return decodeObject(j, "RouterResponse",
                      {{"code", integer("RouterResponse", "code", out.Code)},
                       {"msg", str("RouterResponse", "msg", out.Msg)},
                       {"result", [&out](const json& v) -> base::Error {
                          if (v.is_null()) {
                            out.Result.reset();
                            return nullptr;
                          }
                          if (!out.Result) out.Result.emplace();
                          return decodeRouterResult(v, *out.Result);
                        }}});
}

base::Error Unmarshal(std::string_view body, TenantIntervalResponse& out) {
  json j;
  if (base::Error err = parse(body, j)) return err;
  return decodeObject(
      j, "TenantIntervalResponse",
      {{"code", integer("TenantIntervalResponse", "code", out.Code)},
       {"msg", str("TenantIntervalResponse", "msg", out.Msg)},
       {"result", [&out](const json& v) {
          // A null element still yields an entry with its defaults: [null] becomes one result with
          // an empty tenant and interval 0.
          return decodeList(v, "TenantIntervalResponse", "result", out.Result,
                            [](const json& e, IntervalResult& r) {
                              return decodeObject(e, "IntervalResult",
                                                  {{"tenant", str("IntervalResult", "tenant", r.Tenant)},
                                                   {"intervalInSec", integer("IntervalResult", "intervalInSec", r.IntervalInSec)}});
                            });
        }}});
}

base::Error Unmarshal(std::string_view body, ConsulNodeResponse& out) {
  json j;
  if (base::Error err = parse(body, j)) return err;
  // A null node stays in the list as an empty optional, so positions match the answer and readers
  // must test each entry before using it.
  auto node = [](const json& e, std::optional<ConsulNodeResult>& n) -> base::Error {
    if (e.is_null()) return nullptr;
    n.emplace();
    ConsulNodeResult& r = *n;
    return decodeObject(e, "ConsulNodeResult",
                        {{"Host", str("ConsulNodeResult", "Host", r.Host)},
                         {"Port", integer("ConsulNodeResult", "Port", r.Port)},
                         {"Tags", [&r](const json& t) -> base::Error {
                            // Absent or null Tags stay unset, while {} gives an empty map. A
                            // single tag that is not a string fails the whole answer.
                            if (t.is_null()) return nullptr;
                            if (!t.is_object()) return typeError(t, "ConsulNodeResult", "Tags", "map[string]string");
                            r.Tags.emplace();
                            for (auto it = t.begin(); it != t.end(); ++it) {
                              if (!it.value().is_string()) {
                                return typeError(it.value(), "ConsulNodeResult", "Tags", "string");
                              }
                              (*r.Tags)[it.key()] = it.value().get<std::string>();
                            }
                            return nullptr;
                          }}});
  };
  return decodeObject(j, "ConsulNodeResponse",
                      {{"code", integer("ConsulNodeResponse", "code", out.Code)},
                       {"msg", str("ConsulNodeResponse", "msg", out.Msg)},
                       {"result", [&out, node](const json& v) {
                          return decodeList(v, "ConsulNodeResponse", "result", out.Result, node);
                        }}});
}

// An unset result or unset domains print as null, not as an object of empty strings.
std::string RouterResponse::String() const {
  json j{{"code", Code}, {"msg", Msg}, {"result", nullptr}};
  if (Result) {
    j["result"] = json{{"vdc", Result->Vdc}, {"producerConsul", Result->ProducerConsul},
                       {"domains", Result->domains ? domainsJSON(*Result->domains) : json(nullptr)}};
  }
  return dumpOrError(j);
}

std::string TenantIntervalResponse::String() const {
  json j{{"code", Code}, {"msg", Msg}, {"result", nullptr}};
  if (Result) {
    json list = json::array();
    for (const auto& r : *Result) list.push_back(json{{"tenant", r.Tenant}, {"intervalInSec", r.IntervalInSec}});
    j["result"] = list;
  }
  return dumpOrError(j);
}

std::string ConsulNodeResponse::String() const {
  json j{{"code", Code}, {"msg", Msg}, {"result", nullptr}};
  if (Result) {
    // Starting from an explicit array makes a present but empty list print as [], distinct from
    // the null of an unset one.
    json list = json::array();
    for (const auto& n : *Result) {
      if (!n) {
        list.push_back(nullptr);
        continue;
      }
      json tags = nullptr;
      if (n->Tags) {
        // Without this an empty tag map would print as null, like unset tags, because the loop
        // below would add nothing.
        tags = json::object();
        for (const auto& [k, v] : *n->Tags) tags[k] = v;
      }
      list.push_back(json{{"Host", n->Host}, {"Port", n->Port}, {"Tags", tags}});
    }
    j["result"] = list;
  }
  return dumpOrError(j);
}

}  // namespace apm_vendor_quorv::config_service

// The adapter's three functions and their registration.
#include "lib/cobble/apache_adapter/adapter.h"

#include "lib/cobble/apache/binary_protocol.h"

namespace cobble::apache_adapter {

const base::Error& errNotThriftTStruct() {
  static const base::Error e = base::New("not thrift.TStruct");
  return e;
}

base::Error checkTStruct(const apache::Value& v) {
  return v.IsThriftStruct() ? nullptr : errNotThriftTStruct();
}

base::Error callThriftRead(thrift::BufReader* r, const apache::Value& v) {
  if (!v.IsThriftStruct()) return errNotThriftTStruct();
  apache::BinaryProtocol* p = apache::BinaryProtocol::NewBinaryProtocol(r, nullptr);
  base::Error e = v.Read(*p);
  p->Recycle();
  return e;
}

base::Error callThriftWrite(thrift::BufWriter* w, const apache::Value& v) {
  if (!v.IsThriftStruct()) return errNotThriftTStruct();
  apache::BinaryProtocol* p = apache::BinaryProtocol::NewBinaryProtocol(nullptr, w);
  base::Error e = v.Write(*p);
  p->Recycle();
  return e;
}

void Init() {
  (void)errNotThriftTStruct();
  apache::RegisterCheckTStruct(checkTStruct);
  apache::RegisterThriftRead(callThriftRead);
  apache::RegisterThriftWrite(callThriftWrite);
}

}  // namespace cobble::apache_adapter

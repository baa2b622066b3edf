// The protocol-object adapter of the records' slow path: checks that a value is a Thrift
// struct and runs its Read or Write on a binary protocol object. Safe from any thread; each
// call uses its own protocol object.
#pragma once

#include "lib/base/error.h"
#include "lib/cobble/apache/hooks.h"

namespace cobble::apache_adapter {

const base::Error& errNotThriftTStruct();  // "not thrift.TStruct"

base::Error checkTStruct(const apache::Value& v);
// Does not flush the writer.
base::Error callThriftRead(thrift::BufReader* r, const apache::Value& v);
base::Error callThriftWrite(thrift::BufWriter* w, const apache::Value& v);

// Start-up step (after apache::InitHooks): makes the error and registers the three functions.
void Init();

}  // namespace cobble::apache_adapter

// The codec's error values, made once and compared by identity (base::Is).
#pragma once

#include "lib/base/error.h"

namespace metrics_codec {

// The extern is needed: a const object at namespace scope otherwise has internal linkage, and the
// definitions would not be visible to other source files.
extern const base::Error ErrUnknownMagicNumber;
extern const base::Error ErrInvalidDest;
extern const base::Error ErrUnsupportedCodecVersion;
extern const base::Error ErrDecodeBodyHeader;
extern const base::Error ErrNoEnoughBytesForString;
extern const base::Error ErrTooShortForStringArray;
extern const base::Error ErrTooManyStringsInArray;
extern const base::Error ErrTooLargeMessage;
extern const base::Error ErrInvalidMessageHeader;
extern const base::Error ErrSocketNotInit;
extern const base::Error ErrNilConn;
extern const base::Error ErrInvalidString;
extern const base::Error ErrTooManyFieldNames;
// AppendMetric limits the declared fields with the error above, checkMeasurement the values of one
// record with this one.
extern const base::Error ErrTooManyValues;
extern const base::Error ErrFieldCountNotMatch;
extern const base::Error ErrFieldIdxCountNotMatch;
extern const base::Error ErrMissMetricHeader;

}  // namespace metrics_codec

/*
 * Defines the error objects that the codec returns and that callers match with base::Is. Since
 * matching goes by identity, code must return these objects themselves; a new error made with the
 * same text would not match.
 */
#include "lib/metrics_codec/errors.h"

namespace metrics_codec {

const base::Error ErrUnknownMagicNumber = base::New("unknown_magic_number");
const base::Error ErrInvalidDest = base::New("dest bytes is not clean");
const base::Error ErrUnsupportedCodecVersion = base::New("unsupported_codec_version");
const base::Error ErrDecodeBodyHeader = base::New("failed_to_decode_body_header");
// DecodeStr returns this both for an incomplete length prefix and for a text shorter than its
// prefix declares.
const base::Error ErrNoEnoughBytesForString = base::New("no_enough_bytes_for_a_string");
// Concerns the count at the head of the array; a short element gives ErrNoEnoughBytesForString
// instead.
const base::Error ErrTooShortForStringArray = base::New("no_enough_bytes_for_a_string_array");
const base::Error ErrTooManyStringsInArray = base::New("too_many_strings_in_the_array");
const base::Error ErrTooLargeMessage = base::New("too_large_message");
const base::Error ErrInvalidMessageHeader = base::New("message header is empty or too short");
const base::Error ErrSocketNotInit = base::New("socket_does_not_init");
const base::Error ErrNilConn = base::New("nil_conn_in_agentWriter");
const base::Error ErrInvalidString = base::New("invalid string");
const base::Error ErrTooManyFieldNames = base::New("too_many_fields");
const base::Error ErrTooManyValues = base::New("too_many_values");
const base::Error ErrFieldCountNotMatch = base::New("field_count_not_match");
const base::Error ErrFieldIdxCountNotMatch = base::New("field_idx_and_value_not_match");
const base::Error ErrMissMetricHeader = base::New("metric_header_missing");

}  // namespace metrics_codec

// The legacy metrics client's error values, debug switch and log function. The errors are made
// once and compared by identity (base::Is); everything here may be used from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/fmt.h"

namespace metrics {

const base::Error& errDuplicatedMetrics();     // "duplicated metrics name"
const base::Error& errDuplicatedTag();         // "duplicated metrics tag"
const base::Error& errEmitUndefinedMetrics();  // "emit undefined metrics"
const base::Error& errEmitBadMetricsType();    // "emit bad metrics type"
const base::Error& errEmitBufferFull();        // "emit buffer full"
const base::Error& errUnKnownValue();          // "Unkown metrics value"
const base::Error& errMetricsName();           // "metrics name err"
const base::Error& errTagName();               // "metrics tag name err"
const base::Error& errTagValue();              // "metrics tag value err"

// True when DEBUG_DORNEL_METRICS was non-empty when the package first started.
bool debugMetrics();
// Tests switch the debug lines on or off.
void SetDebugMetricsForTest(bool on);

// Every log line of the package goes through here: by default the process's standard logger
// (one line with date and time on standard error).
void logPrint(std::string_view text);
template <class... Args>
void logfunc(std::string_view format, const Args&... args) {
  logPrint(base::Sprintf(format, args...));
}

// Replaces the log sink (tests capture lines with it); a null sink restores the standard logger.
void SetLogFuncForTest(std::function<void(std::string_view)> sink);

}  // namespace metrics

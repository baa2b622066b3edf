// The legacy metrics package's ordered start-up and its end: the default deprecated client,
// the send workers, the default agent address from DRAVIK_HOST_IP, the global tags that
// describe where the process runs, and the 200 ms flush of every client. Init runs once on the
// start-up thread before any client is made elsewhere; Shutdown once at the end.
#pragma once

#include "lib/apm_vendor_quorv/vendor_tags/host.h"

namespace metrics {

// Later calls do nothing.
void Init(const apm_vendor_quorv::vendor_tags::Host& h = apm_vendor_quorv::vendor_tags::DefaultHost());

// The start-up tags and the default address alone, without the flush task (tests).
void addStartupTags(const apm_vendor_quorv::vendor_tags::Host& h);

// Stops the flush task after a last flush of every client and the send workers once they
// have sent what is queued; reports lost datagrams on standard error.
void Shutdown();

}  // namespace metrics

/*
 * Defines the shared error values that the queue's operations return when they fail.
 */
#include "common/ordered_queue.h"

namespace common {

const base::Error ErrQueueClosed = base::New("queue is closed");
const base::Error ErrItemNotFound = base::New("item not found");
const base::Error ErrItemAlreadyReady = base::New("item already ready");

}  // namespace common

// The protobuf runtime's own messages (a parse that misses required fields, for instance) go to
// the log instead of standard error. Installed by the start-up before any thread parses.
#pragma once

namespace cmd::startup {

// Points the protobuf runtime's log handler at the log; a second call changes nothing.
void InstallProtobufLogHandler();

}  // namespace cmd::startup

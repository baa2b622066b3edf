// The commented configuration template and the `config` command that writes
// it to a new file. Both are plain functions; call from any thread.
#pragma once

#include <iosfwd>
#include <string>

#include "config/config.h"
#include "lib/base/error.h"

namespace config {

// The template text filled with the values of c (normally GetDefaultConfig()).
std::string RenderTemplate(const Config& c);

// Writes the template of GetDefaultConfig() to a new file at path (mode
// 0600, its parent made 0750 when missing) and prints
// "Init config successful, config path: <path>" on out. Never replaces an
// existing file.
base::Error runInitConfig(const std::string& path, std::ostream& out);

}  // namespace config

// Reads what the login shell prints for the environment capture: whatever its start-up files print,
// then "\0<token>\0", the `env -0` records, and "<token>-end\0". Only the records between the two
// markers count, so noise from start-up and logout files never becomes or eats a variable. A pure
// machine fed the pipe's bytes in chunks.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace orvem::lsp {

using EnvMap = std::map<std::string, std::string>;

// NUL-separated NAME=VALUE records to a map: empty records, records that are not UTF-8, records without
// "=" or with an empty name, and names holding a line break are skipped; a later name wins.
EnvMap parse_env_records(std::string_view bytes);

// The shell command that prints the markers around `/usr/bin/env -0`; valid in sh, bash, zsh, fish and csh.
std::string env_capture_command(std::string_view token);

class LoginEnvOutput {
 public:
  // More than any environment that exec() accepts; what comes after is dropped.
  static constexpr size_t kMaxRecords = 16u << 20;

  explicit LoginEnvOutput(std::string token);

  void feed(std::string_view chunk);

  // The variables: the records up to the end marker, or, when it never came (the shell was cut
  // short), the records that were ended by a NUL. Empty before the start marker was seen.
  EnvMap variables() const;
  bool started() const { return started_; }

 private:
  std::string start_marker_;  // "\0<token>\0"
  std::string end_marker_;    // "\0<token>-end\0", searched in "\0" + records
  bool started_ = false;
  std::string window_;   // before the start marker: the bytes that may begin it
  std::string records_;  // after it
};

}  // namespace orvem::lsp

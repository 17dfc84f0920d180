#include "modules/lsp/env_output.h"

#include "core/text.h"

namespace orvem::lsp {

EnvMap parse_env_records(std::string_view bytes) {
  EnvMap out;
  while (!bytes.empty()) {
    const size_t nul = bytes.find('\0');
    const std::string_view rec = bytes.substr(0, nul);
    bytes = nul == std::string_view::npos ? std::string_view{} : bytes.substr(nul + 1);
    if (rec.empty() || !text::is_valid_utf8(rec)) continue;
    const size_t eq = rec.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view name = rec.substr(0, eq);
    // Lines printed by a start-up file are not a variable name.
    if (name.find_first_of("\r\n") != std::string_view::npos) continue;
    out.insert_or_assign(std::string(name), std::string(rec.substr(eq + 1)));
  }
  return out;
}

std::string env_capture_command(std::string_view token) {
  // The token is hex, so it needs no quoting in any of these shells; printf's "\0" stays literal inside
  // single quotes in all of them and is turned into a NUL by coreutils' printf.
  const std::string t(token);
  return "/usr/bin/printf '\\0%s\\0' " + t + "; /usr/bin/env -0; /usr/bin/printf '%s\\0' " + t + "-end";
}

LoginEnvOutput::LoginEnvOutput(std::string token)
    : start_marker_(std::string(1, '\0') + token + std::string(1, '\0')),
      end_marker_(std::string(1, '\0') + token + "-end" + std::string(1, '\0')) {}

void LoginEnvOutput::feed(std::string_view chunk) {
  if (started_) {
    const size_t room = kMaxRecords > records_.size() ? kMaxRecords - records_.size() : 0;
    records_.append(chunk.substr(0, room));
    return;
  }
  window_.append(chunk);
  const size_t at = window_.find(start_marker_);
  if (at == std::string::npos) {
    // Keep only what could still be the start of the marker.
    const size_t keep = start_marker_.size() - 1;
    if (window_.size() > keep) window_.erase(0, window_.size() - keep);
    return;
  }
  started_ = true;
  const std::string rest = window_.substr(at + start_marker_.size());
  window_.clear();
  window_.shrink_to_fit();
  feed(rest);
}

EnvMap LoginEnvOutput::variables() const {
  if (!started_) return {};
  const std::string framed = std::string(1, '\0') + records_;
  const size_t end = framed.find(end_marker_);
  if (end != std::string::npos) return parse_env_records(std::string_view(framed).substr(1, end));
  // No end marker: an unfinished last record may be cut anywhere, so it is left out.
  const size_t last_nul = records_.rfind('\0');
  if (last_nul == std::string::npos) return {};
  return parse_env_records(std::string_view(records_).substr(0, last_nul + 1));
}

}  // namespace orvem::lsp

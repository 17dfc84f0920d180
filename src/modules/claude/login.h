// Whether the tool is installed and signed in, signing in with a pasted code, and signing out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"
#include "host/request.h"

namespace orvem::claude {

// The sign-in address in one line of the tool's output.
std::optional<std::string> extract_https_url(std::string_view line);

void cmd_claude_code_detect(host::App& app, host::Request& req);
void cmd_claude_login(host::App& app, host::Request& req);
void cmd_claude_login_submit_code(host::App& app, host::Request& req);
void cmd_claude_logout(host::App& app, host::Request& req);

}  // namespace orvem::claude

// The nine terminal commands. pty_open runs as a task (its start on the blocking pool); the others run
// on the main thread and never block on the shell. pty_open replies {id, markKey, shell}: the session,
// the key its integration marks carry, and the program started as its shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/app.h"
#include "host/request.h"

namespace orvem::pty {

void cmd_pty_open(host::App& app, host::Request& req);
void cmd_pty_write(host::App& app, host::Request& req);
void cmd_pty_resize(host::App& app, host::Request& req);
void cmd_pty_close(host::App& app, host::Request& req);
void cmd_pty_close_all(host::App& app, host::Request& req);
void cmd_pty_has_foreground_job(host::App& app, host::Request& req);
void cmd_pty_has_foreground_process(host::App& app, host::Request& req);
void cmd_pty_shell_name(host::App& app, host::Request& req);
void cmd_pty_list_shells(host::App& app, host::Request& req);

// The "x-pty-id" header: tabs and printable ASCII only, then an optional "+" and decimal digits that
// fit in 32 bits.
std::optional<uint32_t> parse_pty_id_header(std::string_view value);

}  // namespace orvem::pty

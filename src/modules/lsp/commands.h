// The six language-server commands. lsp_spawn, lsp_send, lsp_detect and lsp_resolve_root run as tasks
// and move their blocking part (which may wait for the login environment) to the blocking pool;
// lsp_kill and lsp_host_pid answer on the main thread.
#pragma once

#include "host/app.h"
#include "host/request.h"

namespace orvem::lsp {

void cmd_lsp_spawn(host::App& app, host::Request& req);
void cmd_lsp_send(host::App& app, host::Request& req);
void cmd_lsp_kill(host::App& app, host::Request& req);
void cmd_lsp_detect(host::App& app, host::Request& req);
void cmd_lsp_resolve_root(host::App& app, host::Request& req);
void cmd_lsp_host_pid(host::App& app, host::Request& req);

}  // namespace orvem::lsp

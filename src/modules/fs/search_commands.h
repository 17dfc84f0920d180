// The listing and search commands as the dispatcher calls them.
//
// fs_read_dir and list_subdirs read one folder and answer on the main thread. The commands that walk a
// whole tree (fs_search, fs_list_files, fs_glob, fs_grep, fs_grep_interactive) read their arguments on
// the main thread and then walk on the blocking pool, replying from there, so a large tree never holds
// the window. fs_grep_interactive takes its generation before it leaves the main thread, so a newer
// call stops an older one at once whatever the pool's order.
#pragma once

#include "host/app.h"
#include "host/request.h"

namespace orvem::fs {

void cmd_fs_read_dir(host::App& app, host::Request& req);
void cmd_list_subdirs(host::App& app, host::Request& req);
void cmd_fs_search(host::App& app, host::Request& req);
void cmd_fs_list_files(host::App& app, host::Request& req);
void cmd_fs_glob(host::App& app, host::Request& req);
void cmd_fs_grep(host::App& app, host::Request& req);
void cmd_fs_grep_interactive(host::App& app, host::Request& req);

}  // namespace orvem::fs

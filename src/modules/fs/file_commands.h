// The commands on single files and entries: reading, writing, metadata, creating, renaming,
// copying, trashing, images and watching.
#pragma once

#include "host/app.h"
#include "host/request.h"

namespace orvem::fs {

void cmd_fs_stat(host::App& app, host::Request& req);
void cmd_fs_read_file(host::App& app, host::Request& req);
void cmd_fs_write_file(host::App& app, host::Request& req);
void cmd_fs_read_image_base64(host::App& app, host::Request& req);
void cmd_fs_write_temp_image(host::App& app, host::Request& req);
void cmd_fs_canonicalize(host::App& app, host::Request& req);
void cmd_fs_create_dir(host::App& app, host::Request& req);
void cmd_fs_create_file(host::App& app, host::Request& req);
void cmd_fs_rename(host::App& app, host::Request& req);
void cmd_fs_copy(host::App& app, host::Request& req);
void cmd_fs_delete(host::App& app, host::Request& req);
void cmd_fs_watch_add(host::App& app, host::Request& req);
void cmd_fs_watch_remove(host::App& app, host::Request& req);

}  // namespace orvem::fs

/*
 * Maps each command name of the file-system module to its handler function. The table is a
 * function-local static constexpr array, so the span handed out stays valid for the life of the
 * program.
 */
#include "modules/fs/handlers.h"

#include "modules/fs/file_commands.h"
#include "modules/fs/search_commands.h"

namespace orvem::fs {

std::span<const host::HandlerEntry> command_handlers() {
  static constexpr host::HandlerEntry kHandlers[] = {
      {"fs_read_dir", &cmd_fs_read_dir},
      {"list_subdirs", &cmd_list_subdirs},
      {"fs_stat", &cmd_fs_stat},
      {"fs_read_file", &cmd_fs_read_file},
      {"fs_write_file", &cmd_fs_write_file},
      {"fs_read_image_base64", &cmd_fs_read_image_base64},
      {"fs_write_temp_image", &cmd_fs_write_temp_image},
      {"fs_canonicalize", &cmd_fs_canonicalize},
      {"fs_create_dir", &cmd_fs_create_dir},
      {"fs_create_file", &cmd_fs_create_file},
      {"fs_rename", &cmd_fs_rename},
      {"fs_copy", &cmd_fs_copy},
      {"fs_delete", &cmd_fs_delete},
      {"fs_list_files", &cmd_fs_list_files},
      {"fs_search", &cmd_fs_search},
      {"fs_glob", &cmd_fs_glob},
      {"fs_grep", &cmd_fs_grep},
      {"fs_grep_interactive", &cmd_fs_grep_interactive},
      {"fs_watch_add", &cmd_fs_watch_add},
      {"fs_watch_remove", &cmd_fs_watch_remove},
  };
  // The array converts to a span over all twenty entries.
  return kHandlers;
}

}  // namespace orvem::fs

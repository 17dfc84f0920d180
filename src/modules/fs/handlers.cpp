#include "modules/fs/handlers.h"

#include "modules/fs/search_commands.h"

namespace orvem::fs {

std::span<const host::HandlerEntry> command_handlers() {
  static constexpr host::HandlerEntry kHandlers[] = {
      {"fs_read_dir", &cmd_fs_read_dir},
      {"list_subdirs", &cmd_list_subdirs},
      {"fs_search", &cmd_fs_search},
      {"fs_list_files", &cmd_fs_list_files},
      {"fs_glob", &cmd_fs_glob},
      {"fs_grep", &cmd_fs_grep},
      {"fs_grep_interactive", &cmd_fs_grep_interactive},
  };
  return kHandlers;
}

}  // namespace orvem::fs

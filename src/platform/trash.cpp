/*
 * Asks GIO to move one path to the Trash, and returns GIO's error message, or "unknown error" when
 * there is none.
 */
#include "platform/trash.h"

#include <gio/gio.h>

namespace orvem::platform {

Status move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return ok_status();
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return err(std::move(text));
}

}  // namespace orvem::platform

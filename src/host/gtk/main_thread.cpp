#include "host/gtk/main_thread.h"

#include <glib.h>

#include <thread>

namespace orvem::host::gtk {

namespace {
std::thread::id g_main_id;

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_to_main(std::function<void()> fn) {
  // An idle source at default priority: sources of equal priority run in the order they were added,
  // so posted work keeps its order, and it is not starved by redraws the way low-priority idles are.
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
}

}  // namespace orvem::host::gtk

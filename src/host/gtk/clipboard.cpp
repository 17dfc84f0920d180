// The desktop's clipboard and primary selection, for the pages: the web view's own clipboard API
// does not see what another program put there, and it has no primary selection at all.
#include <chrono>
#include <future>
#include <memory>

#include "host/gtk/main_thread.h"
#include "host/gtk/shell.h"

namespace orvem::host::gtk {

namespace {
// A selection owner that never answers must not hold the caller for ever.
constexpr auto kAnswerWait = std::chrono::seconds(5);

using TextPromise = std::promise<std::optional<std::string>>;

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<TextPromise> promise(static_cast<TextPromise*>(data));
  promise->set_value(text ? std::optional<std::string>(text) : std::nullopt);
}
}  // namespace

Result<std::optional<std::string>> Shell::selection_text(bool primary) {
  GdkAtom which = primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
  if (on_main_thread()) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(which));
    if (!text) return std::optional<std::string>();
    std::optional<std::string> out(text);
    g_free(text);
    return out;
  }
  // Asked on the main thread, answered there once the owner has sent the text; the caller waits.
  auto promise = std::make_unique<TextPromise>();
  auto answer = promise->get_future();
  post_to_main([which, p = promise.release()] { gtk_clipboard_request_text(gtk_clipboard_get(which), &on_text, p); });
  if (answer.wait_for(kAnswerWait) != std::future_status::ready) {
    return err(std::string(primary ? "the primary selection" : "the clipboard") + " did not answer");
  }
  return answer.get();
}

Status Shell::set_primary_text(std::string text) {
  return run_on_main([&]() -> Status {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), text.data(), static_cast<gint>(text.size()));
    return ok_status();
  });
}

}  // namespace orvem::host::gtk

// A window whose web process ended (a crash, or out of memory) shows nothing until its page is loaded
// again. Loading it again is the program's own reload, so it asks first, as the close button does,
// while that would end work the old page left behind (the main page ends the terminals of the one
// before it); the question stays until the person answers or nothing would be lost any more.
#include "core/log.h"
#include "host/gtk/shell.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::navigation";

constexpr gint kLoadNow = 1;
constexpr gint kCloseWindow = 2;
constexpr guint kRecheckSeconds = 1;

struct ReloadWait {
  Shell* shell;
  std::string label;
};
}  // namespace

gboolean Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->exiting_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  ShellWindow* w = self->window_for_view(view);
  log::error(kTarget, "the page of window " + (w ? w->label() : std::string("?")) + " ended (" +
                          (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed") + ")");
  if (w) self->recover_page(*w);
  return TRUE;
}

void Shell::recover_page(ShellWindow& w) {
  w.lose_page();
  if (w.reload_question()) return;  // asked already
  const std::string cost = reload_cost_ ? reload_cost_(w.label()) : std::string();
  if (cost.empty()) {
    log::info(kTarget, "loading the page of window " + w.label() + " again");
    w.load_again();
    return;
  }
  log::warn(kTarget, "asking before loading the page of window " + w.label() + " again: " + cost);
  ask_before_reload(w, cost);
}

void Shell::ask_before_reload(ShellWindow& w, const std::string& cost) {
  GtkWidget* dialog = gtk_message_dialog_new(w.window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "The window stopped unexpectedly");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", cost.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Close Window", kCloseWindow, "_Load Now", kLoadNow, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), "Window stopped");
  w.set_reload_question(dialog);
  auto* wait = new ReloadWait{this, w.label()};
  g_signal_connect_data(dialog, "response", G_CALLBACK(&Shell::on_reload_answer), wait,
                        [](gpointer p, GClosure*) { delete static_cast<ReloadWait*>(p); }, GConnectFlags(0));
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kRecheckSeconds, &Shell::on_recheck_reload,
                             new ReloadWait{this, w.label()}, [](gpointer p) { delete static_cast<ReloadWait*>(p); });
  gtk_widget_show(dialog);
}

gboolean Shell::on_recheck_reload(gpointer data) {
  auto* wait = static_cast<ReloadWait*>(data);
  Shell* self = wait->shell;
  ShellWindow* w = self->window(wait->label);
  if (!w || !w->reload_question()) return G_SOURCE_REMOVE;
  const std::string cost = self->reload_cost_ ? self->reload_cost_(w->label()) : std::string();
  GtkWidget* dialog = w->reload_question();
  if (cost.empty()) {
    // What was running has ended: nothing to ask any more.
    w->set_reload_question(nullptr);
    gtk_widget_destroy(dialog);
    log::info(kTarget, "loading the page of window " + w->label() + " again: nothing left to lose");
    w->load_again();
    return G_SOURCE_REMOVE;
  }
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", cost.c_str());
  return G_SOURCE_CONTINUE;
}

void Shell::on_reload_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* wait = static_cast<ReloadWait*>(data);
  Shell* self = wait->shell;
  // Escape or the dialog's own close: the question stays, as nothing was chosen.
  if (response != kLoadNow && response != kCloseWindow) return;
  ShellWindow* w = self->window(wait->label);
  if (w && w->reload_question() == GTK_WIDGET(dialog)) w->set_reload_question(nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!w) return;
  if (response == kLoadNow) {
    log::info(kTarget, "loading the page of window " + w->label() + " again, as asked");
    w->load_again();
  } else {
    gtk_window_close(w->window());
  }
}

}  // namespace orvem::host::gtk

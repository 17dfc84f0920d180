/*
 * Gives freed heap memory back to the system after two quiet seconds. heap_in_use stamps the time
 * of use and, once trim_when_quiet has started things, arms a single one-shot timer. When that
 * timer fires early because use came since, it re-arms for what is left of the quiet spell; only
 * then does it trim.
 */
#include "host/gtk/quiet_trim.h"

#include <glib.h>
#include <malloc.h>

#include "core/program_pages.h"

namespace orvem::host::gtk {

namespace {

constexpr gint64 kQuietUs = 2 * G_USEC_PER_SEC;

bool started = false;
bool armed = false;
bool first = true;
gint64 last_use_us = 0;

void arm(gint64 delay_us);

gboolean on_timer(gpointer) {
  armed = false;
  const gint64 quiet_for = g_get_monotonic_time() - last_use_us;
  if (quiet_for < kQuietUs) {
    arm(kQuietUs - quiet_for);
    return G_SOURCE_REMOVE;
  }
  // Reading the mappings allocates: done before the trim, which then returns that too.
  if (first) {
    first = false;
    release_program_file_pages();
  }
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void arm(gint64 delay_us) {
  armed = true;
  // Rounds up to whole milliseconds so the timer never fires before the spell is over: 1500 µs
  // waits 2 ms.
  g_timeout_add(static_cast<guint>((delay_us + 999) / 1000), &on_timer, nullptr);
}

}  // namespace

void heap_in_use() {
  last_use_us = g_get_monotonic_time();
  if (started && !armed) arm(kQuietUs);
}

void trim_when_quiet() {
  if (started) return;
  started = true;
  heap_in_use();
}

}  // namespace orvem::host::gtk

// Ways of carrying raw bytes from the host into a page, in a bare web view with no code of the
// program: the one the program uses (base64 inside evaluated scripts of about 1 MiB, one evaluation in
// flight, decoded with Uint8Array.fromBase64); a streamed response of an app scheme (a pipe the host
// writes, read by the page with fetch and a stream reader); and user messages carrying the bytes as
// such to a web process extension (page_extension.cpp) that hands them to the page, one in flight; and a
// page function called with the base64 text as its argument (webkit_web_view_call_async_javascript_function),
// so that the page runs the same short source each time and never reads the bytes as source. The
// page hands every piece to a stand-in for the terminal's parser that is busy for bytes / rate, so that
// what the transport takes from the page's main thread shows as time added to the parser's.
//
//   bench_transport_probe script|stream|message|call|pty MEGABYTES PARSER_MB_PER_S
//   PROBE_PIECE_KIB (768): the bytes of one piece; PROBE_IN_FLIGHT (1): pieces handed over before the
//   first is answered (not for stream)
//
// And, for the ceiling every terminal shares, no web view at all: `cat` of a file of such lines in a
// pseudo-terminal, read as fast as it comes by a reader that does nothing else (pty; the CPU figure
// is the reader's, as the channel's leaves out cat's).
//
// Prints one line: mode, megabytes, wall ms (from the page's start request to its last byte) and the
// CPU seconds the web process, the network process and this (the UI) process spent meanwhile. The
// stream's bytes carry no framing, so its figures are the best that path could reach.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pty.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

enum class Mode { Script, Stream, Message, Call };

Mode g_mode = Mode::Script;
size_t g_total = 0;
size_t g_sent = 0;
size_t g_in_flight = 0;
size_t g_max_in_flight = 1;  // PROBE_IN_FLIGHT
GVariant* g_call_args = nullptr;  // the call mode's argument, the same each time
std::string g_payload;  // one piece of text the host sends over and over
std::string g_script;   // the script mode's evaluation, the same each time
WebKitWebView* g_view = nullptr;
int g_pipe = -1;

struct Cpu {
  double web = 0, network = 0, ui = 0;
};
Cpu g_start_cpu;
std::chrono::steady_clock::time_point g_start;

// The page's stand-in for the terminal's parser; run for every piece, in both modes.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
'use strict';
const rate = Number(new URLSearchParams(location.search).get('rate')) || 0;
let n = 0;
function parse(bytes) {
  n += bytes.length;
  if (!rate) return;
  const until = performance.now() + bytes.length / (rate * 1000);
  while (performance.now() < until) {}
}
function done() { fetch('probe://app/done', { method: 'POST', body: String(n) }); }
window.take = (piece) => {
  if (typeof piece !== 'string') return parse(piece);
  parse(Uint8Array.fromBase64 ? Uint8Array.fromBase64(piece) : Uint8Array.from(atob(piece), (c) => c.charCodeAt(0)));
};
window.finish = done;
(async () => {
  if (!location.search.includes('mode=stream')) { fetch('probe://app/start', { method: 'POST' }); return; }
  const reader = (await fetch('probe://app/stream')).body.getReader();
  for (;;) {
    const { done: end, value } = await reader.read();
    if (end) break;
    parse(value);
  }
  done();
})();
</script></body></html>)HTML";

double seconds(const char* stat_line) {
  // Fields after the command's closing parenthesis: state is the 3rd; utime and stime the 14th and 15th.
  const char* p = std::strrchr(stat_line, ')');
  if (!p) return 0;
  unsigned long user = 0, system = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return 0;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Cpu cpu_now() {
  Cpu cpu;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  cpu.ui = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (!proc) return cpu;
  while (const char* name = g_dir_read_name(proc)) {
    const std::string base = std::string("/proc/") + name;
    gchar* stat = nullptr;
    if (!g_file_get_contents((base + "/stat").c_str(), &stat, nullptr, nullptr)) continue;
    const char* close = std::strrchr(stat, ')');
    int parent = 0;
    if (close && std::sscanf(close + 2, "%*c %d", &parent) == 1 && parent == getpid()) {
      if (std::strstr(stat, "(WebKitWebProces")) cpu.web += seconds(stat);
      if (std::strstr(stat, "(WebKitNetworkPr")) cpu.network += seconds(stat);
    }
    g_free(stat);
  }
  g_dir_close(proc);
  return cpu;
}

void start_clock() {
  g_start_cpu = cpu_now();
  g_start = std::chrono::steady_clock::now();
}

void evaluate_next();

void on_evaluated(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) g_object_unref(v);
  if (error) {
    std::fprintf(stderr, "evaluation failed: %s\n", error->message);
    g_error_free(error);
  }
  --g_in_flight;
  evaluate_next();
}

void call_next();

void on_called(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(v);
  }
  if (error) {
    std::fprintf(stderr, "the call failed: %s\n", error->message);
    std::exit(1);
  }
  --g_in_flight;
  call_next();
}

void finish_when_done() {
  if (g_in_flight == 0) webkit_web_view_evaluate_javascript(g_view, "finish()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A page function called with the base64 text as its argument: the source is the same short text
// each time, so the page compiles nothing new and never reads the bytes as source.
void call_next() {
  if (g_sent >= g_total) return finish_when_done();
  while (g_sent < g_total && g_in_flight < g_max_in_flight) {
    g_sent += g_payload.size();
    ++g_in_flight;
    webkit_web_view_call_async_javascript_function(g_view, "take(piece)", -1, g_call_args, nullptr, nullptr, nullptr,
                                                   on_called, nullptr);
  }
}

void send_message_next();

void on_replied(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(reply);
  }
  if (error) {
    std::fprintf(stderr, "the message failed (is the extension there?): %s\n", error->message);
    std::exit(1);
  }
  --g_in_flight;
  send_message_next();
}

void send_message_next() {
  static GBytes* piece = g_bytes_new_static(g_payload.data(), g_payload.size());
  if (g_sent >= g_total) return finish_when_done();
  while (g_sent < g_total && g_in_flight < g_max_in_flight) {
    g_sent += g_payload.size();
    ++g_in_flight;
    GVariant* bytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, piece, TRUE);
    webkit_web_view_send_message_to_page(g_view, webkit_user_message_new("bytes", bytes), nullptr, on_replied, nullptr);
  }
}

void evaluate_next() {
  if (g_sent >= g_total) return finish_when_done();
  while (g_sent < g_total && g_in_flight < g_max_in_flight) {
    g_sent += g_payload.size();
    ++g_in_flight;
    webkit_web_view_evaluate_javascript(g_view, g_script.data(), static_cast<gssize>(g_script.size()), nullptr,
                                        nullptr, nullptr, on_evaluated, nullptr);
  }
}

gboolean on_pipe_writable(gint fd, GIOCondition, gpointer) {
  while (g_sent < g_total) {
    const size_t off = g_sent % g_payload.size();
    const ssize_t n = write(fd, g_payload.data() + off, g_payload.size() - off);
    if (n < 0) {
      if (errno == EAGAIN) return G_SOURCE_CONTINUE;
      std::perror("write");
      break;
    }
    g_sent += static_cast<size_t>(n);
  }
  close(fd);
  g_pipe = -1;
  return G_SOURCE_REMOVE;
}

void answer(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, const char* type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void answer_empty(WebKitURISchemeRequest* request) {
  GInputStream* none = g_memory_input_stream_new();
  answer(request, none, 0, "text/plain");
  g_object_unref(none);
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/start") {
    answer_empty(request);
    start_clock();
    if (g_mode == Mode::Message) {
      send_message_next();
    } else if (g_mode == Mode::Call) {
      call_next();
    } else {
      evaluate_next();
    }
    return;
  }
  if (path == "/stream") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      std::perror("pipe2");
      std::exit(1);
    }
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_pipe = fds[1];
    GInputStream* in = g_unix_input_stream_new(fds[0], TRUE);
    answer(request, in, -1, "application/octet-stream");
    g_object_unref(in);
    start_clock();
    g_unix_fd_add(g_pipe, G_IO_OUT, on_pipe_writable, nullptr);
    return;
  }
  if (path == "/done") {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
    const Cpu end = cpu_now();
    static constexpr const char* kNames[] = {"script", "stream", "message", "call"};
    std::printf("%s %.0f MiB wall %.0f ms cpu web %.2f s network %.2f s ui %.2f s\n",
                kNames[static_cast<int>(g_mode)], static_cast<double>(g_total) / (1 << 20), ms,
                end.web - g_start_cpu.web, end.network - g_start_cpu.network, end.ui - g_start_cpu.ui);
    std::fflush(stdout);
    answer_empty(request);
    gtk_main_quit();
    return;
  }
  GInputStream* page = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  answer(request, page, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(page);
}

// The pty mode: cat of `total` bytes of lines through a pseudo-terminal, read and thrown away.
int run_pty(size_t total) {
  const std::string line = "The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+ {}[]|;:,.<>?\n";
  gchar* path = nullptr;
  const int fd = g_file_open_tmp("transport-pty-XXXXXX", &path, nullptr);
  if (fd < 0) return 1;
  std::string block;
  while (block.size() + line.size() <= (1 << 20)) block += line;
  for (size_t n = 0; n < total; n += block.size()) {
    if (write(fd, block.data(), std::min(block.size(), total - n)) < 0) return 1;
  }
  close(fd);
  winsize size{27, 96, 0, 0};
  const Cpu start = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    execlp("cat", "cat", path, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return 1;
  std::string buf(1 << 16, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = read(master, buf.data(), buf.size());
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once cat has closed the terminal
    }
  }
  waitpid(child, nullptr, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const Cpu end = cpu_now();
  close(master);
  unlink(path);
  g_free(path);
  // The terminal turns each newline into two bytes; the figure counts the lines' bytes, as the channel's.
  std::printf("pty %.0f MiB wall %.0f ms cpu web 0.00 s network 0.00 s ui %.2f s (%zu bytes read)\n",
              static_cast<double>(total) / (1 << 20), ms, end.ui - start.ui, got);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "pty") return run_pty(static_cast<size_t>(std::atof(argv[2]) * (1 << 20)));
  gtk_init(&argc, &argv);
  const std::string mode = argc == 4 ? argv[1] : "";
  if (mode != "script" && mode != "stream" && mode != "message" && mode != "call") {
    std::fprintf(stderr, "usage: %s script|stream|message|call|pty MEGABYTES PARSER_MB_PER_S\n", argv[0]);
    return 2;
  }
  g_mode = mode == "script" ? Mode::Script : mode == "stream" ? Mode::Stream : mode == "message" ? Mode::Message : Mode::Call;
  const char* piece_kib = std::getenv("PROBE_PIECE_KIB");
  const size_t piece = piece_kib ? static_cast<size_t>(std::atol(piece_kib)) * 1024 : 768 * 1024;
  if (const char* n = std::getenv("PROBE_IN_FLIGHT")) g_max_in_flight = std::max(1L, std::atol(n));
  g_total = static_cast<size_t>(std::atof(argv[2]) * (1 << 20));
  const std::string rate = argv[3];

  // Lines of text, as cat of a text file gives; 768 KiB is about 1 MiB of base64, the program's batch.
  const std::string line = "The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+ {}[]|;:,.<>?\r\n";
  while (g_payload.size() + line.size() <= piece) g_payload += line;
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(g_payload.data()), g_payload.size());
  g_script = std::string("take('") + b64 + "')";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "piece", g_variant_new_string(b64));
  g_call_args = g_variant_ref_sink(g_variant_builder_end(&args));
  g_free(b64);

  WebKitWebContext* context = webkit_web_context_get_default();
  if (g_mode == Mode::Message) {
#ifdef ORVEM_TRANSPORT_EXTENSION_DIR
    webkit_web_context_set_web_extensions_directory(context, ORVEM_TRANSPORT_EXTENSION_DIR);
#else
    std::fprintf(stderr, "built without the web process extension (webkit2gtk-web-extension-4.1)\n");
    return 2;
#endif
  }
  webkit_web_context_register_uri_scheme(context, "probe", on_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "probe");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "probe");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  gtk_widget_show_all(window);
  const std::string uri = std::string("probe://app/index.html?mode=") + argv[1] + "&rate=" + rate;
  webkit_web_view_load_uri(g_view, uri.c_str());
  gtk_main();
  return 0;
}

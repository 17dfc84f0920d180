// The process entry and `run`: start-up in its fixed order, the event loop, and the exit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/config.h"
#include "app/dispatcher.h"
#include "app/launch_dir.h"
#include "app/reload_cost.h"
#include "app/shell_commands.h"
#include "app/startup.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/thread.h"
#include "host/gtk/shell.h"

namespace {

using namespace orvem;

constexpr size_t kContextStack = 8 * 1024 * 1024;

// The set-up step: the main window, created hidden; its page shows it once it has rendered.
Status setup_main_window(host::gtk::Shell& shell) { return shell.create(app::main_window_params()); }

// AppContext is built by one long straight-line routine; it gets a thread with a large stack.
app::AppContext build_context() {
  std::optional<app::AppContext> built;
  auto thread = NamedThread::spawn("orvem-context", kContextStack, [&built] {
    try {
      built.emplace(app::build_app_context(app::embedded_assets()));
    } catch (...) {
    }
  });
  if (!thread) fatal("unable to create thread with 8MiB stack");
  thread->join();
  if (!built) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::fflush(nullptr);
    ::_exit(101);
  }
  return std::move(*built);
}

// A new process of the program with the same arguments; this one then ends, so what it started is
// not left to the new one (an exec would inherit them as children it never reaps).
bool start_again(const std::vector<std::string>& args) {
  // After an update replaced the program, this is the new one at the same path.
  auto exe = paths::program_file();
  if (!exe) {
    log::error("orvem_lib", "cannot start again: " + exe.error());
    return false;
  }
  const std::string program = *exe;
  proc::SpawnOptions opts;
  opts.program = program;
  opts.argv0 = args.empty() ? program : args[0];
  opts.args.assign(args.begin() + (args.empty() ? 0 : 1), args.end());
  opts.stdin_mode = opts.stdout_mode = opts.stderr_mode = proc::Stdio::Inherit;
  auto child = proc::spawn(opts);
  if (!child) {
    log::error("orvem_lib", "cannot start again: " + child.error());
    return false;
  }
  (void)child->release();  // not ours to wait for
  return true;
}

[[noreturn]] void run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  host::gtk::ShellOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") options.automation = true;
  }
  if (options.automation) {
    for (const std::string& a : args) {
      if (a.starts_with("--automation-update-feed=")) options.test_update_feed = a.substr(a.find('=') + 1);
      if (a.starts_with("--automation-update-key=")) options.test_update_key = a.substr(a.find('=') + 1);
    }
  }
  if (!options.automation) {
    // These open WebKit's remote inspector on a local port, from which anyone on the machine could
    // script the app's pages. Only the test driver may ask for that, through --automation.
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  const std::optional<std::string> launch_dir = app::launch_dir_from_args(args);  // 1
  app::init_startup_dir(launch_dir);                                             // 2
  host::gtk::ShellBuilder builder(options);                                      // 3: with the invoke key
  for (auto& [name, install] : host::gtk::standard_facilities()) {               // 4
    builder.facility(name, std::move(install));
  }
  builder.setup(setup_main_window);                              // 5
  app::register_managed_states(builder.app(), launch_dir);       // 6
  app::start_background_loads(builder.app());
  builder.dispatcher(app::command_dispatcher);                   // 7
  app::AppContext context = build_context();                     // 8
  auto shell = builder.build(std::move(context));                // 9
  if (!shell) fatal("error while building the application: " + shell.error());
  host::App& app = (*shell)->app();
  (*shell)->set_reload_cost([&app](std::string_view window) { return app::reload_cost(app, window); });
  const auto outcome = (*shell)->run(app::on_exit_event);        // 10
  std::fflush(nullptr);
  if (outcome.restart && !start_again(args)) ::_exit(1);
  // Threads of the runtime may still be inside long work; nothing of theirs needs to finish.
  ::_exit(outcome.status);
}

}  // namespace

int main(int argc, char** argv) {
  orvem::app::prepare_process();
  run(argc, argv);
}

// Log records with a level and a target (the module path of their origin, such as
// "orvem_lib::modules::pty"). Records below the minimum level (info by default) are dropped before
// they are formatted into a sink. Sinks are installed by the host: standard output and the log file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvem::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(Level l);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Returns an id for remove_sink. Sinks run under the logger's lock, in order of installation.
int add_sink(Sink sink);
void remove_sink(int id);
void set_min_level(Level l);
Level min_level();
bool enabled(Level l);

void write(Level l, std::string_view target, std::string_view message);

inline void trace(std::string_view t, std::string_view m) { write(Level::Trace, t, m); }
inline void debug(std::string_view t, std::string_view m) { write(Level::Debug, t, m); }
inline void info(std::string_view t, std::string_view m) { write(Level::Info, t, m); }
inline void warn(std::string_view t, std::string_view m) { write(Level::Warn, t, m); }
inline void error(std::string_view t, std::string_view m) { write(Level::Error, t, m); }

// Formats a record as one line: "[2026-12-14][15:03:00][INFO][target] message".
std::string format_line(const Record& r);

// A sink appending to a file that is deleted and begun anew once it has reached `max_bytes`.
Sink file_sink(std::string path, size_t max_bytes);
Sink stdout_sink();

}  // namespace orvem::log

/*
 * Turns the window-state file into a map of window geometry by label and back, and decides how
 * much of a saved geometry to apply. Loading reads the file, parses it as bounded JSON and checks
 * each entry on its own, so one entry without a sane size or position is dropped while the rest
 * are kept. Saving writes the whole map at once through an atomic write. position_on_screens and
 * merge_geometry work on a parsed entry: a caller checks the saved position against the current
 * screens, then takes over only the parts its flags name.
 */
#include "host/window_state.h"

#include "core/atomic_file.h"
#include "core/file_read.h"
#include "core/json_parse.h"

namespace orvem::host {

namespace {
// Bound on every value read back: sizes run from 1 to it, positions from its negative to it.
constexpr int kMaxExtent = 100000;

// Stores into out only when the key holds an integer within lo..hi. A float, a string or an
// out-of-range value leaves out untouched and answers false, and the caller then skips the whole
// entry. Reading through int64_t catches a value too large for int before it is narrowed.
bool read_int(const Json& obj, const char* key, int lo, int hi, int& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return false;
  const int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// A missing or non-boolean flag keeps the default already in out.
void read_bool(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_boolean()) out = it->get<bool>();
}
}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  auto j = parse_json_bounded(text);
  if (!j || !j->is_object()) return out;
  for (auto& [label, v] : j->items()) {
    if (!v.is_object()) continue;
    WindowGeometry g;
    // Example: {"width": 0} fails the lower bound of 1, and that label gets no entry at all.
    if (!read_int(v, "width", 1, kMaxExtent, g.width) || !read_int(v, "height", 1, kMaxExtent, g.height)) continue;
    if (!read_int(v, "x", -kMaxExtent, kMaxExtent, g.x) || !read_int(v, "y", -kMaxExtent, kMaxExtent, g.y)) continue;
    read_bool(v, "maximized", g.maximized);
    read_bool(v, "fullscreen", g.fullscreen);
    read_bool(v, "decorated", g.decorated);
    out[label] = g;
  }
  return out;
}

std::string serialize_window_states(const WindowStates& states) {
  Json j = Json::object();
  for (const auto& [label, g] : states) {
    j[label] = Json{{"width", g.width},         {"height", g.height},         {"x", g.x}, {"y", g.y},
                    {"maximized", g.maximized}, {"fullscreen", g.fullscreen}, {"decorated", g.decorated}};
  }
  // The replace handler writes invalid UTF-8 in a label as replacement characters instead of
  // throwing.
  return j.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

WindowStates load_window_states(const std::string& folder) {
  auto content = read_regular_file(folder + "/" + std::string(kWindowStateFile));
  if (!content) return {};
  return parse_window_states(*content);
}

Status save_window_states(const std::string& folder, const WindowStates& states) {
  return write_file_atomic(folder + "/" + std::string(kWindowStateFile), serialize_window_states(states));
}

bool position_on_screens(const WindowGeometry& g, const std::vector<ScreenRect>& screens) {
  // At least this much of the window's top part must be on a screen, so it can be grabbed.
  constexpr int kGrip = 50;
  for (const auto& s : screens) {
    // Example: a window at x=-1000 with width 800 on a screen spanning 0..1920 gives left 0 and
    // right -200, a negative overlap, so it is not on that screen.
    const int64_t left = std::max<int64_t>(g.x, s.x);
    const int64_t right = std::min<int64_t>(int64_t{g.x} + g.width, int64_t{s.x} + s.width);
    const int64_t top = std::max<int64_t>(g.y, s.y);
    // Vertically only the window's top strip counts, at most kGrip tall.
    const int64_t bottom = std::min<int64_t>(int64_t{g.y} + std::min(g.height, kGrip), int64_t{s.y} + s.height);
    // The horizontal overlap must reach kGrip, or the whole width of a narrower window, while any
    // vertical overlap of the strip is enough.
    if (right - left >= std::min(g.width, kGrip) && bottom - top > 0) return true;
  }
  return false;
}

WindowGeometry merge_geometry(const WindowGeometry& current, const WindowGeometry& saved, uint32_t flags) {
  WindowGeometry g = current;
  if (flags & kStateSize) {
    g.width = saved.width;
    g.height = saved.height;
  }
  if (flags & kStatePosition) {
    g.x = saved.x;
    g.y = saved.y;
  }
  if (flags & kStateMaximized) g.maximized = saved.maximized;
  if (flags & kStateFullscreen) g.fullscreen = saved.fullscreen;
  if (flags & kStateDecorations) g.decorated = saved.decorated;
  return g;
}

}  // namespace orvem::host

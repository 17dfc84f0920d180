// What the window-state facility keeps of each window in ".window-state.json" in the
// application-data folder: size, position, maximized, full-screen and decorations, by window label.
// Visibility is never kept: each window keeps the visibility it was created with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvem::host {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// Which parts restore_state and save_window_state act on (a bit set; all by default).
enum WindowStateFlags : uint32_t {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,  // accepted, never acted on
  kStateDecorations = 16,
  kStateFullscreen = 32,
  kStateAll = 63,
};

struct WindowGeometry {
  int x = 0, y = 0;           // logical pixels, the window's position on the screen
  int width = 0, height = 0;  // logical pixels, the content's size (the normal size when maximized)
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// Entries that are not objects with sane numbers are skipped; text that is not JSON gives none.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);

// Reads the file in `folder`; a missing or unreadable file gives no states.
WindowStates load_window_states(const std::string& folder);
Status save_window_states(const std::string& folder, const WindowStates& states);

// Whether a window at this geometry would show at least a grip of itself on one of the screens; a
// saved position from a screen that is gone is not restored.
bool position_on_screens(const WindowGeometry& g, const std::vector<ScreenRect>& screens);

// `saved` with only the parts in `flags` taken over `current`.
WindowGeometry merge_geometry(const WindowGeometry& current, const WindowGeometry& saved, uint32_t flags);

}  // namespace orvem::host

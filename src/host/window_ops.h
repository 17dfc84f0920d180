// Window operations the back end asks of the shell. The windowed host implements them on the main
// thread (a call from another thread waits for the main thread to carry it out); tests use a fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem::host {

struct WindowParams {
  std::string label;
  std::string page;  // path of the embedded page, with an optional query ("settings.html?tab=x")
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = false;
  bool resizable = true;
  bool always_on_top = false;
};

struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual Status create(const WindowParams& params) = 0;
  // Physical pixels.
  virtual std::optional<Point> outer_position(std::string_view label) = 0;
  virtual std::optional<Size> outer_size(std::string_view label) = 0;
  virtual Status set_outer_position(std::string_view label, Point p) = 0;
  virtual Status center(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Status destroy(std::string_view label) = 0;

  // The desktop's text selections: the clipboard, or the primary selection (the text last selected
  // anywhere, pasted with the middle button). Null when the selection holds no text.
  virtual Result<std::optional<std::string>> selection_text(bool primary) {
    (void)primary;
    return err("no clipboard");
  }
  // Makes `text` the primary selection, as selecting text in a terminal does.
  virtual Status set_primary_text(std::string text) {
    (void)text;
    return err("no clipboard");
  }
  // While on, the window's close button asks the window's page (the event "orvem:close-requested")
  // instead of closing; the page closes the window itself once it may. A new document starts off.
  virtual Status guard_close(std::string_view label, bool on) {
    (void)label;
    (void)on;
    return err("no window system");
  }
};

}  // namespace orvem::host

/*
 * Decides, before WebKit starts, whether to turn off its DMA-BUF renderer. A value already in the
 * environment wins. Otherwise software_gl_reason weighs LIBGL_ALWAYS_SOFTWARE, whether a GPU
 * device node exists, and a callback that reads the GL renderer's name through a throwaway EGL
 * context. The returned string only describes the choice for the log.
 */
#include "host/gtk/renderer.h"

#include <EGL/egl.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/renderer_choice.h"

namespace orvem::host::gtk {

namespace {
// True when /dev/dri holds a render or card node. A missing or unreadable folder gives false, as
// the error code makes the iterator end rather than throw.
bool has_gpu_device() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
  }
  return false;
}

// The GL renderer's name on the display, from a throwaway EGL context (GLES 2, 1x1 pbuffer).
std::optional<std::string> egl_renderer(GdkDisplay* display) {
  // Only X11 displays are probed; any other display gives no name.
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  EGLDisplay dpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(gdk_x11_display_get_xdisplay(display)));
  if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) return std::nullopt;
  std::optional<std::string> name;
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surface_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // Any failed step leaves the name empty. Whatever was created is still destroyed, and the
  // display is always terminated.
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(dpy, config_attrs, &config, 1, &configs) && configs == 1) {
    EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attrs);
    EGLSurface surface = eglCreatePbufferSurface(dpy, config, surface_attrs);
    using GetString = const unsigned char* (*)(unsigned int);
    // glGetString is fetched through EGL, so this file calls no GL symbol directly.
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && get_string &&
        eglMakeCurrent(dpy, surface, surface, context)) {
      constexpr unsigned int kGlRenderer = 0x1F01;
      if (const unsigned char* s = get_string(kGlRenderer)) name = reinterpret_cast<const char*>(s);
      // Released before the surface and context are destroyed.
      eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(dpy, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(dpy, context);
  }
  eglTerminate(dpy);
  return name;
}
}  // namespace

std::string choose_renderer(GdkDisplay* display) {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return "as the environment sets it";
  // With software GL (llvmpipe), WebKit's DMA-BUF renderer composites through GL in both processes:
  // slower to start, more memory, later frames. Hardware GPUs keep WebKit's own choice.
  auto reason = software_gl_reason(std::getenv("LIBGL_ALWAYS_SOFTWARE"), has_gpu_device(),
                                   [display] { return egl_renderer(display); });
  if (!reason) return "WebKit's default";
  // The last argument 0 would keep an existing value, but none exists here: the check at the top
  // returned early if one did.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  return "software GL (" + *reason + "), DMA-BUF renderer off";
}

}  // namespace orvem::host::gtk

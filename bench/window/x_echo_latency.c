// Key to echo on the screen, as the X server sees it: presses a letter through XTEST and waits until
// the pixels of the window change (XDAMAGE tells when something was drawn; the pixels are compared, so
// a repaint that changes nothing does not count). The same measure fits any terminal on the server.
//
//   x_echo_latency WINDOW COUNT [PAUSE_MIN_MS PAUSE_MAX_MS]
//
// Prints one latency in milliseconds per line. Every 40 keys it sends Ctrl+U so the line never wraps
// (that echo is waited for and not counted). The window must have the keyboard focus.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static Display* dpy;
static Window win;
static int damage_event;
static Damage damage;
static int width, height;

static XImage* grab(void) { return XGetImage(dpy, win, 0, 0, width, height, AllPlanes, ZPixmap); }

static int differs(XImage* a, XImage* b, XRectangle r) {
  for (int y = r.y; y < r.y + r.height && y < height; y++)
    for (int x = r.x; x < r.x + r.width && x < width; x++)
      if (XGetPixel(a, x, y) != XGetPixel(b, x, y)) return 1;
  return 0;
}

// Waits for a damaged area whose pixels differ from `before`; returns when it was seen, or -1 after
// `timeout_ms`.
static double wait_change(XImage* before, double timeout_ms) {
  const double end = now_ms() + timeout_ms;
  XserverRegion region = XFixesCreateRegion(dpy, NULL, 0);
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != damage_event + XDamageNotify) continue;
      const double t = now_ms();
      XDamageSubtract(dpy, damage, None, region);
      int n = 0;
      XRectangle* rects = XFixesFetchRegion(dpy, region, &n);
      int changed = 0;
      if (n > 0) {
        XImage* after = grab();
        for (int i = 0; i < n && !changed; i++) changed = differs(before, after, rects[i]);
        XDestroyImage(after);
      }
      if (rects) XFree(rects);
      if (changed) {
        XFixesDestroyRegion(dpy, region);
        return t;
      }
    }
    const double left = end - now_ms();
    if (left <= 0) break;
    struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, left > 50 ? 50 : (int)left + 1);
  }
  XFixesDestroyRegion(dpy, region);
  return -1;
}

static void key(KeySym sym, int ctrl) {
  const KeyCode ctl = XKeysymToKeycode(dpy, XK_Control_L);
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  if (ctrl) XTestFakeKeyEvent(dpy, ctl, True, 0);
  XTestFakeKeyEvent(dpy, code, True, 0);
  XTestFakeKeyEvent(dpy, code, False, 0);
  if (ctrl) XTestFakeKeyEvent(dpy, ctl, False, 0);
  XFlush(dpy);
}

static void settle(int ms) {
  // Lets the screen go quiet and drops the damage it reported meanwhile.
  const double end = now_ms() + ms;
  while (now_ms() < end) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    struct timespec ts = {0, 2 * 1000 * 1000};
    nanosleep(&ts, NULL);
  }
  XDamageSubtract(dpy, damage, None, None);
  XSync(dpy, False);
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s WINDOW COUNT [PAUSE_MIN_MS PAUSE_MAX_MS]\n", argv[0]);
    return 2;
  }
  win = (Window)strtoul(argv[1], NULL, 0);
  const int count = atoi(argv[2]);
  const int pause_min = argc > 3 ? atoi(argv[3]) : 5;
  const int pause_max = argc > 4 ? atoi(argv[4]) : 25;
  if (!(dpy = XOpenDisplay(NULL))) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  int error_base, ev, er, maj, min;
  if (!XDamageQueryExtension(dpy, &damage_event, &error_base) || !XTestQueryExtension(dpy, &ev, &er, &maj, &min)) {
    fprintf(stderr, "the server lacks DAMAGE or XTEST\n");
    return 1;
  }
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, win, &attrs);
  width = attrs.width;
  height = attrs.height;
  damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
  srand((unsigned)now_ms());
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  settle(300);
  for (int i = 0; i < count; i++) {
    if (i > 0 && i % 40 == 0) {
      XImage* before = grab();
      key(XK_u, 1);
      wait_change(before, 2000);
      XDestroyImage(before);
      settle(60);
    }
    XImage* before = grab();
    XDamageSubtract(dpy, damage, None, None);
    const double t0 = now_ms();
    key(XStringToKeysym((char[]){letters[i % 26], 0}), 0);
    const double t1 = wait_change(before, 2000);
    XDestroyImage(before);
    if (t1 < 0) {
      fprintf(stderr, "key %d: no echo within 2 s\n", i);
      return 1;
    }
    printf("%.2f\n", t1 - t0);
    fflush(stdout);
    settle(pause_min + rand() % (pause_max - pause_min + 1));
  }
  XImage* before = grab();
  key(XK_u, 1);
  wait_change(before, 2000);
  XDestroyImage(before);
  return 0;
}

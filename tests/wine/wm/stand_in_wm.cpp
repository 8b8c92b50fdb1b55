// A stand-in window manager for the tests of the Windows build under Wine on
// a virtual display. Wine waits for a window manager to confirm each window's
// state (the WM_STATE property) and, with none there, stalls the program for
// about two seconds whenever a window closes. This one does the part and
// nothing more: it maps and configures windows exactly as asked (no frames,
// no placement of its own), keeps WM_STATE up to date, and gives the focus
// to a window when it is mapped. It ends when the display goes away or on
// SIGTERM.
//
// usage: stand-in-wm        (on $DISPLAY)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <cstdio>

namespace {

volatile sig_atomic_t gStop = 0;
void onStop(int) {
  gStop = 1;
}

bool gOtherManager = false;
int onStartError(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) gOtherManager = true;
  return 0;
}
// Windows vanish between an event and our answer to it; that is no error.
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

void setState(Display* d, Atom wmState, Window w, long state) {
  const long data[2] = {state, None};
  XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data), 2);
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "stand-in-wm: cannot open the display\n");
    return 1;
  }
  struct sigaction sa = {};
  sa.sa_handler = onStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  const Window root = DefaultRootWindow(d);
  XSetErrorHandler(onStartError);
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
  if (gOtherManager) {
    std::fprintf(stderr, "stand-in-wm: another window manager runs\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  std::printf("stand-in-wm: ready\n");
  std::fflush(stdout);

  const int fd = ConnectionNumber(d);
  while (gStop == 0) {
    if (XPending(d) == 0) {
      // Wait for the display without missing a signal for long.
      fd_set in;
      FD_ZERO(&in);
      FD_SET(fd, &in);
      timeval tv = {0, 200000};
      select(fd + 1, &in, nullptr, nullptr, &tv);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case MapRequest:
        XMapWindow(d, e.xmaprequest.window);
        setState(d, wmState, e.xmaprequest.window, NormalState);
        XSetInputFocus(d, e.xmaprequest.window, RevertToPointerRoot, CurrentTime);
        break;
      case ConfigureRequest: {
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges changes = {};
        changes.x = r.x;
        changes.y = r.y;
        changes.width = r.width;
        changes.height = r.height;
        changes.border_width = r.border_width;
        changes.sibling = r.above;
        changes.stack_mode = r.detail;
        XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &changes);
        break;
      }
      case UnmapNotify:
        if (e.xunmap.event == root) setState(d, wmState, e.xunmap.window, WithdrawnState);
        break;
      default:
        break;
    }
    XFlush(d);
  }
  XCloseDisplay(d);
  return 0;
}

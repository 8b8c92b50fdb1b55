// launch_mapped: starts a program and reports how long it took from the fork
// to the moment its top-level window, found by title, was mapped on the X
// display. The program is left running; its process id is printed so the
// caller can measure it further and stop it.
//
//   launch_mapped [--timeout S] TITLE -- PROGRAM [ARGS...]
//
// Output (one line, on success): "pid=<pid> window=<id> mapped_ms=<ms>".
// Exit status 0 when the window appeared, 3 when the program ended first,
// 4 on time-out (the program is then stopped), 1 or 2 for other failures.
//
// No window manager runs under Xvfb, so top-level windows are children of
// the root window and their MapNotify reaches a client that selected
// SubstructureNotify on the root. The title is read from _NET_WM_NAME (UTF-8)
// or WM_NAME; a substring match is enough.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string windowTitle(Display* d, Window w) {
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}  // windows may vanish meanwhile

volatile sig_atomic_t gChild = 0;
void forward(int sig) {
  if (gChild > 0) kill(static_cast<pid_t>(gChild), sig);
}

// Waits for the program to end and reports how it did.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFSIGNALED(status)) {
    std::printf("signal=%d\n", WTERMSIG(status));
    std::fflush(stdout);
    return 128 + WTERMSIG(status);
  }
  std::printf("exit=%d\n", WEXITSTATUS(status));
  std::fflush(stdout);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  double timeoutS = 30;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--timeout") == 0) {
    timeoutS = std::atof(argv[i + 1]);
    i += 2;
  }
  if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) {
    std::fprintf(stderr, "usage: launch_mapped [--timeout S] TITLE -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string wanted = argv[i];
  char** program = argv + i + 2;

  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "launch_mapped: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);

  struct sigaction sa {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  const double start = nowMs();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("launch_mapped: fork");
    return 1;
  }
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    close(ConnectionNumber(d));
    execvp(program[0], program);
    std::perror("launch_mapped: exec");
    _exit(127);
  }

  gChild = pid;
  const int fd = ConnectionNumber(d);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != MapNotify) continue;
      const double at = nowMs();
      // The title is set before the window is mapped; read it now.
      if (windowTitle(d, e.xmap.window).find(wanted) == std::string::npos) continue;
      std::printf("pid=%d window=%lu mapped_ms=%.1f\n", static_cast<int>(pid),
                  static_cast<unsigned long>(e.xmap.window), at - start);
      std::fflush(stdout);
      XCloseDisplay(d);
      return reap(pid);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "launch_mapped: %s ended before its window was mapped\n", program[0]);
      return 3;
    }
    const double left = start + timeoutS * 1000.0 - nowMs();
    if (left <= 0) {
      std::fprintf(stderr, "launch_mapped: no window titled '%s' within %.0f s\n", wanted.c_str(),
                   timeoutS);
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      return 4;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
  }
}

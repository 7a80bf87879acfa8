// SPDX-License-Identifier: MIT
// The first paint as a user sees it, measured from outside the program: starts it, waits for a
// top-level window with the given title to be mapped and for the first XDamage event on that
// window (the first pixels the program puts there), and prints
//   "first-damage-ms <ms from exec to that event> peak-rss-kb <the program's VmHWM then>"
// then ends the program (its whole process group). bench/startup.sh runs it on floorbench and on
// the Qt yardstick in turns.
//
//   floorbench_first_damage [--timeout SECONDS] TITLE PROGRAM [ARGUMENTS...]
//
// The program must have no window manager between it and the root (Xvfb alone): the window is
// looked for among the root's children. Exit status 0 on a measurement, 1 on a timeout or when
// the program ends first, 2 on bad usage or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MaxWindows = 256 };

typedef struct {
  Window Id;
  Damage Damage;
  int Mapped;
  int Matches;
} TWatched;

static TWatched Watched[MaxWindows];
static int WatchedCount;
static Atom NetWmName, Utf8String;

static double NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static int IgnoreErrors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;  // a window that went away between its event and our request
  return 0;
}

static TWatched* Find(Window id) {
  for (int i = 0; i < WatchedCount; ++i)
    if (Watched[i].Id == id) return &Watched[i];
  return NULL;
}

// _NET_WM_NAME (UTF-8) where set, else WM_NAME.
static int TitleIs(Display* display, Window id, const char* title) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  int matches = 0;
  if (XGetWindowProperty(display, id, NetWmName, 0, 1024, False, Utf8String, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    matches = type == Utf8String && strcmp((const char*)data, title) == 0;
    XFree(data);
    if (type == Utf8String) return matches;
  }
  char* name = NULL;
  if (XFetchName(display, id, &name) && name) {
    matches = strcmp(name, title) == 0;
    XFree(name);
  }
  return matches;
}

static void Watch(Display* display, Window id) {
  if (Find(id) || WatchedCount == MaxWindows) return;
  TWatched* w = &Watched[WatchedCount++];
  w->Id = id;
  XSelectInput(display, id, PropertyChangeMask);
  // Made at once, before the program can draw, so that no damage is missed.
  w->Damage = XDamageCreate(display, id, XDamageReportNonEmpty);
  w->Mapped = 0;
  w->Matches = 0;
}

static long PeakRssKb(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* status = fopen(path, "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, status))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, NULL, 10);
  fclose(status);
  return kb;
}

static void End(pid_t pid) {
  kill(-pid, SIGKILL);
  while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
  }
}

int main(int argc, char** argv) {
  double timeoutS = 30;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--timeout") == 0) {
    timeoutS = atof(argv[2]);
    first = 3;
  }
  if (argc - first < 2) {
    fprintf(stderr, "usage: %s [--timeout SECONDS] TITLE PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  const char* title = argv[first];
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "%s: cannot open the display\n", argv[0]);
    return 2;
  }
  int damageEvent, damageError;
  if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
    fprintf(stderr, "%s: the X server has no DAMAGE extension\n", argv[0]);
    return 2;
  }
  int major = 1, minor = 1;
  XDamageQueryVersion(display, &major, &minor);
  XSetErrorHandler(IgnoreErrors);
  NetWmName = XInternAtom(display, "_NET_WM_NAME", False);
  Utf8String = XInternAtom(display, "UTF8_STRING", False);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);  // selected before the program starts

  const double started = NowMs();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    setpgid(0, 0);  // so that its helpers end with it
    close(ConnectionNumber(display));
    execvp(argv[first + 1], argv + first + 1);
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[first + 1], strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);

  const double deadline = started + timeoutS * 1e3;
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
        Watch(display, event.xcreatewindow.window);
      } else if (event.type == MapNotify && event.xmap.event == root) {
        Watch(display, event.xmap.window);  // made before we listened: not a case with a fresh program
        TWatched* w = Find(event.xmap.window);
        if (w) {
          w->Mapped = 1;
          w->Matches = TitleIs(display, w->Id, title);
        }
      } else if (event.type == UnmapNotify && event.xunmap.event == root) {
        TWatched* w = Find(event.xunmap.window);
        if (w) w->Mapped = 0;
      } else if (event.type == PropertyNotify) {
        TWatched* w = Find(event.xproperty.window);
        if (w && w->Mapped) w->Matches = TitleIs(display, w->Id, title);
      } else if (event.type == damageEvent + XDamageNotify) {
        const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
        TWatched* w = Find(damage->drawable);
        if (w) XDamageSubtract(display, w->Damage, None, None);
        if (w && w->Mapped && w->Matches) {
          const double ms = NowMs() - started;
          const long kb = PeakRssKb(pid);
          printf("first-damage-ms %.2f peak-rss-kb %ld\n", ms, kb);
          fflush(stdout);
          End(pid);
          XCloseDisplay(display);
          return 0;
        }
      }
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fprintf(stderr, "%s: %s ended before a window titled \"%s\" was painted\n", argv[0], argv[first + 1], title);
      return 1;
    }
    const double left = deadline - NowMs();
    if (left <= 0) {
      fprintf(stderr, "%s: no window titled \"%s\" painted within %g s\n", argv[0], title, timeoutS);
      End(pid);
      return 1;
    }
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, left < 50 ? (int)left + 1 : 50);  // wakes to notice the program's end
  }
}

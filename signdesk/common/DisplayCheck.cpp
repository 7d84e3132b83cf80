#include "DisplayCheck.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace orvo {
namespace {

// The platform Qt will load: its "-platform" option, else QT_QPA_PLATFORM;
// empty for the default (X11 on this system, Wayland when its session is set).
std::string platformOf(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return argv[i + 1];
  const char* env = std::getenv("QT_QPA_PLATFORM");
  return env ? env : "";
}

const char* displayOf(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0) return argv[i + 1];
  return std::getenv("DISPLAY");
}

}  // namespace

bool displayReachable(int argc, char** argv, const char* program) {
  const std::string platform = platformOf(argc, argv);
  // Another platform, or the default one in a Wayland session: Qt's own choice.
  if (!platform.empty() && platform.compare(0, 3, "xcb") != 0) return true;
  if (platform.empty() && std::getenv("WAYLAND_DISPLAY")) return true;
  const char* display = displayOf(argc, argv);
  if (!display || !*display) {
    std::fprintf(stderr, "%s: nessun display (DISPLAY non impostato): impossibile aprire la finestra\n", program);
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    if (ok) return true;
    if (Clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "%s: impossibile connettersi al display %s: impossibile aprire la finestra\n", program, display);
  return false;
}

}  // namespace orvo

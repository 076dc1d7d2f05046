#pragma once

// Xlib's own error handler ends the process on any protocol error. The layers that read other
// clients' windows (a window may go away between two requests) install this one instead, once
// per process: an error only means that the request did nothing, which each caller checks for.

#include <X11/Xlib.h>

#include <mutex>

namespace vqapp {

inline void ignoreX11ProtocolErrors() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; }); });
}

}  // namespace vqapp

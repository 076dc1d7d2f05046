#pragma once

// The hand-over of the clipboard this process holds to the desktop's clipboard manager when the
// process quits, as Qt and GTK applications do (the freedesktop clipboard-manager convention):
// where a client owns the selection CLIPBOARD_MANAGER, it is asked to convert it to
// SAVE_TARGETS, with the list of types to save on our window; meanwhile the manager reads our
// CLIPBOARD like any client, through our own serving, and says it is done with its answer. It
// then holds what the user had on the clipboard after we are gone. Runs on the clipboard layer's
// thread, on its connection.

#include <X11/Xlib.h>

#include <chrono>
#include <functional>

#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"
#include "Vocalquill/Platform/Linux/x11_selection_server.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp::x11 {

// How long a hand-over may take: the manager may keep quiet for `quiet` at a time (before its
// first request, between two, after its last), and the whole takes no longer than `whole`, so
// that a manager that never answers holds up the quit for `quiet` only.
struct HandOverLimits {
  Duration quiet;
  Duration whole;
};

// At quit: a manager that never answers costs two seconds; one at work, ten at most.
inline constexpr HandOverLimits kQuitHandOver{std::chrono::seconds(2), std::chrono::seconds(10)};

enum class HandOver {
  notHeld,     // we hold nothing on the clipboard: nothing to hand over
  noManager,   // no clipboard manager runs
  saved,       // the manager says it saved the clipboard
  refused,     // the manager says it did not
  unanswered,  // the manager did not answer within the limits
};

// Hands CLIPBOARD, held by `window` with `content` (none when we hold nothing), to the clipboard
// manager, asked at `time`. Every event of `d` meanwhile goes to `handle`, the layer's own
// handling, which serves the manager's requests. Logs the outcome, the content never.
HandOver handOverClipboard(::Display* d, const Atoms& atoms, Window window, const Content* content,
                           Time time, HandOverLimits limits,
                           const std::function<void(const XEvent&)>& handle);

}  // namespace vqapp::x11

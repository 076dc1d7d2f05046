/*
 * Asks the desktop's clipboard manager to save the clipboard, then runs its own event loop on the
 * connection until an answer comes or time runs out. Events other than the answer go to the
 * caller's handler, which serves the manager's reads, and such traffic extends the wait up to the
 * overall limit. An answer and a timeout both end in the same cleanup and log.
 */
#include "Vocalquill/Platform/Linux/x11_clipboard_manager.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp::x11 {
namespace {

long long millisecondsSince(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// What the manager is asked to keep: every type we serve the content under.
std::vector<Atom> typesToSave(const Content& content) {
  std::vector<Atom> types = content.types;
  types.insert(types.end(), content.derivedTypes.begin(), content.derivedTypes.end());
  return types;
}

}  // namespace

HandOver handOverClipboard(::Display* d, const Atoms& atoms, Window window, const Content* content,
                           Time time, HandOverLimits limits,
                           const std::function<void(const XEvent&)>& handle) {
  auto& log = Logger::injection();
  // The server is asked who owns the selection because the notice of losing it may still be
  // unread, so `content` alone does not prove ownership.
  if (content == nullptr || typesToSave(*content).empty() ||
      XGetSelectionOwner(d, atoms.clipboard) != window) {
    return HandOver::notHeld;
  }
  const Atom managerSelection = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  if (XGetSelectionOwner(d, managerSelection) == None) {
    log.info("clipboard: no clipboard manager runs; the clipboard we hold ends with the app");
    return HandOver::noManager;
  }

  // The types to save, in the order they are offered; the manager asks for each.
  std::vector<long> types;
  // Xlib takes format 32 property data as an array of long, whatever the size of long.
  for (Atom type : typesToSave(*content)) types.push_back(static_cast<long>(type));
  const Atom listProperty = XInternAtom(d, "VQ_SAVE_TARGETS", False);
  XChangeProperty(d, window, listProperty, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(types.data()),
                  static_cast<int>(types.size()));
  XConvertSelection(d, managerSelection, atoms.saveTargets, listProperty, window, time);
  XFlush(d);

  const auto start = Steady::now();
  const auto end = start + limits.whole;
  auto lastHeard = start;
  std::optional<HandOver> outcome;
  while (!outcome) {
    // The queue is drained before poll: events Xlib has already read no longer make the socket
    // readable, so sleeping on them could last until the deadline.
    while (!outcome && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == SelectionNotify && event.xselection.requestor == window &&
          event.xselection.selection == managerSelection) {
        outcome = event.xselection.property == None ? HandOver::refused : HandOver::saved;
        break;
      }
      // A request for our data, or a piece of a large type taken: the manager is at work.
      if (event.type == SelectionRequest || event.type == PropertyNotify) lastHeard = Steady::now();
      handle(event);
    }
    if (outcome) break;
    // With quiet at 2 s and whole at 10 s, traffic last heard at 3 s gives a deadline of 5 s; at 9
    // s it gives 10 s, not 11.
    const auto deadline = std::min(end, lastHeard + limits.quiet);
    // Rounded up, so that a remaining 0.4 ms becomes a 1 ms sleep instead of an early timeout.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) {
      outcome = HandOver::unanswered;
      break;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    // The result is not needed: after data, a timeout or a signal, the loop checks the queue and
    // the deadline again.
    poll(&fd, 1, static_cast<int>(left));
  }
  XDeleteProperty(d, window, listProperty);
  XFlush(d);

  const auto took = millisecondsSince(start);
  switch (*outcome) {
    case HandOver::saved:
      log.info("clipboard: handed to the clipboard manager ({} types) in {} ms", types.size(),
               took);
      break;
    case HandOver::refused:
      log.error("clipboard: the clipboard manager did not save the clipboard ({} ms)", took);
      break;
    default:
      log.error("clipboard: the clipboard manager did not answer within {} ms; quitting without it",
                took);
      break;
  }
  return *outcome;
}

}  // namespace vqapp::x11

/*
 * Makes this process the one owner of a named X selection and holds it for as long as its
 * connection stays open. claim() puts a text on a hidden window, waits for the server time that
 * this change brings, then looks at the selection and takes it while the server is grabbed. Only a
 * winner keeps the connection; a loser closes it and keeps just the outcome and the texts. The
 * winner calls watch() to answer requests and learn of a loss.
 */
#include "Vocalquill/App/x11_instance_claim.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vqapp {
namespace {

using Clock = std::chrono::steady_clock;

// Frees a reply that xcb allocated with malloc, including on early returns; null is allowed. Keep
// it a local that is not copied, since two copies would free the same block.
template <typename T>
struct Freed {
  T* value;
  ~Freed() { std::free(value); }
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

// The 0 asks the server to create the atom if no client has used the name yet, so an empty result
// means that the request failed, not that the name is new.
std::optional<xcb_atom_t> atom(xcb_connection_t* c, const std::string& name) {
  Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr)};
  if (!reply) return std::nullopt;
  return reply->atom;
}

// A failed request looks the same as a selection without an owner, so XCB_NONE alone does not
// prove that it is free.
xcb_window_t ownerOf(xcb_connection_t* c, xcb_atom_t selection) {
  Freed<xcb_get_selection_owner_reply_t> reply{
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr)};
  return reply ? reply->owner : XCB_NONE;
}

}  // namespace

std::unique_ptr<X11InstanceClaim> X11InstanceClaim::claim(const std::string& display,
                                                          const std::string& selection,
                                                          const std::string& text,
                                                          std::chrono::milliseconds patience) {
  // The outcome starts as unreachable, so each early return below only has to set the problem; the
  // destructor closes the connection.
  std::unique_ptr<X11InstanceClaim> claim(new X11InstanceClaim());
  const auto deadline = Clock::now() + patience;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
  claim->connection_ = c;
  // xcb_connect does not return null on failure: the error has to be asked for, and even a failed
  // connection has to be disconnected.
  if (xcb_connection_has_error(c) != 0) {
    claim->problem_ = "the X display " + display + " cannot be reached";
    return claim;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // For display ":0.1" screenNumber is 1, so the iterator moves one step; if rem runs down to 0,
  // there is no such screen.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) {
    claim->problem_ = "the X display " + display + " has no such screen";
    return claim;
  }
  const xcb_window_t root = screens.data->root;
  const auto selectionAtom = atom(c, selection);
  const auto textAtom = atom(c, "_VOCALQUILL_INSTANCE");
  const auto utf8 = atom(c, "UTF8_STRING");
  if (!selectionAtom || !textAtom || !utf8) {
    claim->problem_ = "the X display " + display + " did not answer";
    return claim;
  }
  claim->selection_ = *selectionAtom;

  // A window nobody sees, which tells us of changes to its own properties: the change that puts
  // the text on it brings the server's time, which the claim must carry.
  const xcb_window_t window = xcb_generate_id(c);
  // The values must stand in the order of their mask bits: override-redirect first, then the event
  // mask.
  const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  claim->window_ = window;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, *textAtom, *utf8, 8,
                      static_cast<uint32_t>(text.size()), text.data());
  xcb_flush(c);
  std::optional<xcb_timestamp_t> time;
  // Events already read are taken before waiting, and each wait lasts only for what is left: with
  // a patience of 2000 ms and 300 ms gone, at most 1700 ms. A signal or a wait that runs out goes
  // round again, and the next round finds whether time is left.
  while (!time) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // The mask drops the top bit, which marks events sent by another client.
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->window == window && notify->atom == *textAtom) time = notify->time;
      }
      std::free(event);
    }
    if (time) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
    if (xcb_connection_has_error(c) != 0 || left <= 0 ||
        (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR)) {
      claim->problem_ = "the X display " + display + " did not answer";
      return claim;
    }
  }
  // Nothing more is wanted from the window but what comes to a selection's owner anyway.
  const uint32_t quiet[] = {XCB_EVENT_MASK_NO_EVENT};
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, quiet);

  // The look and the claim as one step: while the server is held, no other start can look or
  // claim in between.
  xcb_grab_server(c);
  xcb_window_t owner = ownerOf(c, *selectionAtom);
  if (owner == XCB_NONE) {
    xcb_set_selection_owner(c, window, *selectionAtom, *time);
    // Setting the owner brings no reply, and the server ignores it if the time does not suit, so
    // only reading our own window back counts as a win.
    owner = ownerOf(c, *selectionAtom);
    if (owner == window) claim->outcome_ = Outcome::owner;
  }
  if (claim->outcome_ != Outcome::owner && owner != XCB_NONE) {
    // The length is in units of four bytes: 4096 / 4 = 1024 units, and a longer text is cut there.
    // Reading under the grab means the owner's window cannot vanish between the look and the read.
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, owner, *textAtom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         static_cast<uint32_t>(kMaxText / 4)),
        nullptr)};
    // A window without the text gives format 0: ownerText_ stays empty, but the selection still
    // counts as taken.
    if (reply && reply->format == 8) {
      const auto* data = static_cast<const char*>(xcb_get_property_value(reply.value));
      claim->ownerText_.assign(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.value)));
    }
    claim->outcome_ = Outcome::taken;
  }
  xcb_ungrab_server(c);
  // Without the flush the release could stay in our buffer while every other client waits.
  xcb_flush(c);
  // A broken connection overrides even a win, because the server takes the selection back when the
  // connection ends.
  if (xcb_connection_has_error(c) != 0) {
    claim->outcome_ = Outcome::unreachable;
    claim->problem_ = "the X display " + display + " closed the connection";
  } else if (claim->outcome_ == Outcome::unreachable) {
    claim->problem_ = "the X display " + display + " did not hand out the claim";
  }
  if (claim->outcome_ != Outcome::owner) {
    xcb_disconnect(c);
    // Cleared so that the destructor does not disconnect a second time.
    claim->connection_ = nullptr;
  }
  return claim;
}

X11InstanceClaim::~X11InstanceClaim() {
  // The notifier goes before the connection, whose descriptor it watches.
  notifier_.reset();
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

void X11InstanceClaim::watch(std::function<void()> lost) {
  if (outcome_ != Outcome::owner || connection_ == nullptr) return;
  lost_ = std::move(lost);
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_),
                                                QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { handleEvents(); });
  // Events that xcb read while claim() waited for replies are already in its queue and no longer
  // make the socket readable, so they are handled here once by hand.
  handleEvents();
}

void X11InstanceClaim::handleEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    switch (event->response_type & 0x7F) {
      case XCB_SELECTION_REQUEST: {
        // The selection holds no data: whoever asks is told so, rather than left waiting.
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        xcb_selection_notify_event_t answer{};
        answer.response_type = XCB_SELECTION_NOTIFY;
        answer.time = request->time;
        answer.requestor = request->requestor;
        answer.selection = request->selection;
        answer.target = request->target;
        answer.property = XCB_NONE;
        // An event sent is always 32 bytes, longer than this one's fields.
        char bytes[32] = {};
        std::memcpy(bytes, &answer, sizeof answer);
        xcb_send_event(connection_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, bytes);
        xcb_flush(connection_);
        break;
      }
      case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        // The callback runs in the middle of the loop, which still uses the event and the
        // connection, so it must not destroy this claim.
        if (clear->selection == selection_ && lost_) lost_();
        break;
      }
      default:
        break;
    }
    std::free(event);
  }
  // The socket of a dead connection can stay readable, which would fire the notifier again and
  // again.
  if (xcb_connection_has_error(connection_) != 0 && notifier_) notifier_->setEnabled(false);
}

}  // namespace vqapp

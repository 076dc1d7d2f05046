// The X selections through Xlib: one thread owns a connection that holds this process's
// selections, follows every change of owner through XFixes, posts the keystrokes of an offer and
// puts snapshots back. Its `SelectionServer` (x11_selection_server.hpp) serves the selections it
// holds; snapshots are read by a `SelectionReader` (x11_selection_reader.hpp), each on a
// connection of its own.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/x11_clipboard_manager.hpp"
#include "Vocalquill/Platform/Linux/x11_errors.hpp"
#include "Vocalquill/Platform/Linux/x11_offer_book.hpp"
#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"
#include "Vocalquill/Platform/Linux/x11_selection_reader.hpp"
#include "Vocalquill/Platform/Linux/x11_selection_server.hpp"
#include "Vocalquill/Platform/Linux/xtest_keys.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {
namespace x11 {
namespace {

// How long an offer's target may take to handle the change of owner before it gets the keystroke
// regardless.
constexpr auto kSettleLimit = std::chrono::milliseconds(500);

// The client part of a resource id: windows made by one connection share it.
std::uint32_t resourceMask() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  std::uint32_t mask = 0;
  if (xcb_connection_has_error(connection) == 0) mask = xcb_get_setup(connection)->resource_id_mask;
  xcb_disconnect(connection);
  return mask;
}

// The server held for this connection alone while the object lives.
class ServerGrab {
 public:
  explicit ServerGrab(::Display* d) : d_(d) { XGrabServer(d_); }
  ~ServerGrab() {
    XUngrabServer(d_);
    XFlush(d_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  ::Display* d_;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard() {
    if (!hasXDisplay()) return;
    ignoreX11ProtocolErrors();
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return;
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(d_, &eventBase, &errorBase) || !hasXTest(d_)) {
      Logger::injection().error("clipboard: the X display lacks XFixes or XTest");
      XCloseDisplay(d_);
      d_ = nullptr;
      return;
    }
    fixesEvent_ = eventBase + XFixesSelectionNotify;
    atoms_ = std::make_unique<Atoms>(d_);
    mask_ = resourceMask();
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    server_ = std::make_unique<SelectionServer>(d_, *atoms_, window_, mask_);
    XSelectInput(d_, window_, PropertyChangeMask);
    const unsigned long watch = XFixesSetSelectionOwnerNotifyMask |
                                XFixesSelectionWindowDestroyNotifyMask |
                                XFixesSelectionClientCloseNotifyMask;
    for (Selection selection : {Selection::clipboard, Selection::primary}) {
      XFixesSelectSelectionInput(d_, DefaultRootWindow(d_), atoms_->of(selection), watch);
    }
    // Answers to the window manager's ping go to the root window, for whoever listens there:
    // with the mask the convention names (GTK), or with the root's own structure mask (Qt).
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask | StructureNotifyMask);
    XFlush(d_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  ~X11Clipboard() override {
    if (d_ == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    signalWake();
    thread_.join();
    close(wake_);
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }

  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  ClipboardSnapshot snapshot(Selection selection, ReadLimits limits) override {
    return SelectionReader(selection, limits).read();
  }

  std::optional<ClipboardSnapshot> heldByUs(Selection selection) override {
    std::optional<ClipboardSnapshot> held;
    call([&] {
      // Events that came before now (another client taking the selection) are seen first.
      XSync(d_, False);
      handlePending();
      if (const auto& content = content_[index(selection)]) held = content->snapshot;
    });
    return held;
  }

  ClipboardMark mark(Selection selection) override {
    ClipboardMark mark = 0;
    call([&] {
      XSync(d_, False);
      handlePending();
      mark = marks_[index(selection)];
    });
    return mark;
  }

  OfferResult offer(const std::optional<std::string>& text,
                    const std::vector<Selection>& selections,
                    const std::vector<Keystroke>& keystrokes, std::uint64_t target,
                    const std::map<Selection, ClipboardMark>& unchangedSince) override {
    // A target that takes part in the window manager's ping first handles the change of owner
    // (an application that watches the clipboard reads it then), and only then gets the
    // keystroke: every request after it is for the keystroke. When nothing changes, the change
    // and the keystroke go together.
    const bool settle = !keystrokes.empty() && !unchangedSince.empty() && target != 0;
    OfferResult result;
    std::optional<Ping> ping;
    call([&] {
      result = takeOnThread(text, selections, target, unchangedSince);
      if (!result.offer || keystrokes.empty()) return;
      if (settle) ping = sendPing(static_cast<Window>(target));
      if (!ping) postKeysOnThread(result.offer->id, selections, result.offer->mark, keystrokes);
    });
    if (!ping) return result;
    offers_.awaitPong(*ping, Steady::now() + kSettleLimit);
    bool posted = false;
    call([&] {
      posted = postKeysOnThread(result.offer->id, selections, result.offer->mark, keystrokes);
    });
    // Another client took a selection meanwhile: what it put up is newer than what was read.
    if (!posted) return OfferResult{std::nullopt, true};
    return result;
  }

  OfferState offerState(OfferId offer) override { return offers_.state(offer); }

  OfferState awaitOffer(OfferId offer, Await until, Duration patience, Duration quiet) override {
    return offers_.await(offer, until, patience, quiet);
  }

  bool awaitEventsHandled(std::uint64_t target, Duration patience) override {
    const auto window = static_cast<Window>(target);
    if (d_ == nullptr || window == None) return false;
    const auto deadline = Steady::now() + patience;
    std::optional<Ping> ping;
    call([&] { ping = sendPing(window); });
    return ping && offers_.awaitPong(*ping, deadline);
  }

  void setOfferListener(std::function<void(OfferId)> listener) override {
    offers_.setListener(std::move(listener));
  }

  void restore(Selection selection, ClipboardSnapshot snapshot, ClipboardMark since,
               std::function<void(bool)> done) override {
    if (d_ == nullptr) {
      if (done) done(false);
      return;
    }
    post([this, selection, snapshot = std::move(snapshot), since, done = std::move(done)] {
      const bool restored = restoreOnThread(selection, snapshot, since);
      if (done) done(restored);
    });
  }

  void handOverAtQuit() override {
    call([this] {
      handOverClipboard(d_, *atoms_, window_, content_[index(Selection::clipboard)].get(),
                        serverTime(), kQuitHandOver, [this](const XEvent& e) { handle(e); });
    });
  }

 private:
  static std::size_t index(Selection selection) {
    return selection == Selection::clipboard ? 0 : 1;
  }

  // ---- The thread and its work queue ---------------------------------------------------------

  void signalWake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_, &one, sizeof one);
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    signalWake();
  }

  // Runs `job` on the thread and waits for it.
  void call(const std::function<void()>& job) {
    if (d_ == nullptr) return;
    std::promise<void> ran;
    auto finished = ran.get_future();
    post([&] {
      try {
        job();
      } catch (...) {
        // A failed job did nothing; its caller goes on with what it had.
      }
      ran.set_value();
    });
    finished.wait();
  }

  void run() {
    while (true) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) {
        try {
          job();
        } catch (...) {
          // Nothing leaves the thread; a failed job did nothing.
        }
      }
      handlePending();
      server_->dropIdleTransfers();
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (XPending(d_) > 0) continue;
      poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = read(wake_, &count, sizeof count);
      }
    }
  }

  void handlePending() {
    while (XPending(d_) > 0) {
      XEvent event;
      XNextEvent(d_, &event);
      handle(event);
    }
  }

  void handle(const XEvent& event) {
    if (event.type == ClientMessage) {
      notePong(event.xclient);
      return;
    }
    if (event.type == fixesEvent_) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      noteChange(notify.selection, notify.owner, notify.selection_timestamp);
      return;
    }
    switch (event.type) {
      case SelectionRequest: {
        const auto selection = selectionOf(event.xselectionrequest.selection);
        server_->serve(event.xselectionrequest,
                       selection ? content_[index(*selection)] : std::shared_ptr<const Content>(),
                       [this](const Content& content, Window requestor, Time time) {
                         // Only an offer's requests are counted, not a snapshot's put back.
                         if (content.offer != 0) {
                           offers_.countRequest(content.offer, server_->clientOf(requestor), time);
                         }
                       });
        break;
      }
      case SelectionClear:
        lost(event.xselectionclear.selection, event.xselectionclear.time);
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) server_->continueTransfer(event.xproperty);
        break;
      default:
        break;
    }
  }

  // ---- History of the selections -------------------------------------------------------------

  std::optional<Selection> selectionOf(Atom atom) const {
    if (atom == atoms_->clipboard) return Selection::clipboard;
    if (atom == XA_PRIMARY) return Selection::primary;
    return std::nullopt;
  }

  void noteChange(Atom atom, Window owner, Time time) {
    const auto selection = selectionOf(atom);
    if (!selection) return;
    const std::size_t i = index(*selection);
    lastChange_[i] = time;
    // Our own change was marked when we made it. Another client's change gets a mark of its own
    // even when it carries the same time as ours (it read the time before our change, and the
    // server accepts an equal time), so that nothing is put back over it.
    if (own_[i] && own_[i]->time == time && own_[i]->owner == owner) {
      own_[i].reset();
    } else {
      marks_[i] = ++changes_;
    }
    if (owner != window_) offers_.supersede(*selection);
  }

  // Marks a change this process made itself.
  ClipboardMark markOwnChange(Selection selection, Time time, Window owner, ClipboardMark mark) {
    const std::size_t i = index(selection);
    lastChange_[i] = time;
    marks_[i] = mark;
    own_[i] = OwnChange{time, owner};
    return mark;
  }

  void lost(Atom atom, Time time) {
    const auto selection = selectionOf(atom);
    if (!selection) return;
    auto& content = content_[index(*selection)];
    if (content && time != CurrentTime && timeBefore(time, content->acquired)) return;
    content.reset();
    offers_.supersede(*selection);
  }

  // ---- The window manager's ping ----------------------------------------------------------------

  // Pings `window`, when it takes part in that protocol. A client answers a ping when it comes
  // to it among its events, so its answer says it has handled everything sent to it before.
  std::optional<Ping> sendPing(Window window) {
    Atom* protocols = nullptr;
    int count = 0;
    bool pings = false;
    if (XGetWMProtocols(d_, window, &protocols, &count) != 0) {
      pings = std::find(protocols, protocols + count, atoms_->wmPing) != protocols + count;
      XFree(protocols);
    }
    if (!pings) return std::nullopt;
    const Ping ping{window, serverTime()};
    offers_.pingSent(ping);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms_->wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atoms_->wmPing);
    event.xclient.data.l[1] = static_cast<long>(ping.time);
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(d_, window, False, NoEventMask, &event);
    XFlush(d_);
    return ping;
  }

  void notePong(const XClientMessageEvent& message) {
    if (message.message_type != atoms_->wmProtocols || message.format != 32 ||
        static_cast<Atom>(message.data.l[0]) != atoms_->wmPing) {
      return;
    }
    offers_.pongReceived(
        Ping{static_cast<Window>(message.data.l[2]), static_cast<Time>(message.data.l[1])});
  }

  // ---- Taking the selections -----------------------------------------------------------------

  // A fresh server time: the time stamp of a change to our own window's property.
  Time serverTime() {
    XChangeProperty(d_, window_, atoms_->timeProperty, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(d_);
    XEvent event;
    const bool seen = awaitEvent(
        d_, Steady::now() + std::chrono::seconds(2),
        [&](const XEvent& e) {
          if (e.type == PropertyNotify && e.xproperty.window == window_ &&
              e.xproperty.atom == atoms_->timeProperty) {
            return true;
          }
          handle(e);
          return false;
        },
        event);
    return seen ? event.xproperty.time : CurrentTime;
  }

  // The first server time later than `time` (a millisecond at most away).
  Time timeAfter(Time time) {
    for (int i = 0; i < 1000 && time != CurrentTime; ++i) {
      const Time now = serverTime();
      if (now == CurrentTime || timeBefore(time, now)) return now;
    }
    return time;
  }

  std::shared_ptr<const Content> textContent(const std::optional<std::string>& text, Time acquired,
                                             OfferId offer) const {
    ClipboardSnapshot snapshot;
    snapshot.owned = true;
    if (text) {
      snapshot.dataByType = {{"UTF8_STRING", *text}};
      snapshot.derivedTypes = {"text/plain;charset=utf-8", "text/plain", "STRING"};
    }
    auto content = contentOf(d_, std::move(snapshot));
    content->acquired = acquired;
    content->offer = offer;
    return content;
  }

  // Takes `selections` with the offer's content, under a grab so that nothing changes between
  // the check of the marks and the change.
  OfferResult takeOnThread(const std::optional<std::string>& text,
                           const std::vector<Selection>& selections, std::uint64_t target,
                           const std::map<Selection, ClipboardMark>& unchangedSince) {
    const OfferId id = ++lastOffer_;
    bool taken = false;
    ClipboardMark offered = 0;
    {
      ServerGrab grab(d_);
      XSync(d_, False);
      handlePending();
      for (const auto& [selection, mark] : unchangedSince) {
        if (marks_[index(selection)] != mark) return OfferResult{std::nullopt, true};
      }
      const Time acquired = serverTime();
      taken = acquired != CurrentTime;
      if (taken) {
        auto content = textContent(text, acquired, id);
        for (Selection selection : selections) content_[index(selection)] = content;
        // Known before any request for it can arrive.
        offers_.remember(id, selections, target == 0 || mask_ == 0,
                         static_cast<std::uint32_t>(target) & ~mask_);
      }
      const ClipboardMark offerMark = ++changes_;
      for (Selection selection : selections) {
        if (!taken) break;
        XSetSelectionOwner(d_, atoms_->of(selection), window_, acquired);
        taken = XGetSelectionOwner(d_, atoms_->of(selection)) == window_;
        if (taken) offered = markOwnChange(selection, acquired, window_, offerMark);
      }
    }
    XSync(d_, False);
    handlePending();
    if (!taken) return {};
    return OfferResult{Offer{id, offered}, false};
  }

  // Posts the offer's keystrokes, unless another client took one of its selections since.
  // Nobody else can take a selection, or see the keystroke, until the server is let go: the
  // target then finds the offer, and any later owner's time is later than the keystroke's.
  bool postKeysOnThread(OfferId id, const std::vector<Selection>& selections, ClipboardMark mark,
                        const std::vector<Keystroke>& keystrokes) {
    {
      ServerGrab grab(d_);
      XSync(d_, False);
      handlePending();
      for (Selection selection : selections) {
        if (marks_[index(selection)] != mark) return false;
      }
      // The keystroke comes strictly later than the change: a request made for it carries a
      // later time than one made because the selection changed.
      const Time keysFrom = timeAfter(lastChange_[index(selections.front())]);
      offers_.keysPosted(id, keysFrom);
      for (const Keystroke& keystroke : keystrokes) postXTestKeystroke(d_, keystroke);
      timeAfter(serverTime());
    }
    XSync(d_, False);
    handlePending();
    return true;
  }

  bool restoreOnThread(Selection selection, const ClipboardSnapshot& snapshot,
                       ClipboardMark since) {
    const Atom atom = atoms_->of(selection);
    ServerGrab grab(d_);
    XSync(d_, False);
    handlePending();
    bool restored = false;
    if (marks_[index(selection)] == since) {
      // The earliest time after the change this undoes, not the present: a client that read the
      // time before the restore (an application handling the user's copy key) and asks for the
      // selection after it is later still, and gets the selection as it would have without us.
      const Time last = lastChange_[index(selection)];
      Time now = serverTime();
      if (now != CurrentTime && last != CurrentTime && timeBefore(last, now)) {
        now = static_cast<Time>(static_cast<std::uint32_t>(last + 1));
      }
      if (now != CurrentTime) {
        if (snapshot.owned) {
          auto content = contentOf(d_, snapshot);
          content->acquired = now;
          content_[index(selection)] = content;
          XSetSelectionOwner(d_, atom, window_, now);
          restored = XGetSelectionOwner(d_, atom) == window_;
        } else {
          content_[index(selection)].reset();
          XSetSelectionOwner(d_, atom, None, now);
          restored = XGetSelectionOwner(d_, atom) == None;
        }
        if (restored) markOwnChange(selection, now, snapshot.owned ? window_ : None, ++changes_);
      }
    }
    return restored;
  }

  ::Display* d_ = nullptr;
  std::unique_ptr<Atoms> atoms_;
  Window window_ = None;
  int fixesEvent_ = 0;
  std::uint32_t mask_ = 0;
  std::unique_ptr<SelectionServer> server_;
  int wake_ = -1;
  std::thread thread_;

  std::mutex mutex_;  // the job queue
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;

  // The thread's own.
  std::shared_ptr<const Content> content_[2];
  // Each selection's last change: its time, and its mark (a count of the changes seen).
  Time lastChange_[2] = {CurrentTime, CurrentTime};
  ClipboardMark marks_[2] = {0, 0};
  ClipboardMark changes_ = 0;
  // A change this process made whose notification has not come back yet.
  struct OwnChange {
    Time time;
    Window owner;
  };
  std::optional<OwnChange> own_[2];
  OfferId lastOffer_ = 0;

  OfferBook offers_;
};

}  // namespace
}  // namespace x11

std::shared_ptr<Clipboard> makeX11Clipboard() { return std::make_shared<x11::X11Clipboard>(); }

}  // namespace vqapp

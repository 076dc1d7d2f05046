#pragma once

// The serving of the selections this process holds to the clients that ask for them (ICCCM):
// TARGETS, TIMESTAMP, MULTIPLE, and the data in one piece or, when large, incrementally, a bounded
// number of transfers per client. Runs on the clipboard layer's thread, on its connection.

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"
#include "Vocalquill/Platform/clipboard.hpp"

namespace vqapp::x11 {

// What this process serves on one selection: an offer's text, or a snapshot put back.
struct Content {
  // What it holds, as a snapshot: its data and the types served from its text or picture.
  ClipboardSnapshot snapshot;
  std::vector<Atom> types;         // of snapshot.dataByType, in order
  std::vector<Atom> derivedTypes;  // of snapshot.derivedTypes, in order
  // The data the derived types are made from (indexes into snapshot.dataByType).
  std::optional<std::size_t> text, picture;
  Time acquired = CurrentTime;
  Clipboard::OfferId offer = 0;  // 0: a snapshot put back
};

// The content that serves `snapshot` on `d`.
std::shared_ptr<Content> contentOf(::Display* d, ClipboardSnapshot snapshot);

// X times are milliseconds that wrap around every 49.7 days.
inline bool timeBefore(Time a, Time b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b)) < 0;
}

class SelectionServer {
 public:
  // Hears of every request for an item of data it answered: the content, the requestor's window
  // and the request's time.
  using Served = std::function<void(const Content&, Window requestor, Time time)>;

  // `window` holds the selections on `d`; `mask` is the client part of a resource id (0 when
  // unknown).
  SelectionServer(::Display* d, const Atoms& atoms, Window window, std::uint32_t mask);

  // Answers `request` from `content`, what this process holds on the selection asked for (none
  // when it holds nothing there); a request older than the content's time is refused.
  void serve(const XSelectionRequestEvent& request, std::shared_ptr<const Content> content,
             const Served& served);
  // The next chunk of an incremental transfer, once its requestor took the last one.
  void continueTransfer(const XPropertyEvent& event);
  // Drops the transfers whose requestor stopped taking chunks.
  void dropIdleTransfers();

  // The client a window belongs to (with no mask known, the window itself).
  std::uint32_t clientOf(Window window) const;

 private:
  // One incremental transfer to a requestor.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const std::string> bytes;
    std::size_t sent = 0;
    Steady::time_point lastActivity;
  };

  bool convert(const XSelectionRequestEvent& request, Atom target, Atom property,
               const std::shared_ptr<const Content>& content, const Served& served);
  bool serveMultiple(const XSelectionRequestEvent& request,
                     const std::shared_ptr<const Content>& content, const Served& served);
  // The data `content` serves for `target`, and the type it is sent as; made now for a type
  // served from the text or the picture. None when it has none.
  std::optional<std::pair<Atom, std::shared_ptr<const std::string>>> dataFor(const Content& content,
                                                                             Atom target) const;
  bool sendData(Window requestor, Atom property, Atom type,
                std::shared_ptr<const std::string> bytes);
  void stopWatching(Window requestor);

  ::Display* d_;
  const Atoms& atoms_;
  Window window_;
  std::uint32_t mask_;
  std::size_t wholeLimit_ = 0;
  std::size_t chunk_ = 0;
  std::vector<Transfer> transfers_;
};

}  // namespace vqapp::x11

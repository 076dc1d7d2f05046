#include "Vocalquill/Platform/Linux/x11_selection_server.hpp"

#include <algorithm>
#include <vector>

namespace vqapp::x11 {
namespace {

// Data above this size (or above what one request of the server can carry) is served
// incrementally, in chunks of at most this size.
constexpr std::size_t kIncrementalThreshold = 256u << 10;
constexpr std::size_t kIncrementalChunk = 64u << 10;
// An incremental transfer whose requestor stops taking chunks is dropped after this long. Each
// client may have this many running at once, so that one that stalls its reads never keeps
// another from pasting; all clients together, a bound of their own.
constexpr auto kTransferIdleLimit = std::chrono::seconds(5);
constexpr std::size_t kTransfersPerClient = 4;
constexpr std::size_t kMaxTransfers = 256;
// The longest list of targets one MULTIPLE request may name, in bytes (a pair is eight).
constexpr std::size_t kMultipleListLimit = 64u << 10;

}  // namespace

SelectionServer::SelectionServer(::Display* d, const Atoms& atoms, Window window,
                                 std::uint32_t mask)
    : d_(d), atoms_(atoms), window_(window), mask_(mask) {
  long units = XExtendedMaxRequestSize(d_);
  if (units == 0) units = XMaxRequestSize(d_);
  const auto requestBytes = static_cast<std::size_t>(std::max(units * 4 - 1024, 4096L));
  wholeLimit_ = std::min(kIncrementalThreshold, requestBytes);
  chunk_ = std::min(kIncrementalChunk, requestBytes);
}

void SelectionServer::serve(const XSelectionRequestEvent& request,
                            std::shared_ptr<const Content> content, const Served& served) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = d_;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  // A request older than our hold of the selection asks for an earlier owner's data.
  const bool current =
      content && request.owner == window_ &&
      (request.time == CurrentTime || !timeBefore(request.time, content->acquired));
  const Atom property = request.property == None ? request.target : request.property;
  if (current && request.target == atoms_.multiple) {
    if (serveMultiple(request, content, served)) reply.property = request.property;
  } else if (current && convert(request, request.target, property, content, served)) {
    reply.property = property;
  }
  XSendEvent(d_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d_);
}

// One target of `content` onto the requestor's `property`; false when it has no data for it.
bool SelectionServer::convert(const XSelectionRequestEvent& request, Atom target, Atom property,
                              const std::shared_ptr<const Content>& content, const Served& served) {
  if (target == atoms_.targets) {
    std::vector<long> list = {static_cast<long>(atoms_.targets),
                              static_cast<long>(atoms_.timestamp),
                              static_cast<long>(atoms_.multiple)};
    bool hasUtf8 = false;
    for (const auto& [type, bytes] : content->data) {
      list.push_back(static_cast<long>(type));
      hasUtf8 = hasUtf8 || type == atoms_.utf8;
    }
    if (hasUtf8) list.push_back(static_cast<long>(atoms_.text));
    XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    return true;
  }
  if (target == atoms_.timestamp) {
    const long time = static_cast<long>(content->acquired);
    XChangeProperty(d_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    return true;
  }
  const auto item = itemFor(*content, target);
  if (!item) return false;
  const bool sent = sendData(request.requestor, property, content, *item);
  if (served) served(*content, request.requestor, request.time);
  return sent;
}

// MULTIPLE (what clipboard managers ask for): the requestor's property lists pairs of a target
// and a property to put it on; each is converted, and a pair that failed gets no property.
bool SelectionServer::serveMultiple(const XSelectionRequestEvent& request,
                                    const std::shared_ptr<const Content>& content,
                                    const Served& served) {
  if (request.property == None) return false;
  bool tooLarge = false;
  const PropertyValue pairs =
      takeProperty(d_, request.requestor, request.property, kMultipleListLimit, &tooLarge);
  if (!pairs.present || pairs.format != 32) return false;
  std::vector<Atom> list = atomsIn(pairs.bytes);
  list.resize(list.size() - list.size() % 2);
  for (std::size_t i = 0; i < list.size(); i += 2) {
    if (list[i + 1] == None || list[i] == atoms_.multiple ||
        !convert(request, list[i], list[i + 1], content, served)) {
      list[i + 1] = None;
    }
  }
  const std::vector<long> values(list.begin(), list.end());
  XChangeProperty(d_, request.requestor, request.property, pairs.type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()),
                  static_cast<int>(values.size()));
  return true;
}

// The content's item for a target; TEXT is answered with the UTF-8 text.
std::optional<std::size_t> SelectionServer::itemFor(const Content& content, Atom target) const {
  const Atom wanted = target == atoms_.text ? atoms_.utf8 : target;
  for (std::size_t i = 0; i < content.data.size(); ++i) {
    if (content.data[i].first == wanted) return i;
  }
  return std::nullopt;
}

bool SelectionServer::sendData(Window requestor, Atom property,
                               const std::shared_ptr<const Content>& content, std::size_t item) {
  const auto& [type, bytes] = content->data[item];
  if (bytes.size() <= wholeLimit_) {
    XChangeProperty(d_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return true;
  }
  // A new request on the property of an unfinished transfer replaces it.
  std::erase_if(transfers_, [&](const Transfer& transfer) {
    return transfer.requestor == requestor && transfer.property == property;
  });
  const std::uint32_t client = clientOf(requestor);
  const auto running = std::count_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return clientOf(t.requestor) == client;
  });
  if (static_cast<std::size_t>(running) >= kTransfersPerClient ||
      transfers_.size() >= kMaxTransfers) {
    return false;
  }
  XSelectInput(d_, requestor, PropertyChangeMask);
  const long size = static_cast<long>(bytes.size());
  XChangeProperty(d_, requestor, property, atoms_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  transfers_.push_back(Transfer{requestor, property, type, content, item, 0, Steady::now()});
  return true;
}

void SelectionServer::continueTransfer(const XPropertyEvent& event) {
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->requestor != event.window || it->property != event.atom) continue;
    const std::string& bytes = it->content->data[it->item].second;
    const std::size_t size = std::min(chunk_, bytes.size() - it->sent);
    XChangeProperty(d_, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data() + it->sent),
                    static_cast<int>(size));
    it->sent += size;
    it->lastActivity = Steady::now();
    if (size == 0) {
      const Window requestor = it->requestor;
      transfers_.erase(it);
      stopWatching(requestor);
    }
    XFlush(d_);
    return;
  }
}

void SelectionServer::dropIdleTransfers() {
  const auto now = Steady::now();
  std::vector<Window> dropped;
  std::erase_if(transfers_, [&](const Transfer& transfer) {
    if (now - transfer.lastActivity < kTransferIdleLimit) return false;
    dropped.push_back(transfer.requestor);
    return true;
  });
  for (Window requestor : dropped) stopWatching(requestor);
}

// No more property events from a requestor's window once none of its transfers is left.
void SelectionServer::stopWatching(Window requestor) {
  const bool inUse = std::any_of(transfers_.begin(), transfers_.end(),
                                 [&](const Transfer& t) { return t.requestor == requestor; });
  if (!inUse) XSelectInput(d_, requestor, NoEventMask);
}

// The client a window belongs to (with no mask known, the window itself).
std::uint32_t SelectionServer::clientOf(Window window) const {
  return mask_ == 0 ? static_cast<std::uint32_t>(window)
                    : static_cast<std::uint32_t>(window) & ~mask_;
}

}  // namespace vqapp::x11

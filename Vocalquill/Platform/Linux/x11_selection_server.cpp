#include "Vocalquill/Platform/Linux/x11_selection_server.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "Vocalquill/Platform/Linux/picture_codec.hpp"
#include "Vocalquill/Platform/Linux/x11_selection_reader.hpp"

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

// UTF-8 as Latin-1, each character outside it as "?".
std::string latin1Of(const std::string& text) {
  std::string latin1;
  latin1.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      latin1.push_back(static_cast<char>(c));
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      latin1.push_back(
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
      i += 2;
    } else {
      latin1.push_back('?');
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return latin1;
}

// The text as the X server encodes compound text; none when it cannot.
std::optional<std::string> compoundTextOf(::Display* d, const std::string& text) {
  char* list[] = {const_cast<char*>(text.c_str())};
  XTextProperty property{};
  if (Xutf8TextListToTextProperty(d, list, 1, XCompoundTextStyle, &property) < Success) {
    return std::nullopt;
  }
  std::string bytes(reinterpret_cast<const char*>(property.value), property.nitems);
  XFree(property.value);
  return bytes;
}

}  // namespace

std::shared_ptr<Content> contentOf(::Display* d, ClipboardSnapshot snapshot) {
  auto content = std::make_shared<Content>();
  int textRank = 3;
  for (std::size_t i = 0; i < snapshot.dataByType.size(); ++i) {
    const std::string& type = snapshot.dataByType[i].first;
    content->types.push_back(XInternAtom(d, type.c_str(), False));
    const int rank = type == "UTF8_STRING" ? 0 : type == "text/plain" ? 2 : 1;
    if (servedFromText(type) && type != "STRING" && type != "COMPOUND_TEXT" && rank < textRank) {
      textRank = rank;
      content->text = i;
    }
    if (type == "image/png") content->picture = i;
  }
  for (std::size_t i = 0; i < snapshot.dataByType.size() && !content->picture; ++i) {
    const std::string& type = snapshot.dataByType[i].first;
    if (type.starts_with("image/") && pictureCodecReads(type)) content->picture = i;
  }
  for (const auto& type : snapshot.derivedTypes) {
    content->derivedTypes.push_back(XInternAtom(d, type.c_str(), False));
  }
  // All of it is what is served now: what its reading left out is no part of it.
  snapshot.complete = true;
  snapshot.shortfall = ClipboardSnapshot::Shortfall::none;
  snapshot.missingTypes.clear();
  content->snapshot = std::move(snapshot);
  return content;
}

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
    for (Atom type : content->types) list.push_back(static_cast<long>(type));
    for (Atom type : content->derivedTypes) list.push_back(static_cast<long>(type));
    if (content->text) list.push_back(static_cast<long>(atoms_.text));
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
  auto data = dataFor(*content, target);
  if (!data) return false;
  const bool sent = sendData(request.requestor, property, data->first, std::move(data->second));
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

std::optional<std::pair<Atom, std::shared_ptr<const std::string>>> SelectionServer::dataFor(
    const Content& content, Atom target) const {
  const auto& data = content.snapshot.dataByType;
  // TEXT is answered with the UTF-8 text.
  if (target == atoms_.text) {
    if (!content.text) return std::nullopt;
    return std::pair{atoms_.utf8, data[*content.text].second.shared()};
  }
  for (std::size_t i = 0; i < content.types.size(); ++i) {
    if (content.types[i] == target) return std::pair{target, data[i].second.shared()};
  }
  const auto derived = std::find(content.derivedTypes.begin(), content.derivedTypes.end(), target);
  if (derived == content.derivedTypes.end()) return std::nullopt;
  const std::string& name =
      content.snapshot.derivedTypes[static_cast<std::size_t>(derived - content.derivedTypes.begin())];
  if (const auto picture = pictureTypeOf(name); !picture.empty()) {
    if (!content.picture) return std::nullopt;
    // Another name for the very type kept is served the kept bytes.
    if (data[*content.picture].first == picture) {
      return std::pair{target, data[*content.picture].second.shared()};
    }
    auto converted = convertPicture(data[*content.picture].second.bytes(), picture);
    if (!converted) return std::nullopt;
    return std::pair{target, std::make_shared<const std::string>(std::move(*converted))};
  }
  if (!content.text) return std::nullopt;
  const auto& text = data[*content.text].second;
  if (target == XA_STRING) {
    return std::pair{target, std::make_shared<const std::string>(latin1Of(text.bytes()))};
  }
  if (name == "COMPOUND_TEXT") {
    auto encoded = compoundTextOf(d_, text.bytes());
    if (!encoded) return std::nullopt;
    return std::pair{target, std::make_shared<const std::string>(std::move(*encoded))};
  }
  return std::pair{target, text.shared()};
}

bool SelectionServer::sendData(Window requestor, Atom property, Atom type,
                               std::shared_ptr<const std::string> data) {
  const std::string& bytes = *data;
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
  transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0, Steady::now()});
  return true;
}

void SelectionServer::continueTransfer(const XPropertyEvent& event) {
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->requestor != event.window || it->property != event.atom) continue;
    const std::string& bytes = *it->bytes;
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

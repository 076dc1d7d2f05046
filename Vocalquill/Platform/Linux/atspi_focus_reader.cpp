#include "Vocalquill/Platform/Linux/atspi_focus_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp::atspi {
namespace {

// No toolkit tells which descendant of a window holds the focus, and each element costs two
// round trips (its states, its children). A search for it therefore looks at this many elements
// per read and goes on at the next read, so that a read of a large window still ends soon...
constexpr int kElementsPerRead = 64;
// ...and gives a window up after this many, until the focus moves or the window changes.
constexpr int kElementsPerWindow = 2000;
// A bound on the way up from an element to its window, and on the way down from a window.
constexpr int kMaxDepth = 64;
// The longest selection read, in characters: a longer one is not offered for polishing.
constexpr std::int64_t kMaxSelectedChars = 100'000;

}  // namespace

FocusReader::FocusReader() : bus_([this](Element element) { hint(std::move(element)); }) {
  thread_ = std::thread([this] { run(); });
}

FocusReader::~FocusReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::optional<std::string> FocusReader::poll() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  wake_.notify_one();
  return latest_;
}

bool FocusReader::terminalFocused() {
  std::lock_guard lock(mutex_);
  return latestTerminal_;
}

void FocusReader::hint(Element element) {
  std::lock_guard lock(mutex_);
  hint_ = std::move(element);
}

void FocusReader::forget() {
  std::lock_guard lock(mutex_);
  ++generation_;
  latest_.reset();
  latestTerminal_ = false;
  hint_.reset();
}

void FocusReader::findApplication(std::uint32_t pid, std::function<void(bool)> answer) {
  std::lock_guard lock(mutex_);
  lookups_.push_back({pid, std::move(answer)});
  wake_.notify_one();
}

void FocusReader::readPlace(std::function<void(SelectionPlace)> answer) {
  std::lock_guard lock(mutex_);
  placeReads_.push_back(std::move(answer));
  wake_.notify_one();
}

void FocusReader::run() {
  // Focus events reach this thread through a main context of its own.
  GMainContext* events = g_main_context_new();
  g_main_context_push_thread_default(events);
  loop(events);
  bus_.close();
  while (g_main_context_iteration(events, FALSE)) {
  }
  g_main_context_pop_thread_default(events);
  g_main_context_unref(events);
}

void FocusReader::loop(GMainContext* events) {
  std::unique_lock lock(mutex_);
  std::uint64_t seenGeneration = generation_;
  while (true) {
    wake_.wait_for(lock, kEventInterval, [this] {
      return stopping_ || requested_ || !lookups_.empty() || !placeReads_.empty();
    });
    if (stopping_) return;
    std::vector<Lookup> lookups = std::exchange(lookups_, {});
    lock.unlock();
    while (g_main_context_iteration(events, FALSE)) {
    }
    answer(std::move(lookups));
    lock.lock();
    if (!requested_ && placeReads_.empty()) continue;
    const bool requested = std::exchange(requested_, false);
    auto placeReads = std::exchange(placeReads_, {});
    const std::uint64_t generation = generation_;
    std::optional<Element> hint = std::exchange(hint_, std::nullopt);
    lock.unlock();
    if (generation != seenGeneration) {
      focus_.reset();
      search_.reset();
      givenUp_.clear();
      lastSelection_.reset();
      seenGeneration = generation;
    }
    if (!placeReads.empty()) {
      SelectionPlace found;
      try {
        found = place(hint);
      } catch (...) {
        // Nothing escapes the thread: a read that failed could tell nothing.
      }
      for (auto& reply : placeReads) reply(found);
    }
    if (!requested) {
      lock.lock();
      continue;
    }
    std::optional<std::string> answer;
    terminal_ = false;
    try {
      answer = read(std::move(hint));
    } catch (...) {
      // Nothing escapes the thread: a read that failed saw no selection.
    }
    lock.lock();
    if (generation_ == generation) {
      latest_ = std::move(answer);
      latestTerminal_ = terminal_;
    }
  }
}

std::optional<std::string> FocusReader::read(std::optional<Element> hint) {
  if (!bus_.connect()) return std::nullopt;
  const auto focused = currentFocus(std::move(hint));
  if (!focused) return std::nullopt;
  // A password field's selection is a secret, never a candidate for polishing.
  const auto role = bus_.role(*focused);
  terminal_ = role == ATSPI_ROLE_TERMINAL;
  if (!role || *role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  return selectedText(*focused);
}

SelectionPlace FocusReader::place(std::optional<Element> hint) {
  // An application under load may let a call time out; it is asked again before the read
  // counts as telling nothing.
  constexpr int kAttempts = 3;
  SelectionPlace found;
  for (int attempt = 0; attempt < kAttempts && !found.known; ++attempt) {
    found = placeOnce(attempt == 0 ? hint : std::nullopt);
  }
  return found;
}

SelectionPlace FocusReader::placeOnce(std::optional<Element> hint) {
  SelectionPlace found;
  if (!bus_.connect()) return found;
  auto focused = currentFocus(std::move(hint));
  // A large window is searched a bounded number of elements per read; this read goes on until
  // that search ends.
  for (int step = 0; !focused && search_ && step < kElementsPerWindow / kElementsPerRead; ++step) {
    focused = currentFocus(std::nullopt);
  }
  if (!focused || !focus_) return found;
  found.window = focus_->window.bus + ' ' + focus_->window.path;
  found.element = focused->bus + ' ' + focused->path;
  const auto role = bus_.role(*focused);
  if (!role) return found;
  // A password field's selection is never read: it is told by its element alone.
  if (*role == ATSPI_ROLE_PASSWORD_TEXT) {
    found.known = true;
    return found;
  }
  const auto range = bus_.answeredSelection(*focused);
  if (!range) return found;
  found.start = range->first;
  found.end = range->second;
  if (found.start != found.end && found.end - found.start <= kMaxSelectedChars) {
    const auto text = bus_.text(*focused, found.start, found.end);
    if (!text) return found;
    found.text = *text;
  }
  found.known = true;
  return found;
}

std::optional<std::string> FocusReader::selectedText(const Element& element) {
  const auto range = bus_.selectionRange(element);
  if (!range) {
    lastSelection_.reset();
    return std::nullopt;
  }
  const Selection here{element, range->first, range->second};
  const bool seenBefore = lastSelection_ && lastSelection_->where == here;
  if (seenBefore && (lastSelection_->text || lastSelection_->tooLong)) {
    return lastSelection_->text;
  }
  const std::int64_t length = range->second - range->first;
  Read read{here, std::nullopt, length > kMaxSelectedChars};
  if (read.tooLong) {
    Logger::session().info(
        "SelectionMonitor: a selection of {} characters is longer than {}; not offered for "
        "polishing",
        static_cast<long long>(length), static_cast<long long>(kMaxSelectedChars));
  } else {
    read.text = bus_.text(element, range->first, range->second);
    if (!read.text && !seenBefore) {
      Logger::session().info(
          "SelectionMonitor: the application did not hand over its selection of {} characters",
          static_cast<long long>(length));
    }
  }
  lastSelection_ = read;
  return read.text;
}

bool FocusReader::stillFocused(const Focus& focus) {
  const auto element = bus_.states(focus.element);
  const auto window = bus_.states(focus.window);
  return element && window && has(*element, ATSPI_STATE_FOCUSED) &&
         has(*window, ATSPI_STATE_ACTIVE);
}

std::optional<Element> FocusReader::currentFocus(std::optional<Element> hint) {
  if (focus_ && stillFocused(*focus_)) return focus_->element;
  focus_.reset();
  if (hint) {
    // The focus moved: windows given up on may hold it now.
    givenUp_.clear();
    search_.reset();
    if (auto window = windowOf(*hint); window && !isOwnProcess(hint->bus)) {
      Focus candidate{*hint, *window};
      if (stillFocused(candidate)) {
        focus_ = std::move(candidate);
        return focus_->element;
      }
    }
  }
  std::optional<Element> window = activeWindow();
  if (!window) {
    search_.reset();
    return std::nullopt;
  }
  if (!search_ || search_->window != *window) {
    search_.emplace();
    search_->window = *window;
  }
  if (auto found = stepSearch()) {
    focus_ = Focus{*found, *window};
    search_.reset();
    return focus_->element;
  }
  return std::nullopt;
}

std::optional<Element> FocusReader::windowOf(const Element& element) {
  Element current = element;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const auto parent = bus_.parent(current);
    if (!parent) return std::nullopt;
    if (parent->path == kRootPath) return current;
    current = *parent;
  }
  return std::nullopt;
}

std::optional<Element> FocusReader::activeWindow() {
  std::vector<Element> stillGivenUp;
  std::optional<Element> chosen;
  for (const Element& app : bus_.children(Element{kRegistry, kRootPath})) {
    if (isOwnProcess(app.bus)) continue;
    for (Element& window : bus_.children(app)) {
      const auto states = bus_.states(window);
      if (!states || !has(*states, ATSPI_STATE_ACTIVE)) continue;
      if (std::find(givenUp_.begin(), givenUp_.end(), window) != givenUp_.end()) {
        stillGivenUp.push_back(std::move(window));
      } else if (!chosen) {
        chosen = std::move(window);
      }
    }
  }
  givenUp_ = std::move(stillGivenUp);
  return chosen;
}

std::optional<Element> FocusReader::stepSearch() {
  Search& search = *search_;
  for (int step = 0; step < kElementsPerRead && search.visited < kElementsPerWindow; ++step) {
    Element element;
    if (!search.started) {
      search.started = true;
      element = search.window;
    } else {
      if (!dropFinishedFrames(search)) break;
      Frame& frame = search.frames.back();
      element = std::move(frame.children[frame.next++]);
    }
    ++search.visited;
    const auto states = bus_.states(element);
    if (!states) continue;
    if (has(*states, ATSPI_STATE_FOCUSED)) return element;
    const bool isWindow = element == search.window;
    if (!isWindow && !has(*states, ATSPI_STATE_SHOWING)) continue;
    // Such a container (a long list, a table) holds its focus in itself, not in a child.
    if (has(*states, ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
    if (static_cast<int>(search.frames.size()) >= kMaxDepth) continue;
    if (auto children = bus_.children(element); !children.empty()) {
      search.frames.push_back(Frame{std::move(children), 0});
    }
  }
  if (!dropFinishedFrames(search) || search.visited >= kElementsPerWindow) {
    givenUp_.push_back(search.window);
    search_.reset();
  }
  return std::nullopt;
}

bool FocusReader::dropFinishedFrames(Search& search) {
  while (!search.frames.empty() &&
         search.frames.back().next >= search.frames.back().children.size()) {
    search.frames.pop_back();
  }
  return !search.started || !search.frames.empty();
}

void FocusReader::answer(std::vector<Lookup> lookups) {
  if (lookups.empty()) return;
  try {
    if (!bus_.connect()) return;
    std::vector<std::uint32_t> pids;
    for (const Element& app : bus_.children(Element{kRegistry, kRootPath})) {
      if (auto pid = processOf(app.bus)) pids.push_back(*pid);
    }
    for (auto& lookup : lookups) {
      lookup.answer(std::find(pids.begin(), pids.end(), lookup.pid) != pids.end());
    }
  } catch (...) {
    // Nothing escapes the thread: a lookup that failed answers nothing.
  }
}

std::optional<std::uint32_t> FocusReader::processOf(const std::string& bus) {
  auto known = pidByBus_.find(bus);
  if (known == pidByBus_.end()) {
    const auto pid = bus_.processId(bus);
    if (!pid) return std::nullopt;
    // The map only grows by applications started while the reader runs.
    known = pidByBus_.emplace(bus, *pid).first;
  }
  return known->second;
}

bool FocusReader::isOwnProcess(const std::string& bus) {
  return processOf(bus) == static_cast<std::uint32_t>(getpid());
}

}  // namespace vqapp::atspi

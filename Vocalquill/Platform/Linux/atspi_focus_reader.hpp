#pragma once

// The thread that reads the focused element's selection for the accessibility layer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Vocalquill/Platform/Linux/atspi_bus.hpp"
#include "Vocalquill/Platform/accessibility.hpp"

namespace vqapp::atspi {

// Reads the focused element's selection on a thread of its own, with a connection of its own
// to the accessibility bus. Another application's accessibility answers on that application's
// main thread, which may itself be waiting for ours (a paste asks this process for the
// clipboard): a read on our main thread would then stall both until the time-outs ran out,
// long enough for the clipboard to be put back before the paste got it. So the main thread only
// picks up the last read's answer and asks for the next read.
class FocusReader {
 public:
  FocusReader();
  ~FocusReader();
  FocusReader(const FocusReader&) = delete;
  FocusReader& operator=(const FocusReader&) = delete;

  // The answer of the last read (none before the first), and a request for a new one.
  std::optional<std::string> poll();

  // Whether the last read's focused element was a terminal.
  bool terminalFocused();

  // A focus event: where to look first at the next read.
  void hint(Element element);

  // Accessibility was turned off: nothing read so far is to be trusted.
  void forget();

  // Looks on the reading thread for an application of process `pid` on the bus; `answer` runs
  // there, unless the bus could not be reached.
  void findApplication(std::uint32_t pid, std::function<void(bool)> answer);

  // Reads on the reading thread, after this call, where the focused element's selection is;
  // `answer` runs there.
  void readPlace(std::function<void(SelectionPlace)> answer);

 private:
  // The focused element and its top-level window, as last seen; used only while the element is
  // still focused and its window still active.
  struct Focus {
    Element element;
    Element window;
  };
  // A depth-first search for the focused element of one active window, carried over from read
  // to read: the elements on the way down, each with its children and the next one to look at.
  struct Frame {
    std::vector<Element> children;
    std::size_t next = 0;
  };
  struct Search {
    Element window;
    bool started = false;
    std::vector<Frame> frames;
    int visited = 0;
  };

  // How often the reading thread takes in focus events while nobody asks it to read, so that
  // they never pile up.
  static constexpr auto kEventInterval = std::chrono::seconds(1);

  struct Lookup {
    std::uint32_t pid = 0;
    std::function<void(bool)> answer;
  };

  void run();
  void loop(GMainContext* events);
  void answer(std::vector<Lookup> lookups);
  // The process behind an application's bus name, remembered (a bus never hands a unique name
  // out twice).
  std::optional<std::uint32_t> processOf(const std::string& bus);
  std::optional<std::string> read(std::optional<Element> hint);
  // A read for a comparison: the focus found whatever it takes (within the search's bounds) and
  // the selection's text read again, never taken from an earlier read; an element that does not
  // answer is asked again a few times.
  SelectionPlace place(std::optional<Element> hint);
  SelectionPlace placeOnce(std::optional<Element> hint);

  // The selection's size comes first: a selection too long to polish is never read, and one that
  // is read gets the time its length needs. A selection read before, where it still is, is not
  // read again; one the application did not hand over is asked for again at the next read.
  std::optional<std::string> selectedText(const Element& element);

  bool stillFocused(const Focus& focus);
  std::optional<Element> currentFocus(std::optional<Element> hint);

  // The top-level window that holds `element`: the ancestor whose parent is its application.
  std::optional<Element> windowOf(const Element& element);

  // The first active top-level window of another application that has not been given up on.
  // Windows given up on are forgotten once they are no longer active.
  std::optional<Element> activeWindow();

  // Depth first through showing elements, a bounded number per read. Returns the focused
  // element once found.
  std::optional<Element> stepSearch();

  // Closes the elements whose children have all been looked at; false when none is left open
  // (the search has looked at every element it could reach).
  static bool dropFinishedFrames(Search& search);

  // Our own windows are never the target: they answer on the main thread, which is ours.
  bool isOwnProcess(const std::string& bus);

  // Where a selection was, and what was read there (nothing when it was not read).
  struct Selection {
    Element element;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const Selection&) const = default;
  };
  struct Read {
    Selection where;
    std::optional<std::string> text;
    bool tooLong = false;
  };

  // Reading thread only.
  AccessibilityBus bus_;
  std::optional<Read> lastSelection_;
  std::optional<Focus> focus_;
  std::optional<Search> search_;
  std::vector<Element> givenUp_;
  std::map<std::string, std::uint32_t> pidByBus_;
  bool terminal_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool requested_ = false;
  std::uint64_t generation_ = 0;
  std::optional<Element> hint_;
  std::optional<std::string> latest_;
  bool latestTerminal_ = false;
  std::vector<Lookup> lookups_;
  std::vector<std::function<void(SelectionPlace)>> placeReads_;
  std::thread thread_;
};

}  // namespace vqapp::atspi

#pragma once

// Where the tests give up waiting. Every wait in the tests is for something to happen (a file,
// a log line, an X event, a window), and these are only the points past which it is taken not
// to happen at all: a hung program, never a measure of speed. They are generous because a
// loaded machine can be many times slower than an idle one; a machine slower still raises
// kSlowness here, and every limit follows, ctest's time-out of each test too (the build reads
// kSlowness from this file: keep it a plain number).

#include <chrono>

namespace vq::test::limits {

inline constexpr int kSlowness = 1;

// A program the test starts (a display server, a bus, a window manager, an editor, the
// application) until it is up and says so, and the test's own loopback servers.
inline constexpr std::chrono::seconds kProgramStart{60 * kSlowness};

// Something that follows at once from what the test did, where the application or the desktop
// has no time limit of its own: a key reaching the event tap, a selection changing hands, a log
// line after an action, an editor showing its text.
inline constexpr std::chrono::seconds kReaction{30 * kSlowness};

// The outcome of work that the application itself bounds by `appLimit` (a request's time-out,
// a patience for another program): waited for longer than that, so that the application's own
// report of running out of time arrives, and shows, before the test gives up.
template <class Rep, class Period>
constexpr std::chrono::milliseconds beyond(std::chrono::duration<Rep, Period> appLimit) {
  return std::chrono::ceil<std::chrono::milliseconds>(appLimit) + kReaction;
}

}  // namespace vq::test::limits

#pragma once

// The core's async runtime: one runtime thread that runs short tasks in order, and a pool of
// threads for blocking work (model loading, recognition). Built on first use and never
// destroyed, because threads may still touch it while the process exits.

#include <functional>

namespace vq::ffi {

class Runtime {
 public:
  static Runtime& instance();

  // Runs `task` on the runtime thread, after the tasks spawned before it.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool.
  void spawn_blocking(std::function<void()> job);

  bool on_runtime_thread() const;

 private:
  Runtime();
  struct Impl;
  Impl* impl_;  // deliberately never freed (see above)
};

}  // namespace vq::ffi

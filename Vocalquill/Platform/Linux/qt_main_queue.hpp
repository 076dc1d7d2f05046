#pragma once

#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

// The main queue: work runs on the Qt event loop of the application's main thread. A
// QCoreApplication (or subclass) must exist for as long as this queue is used.
class QtMainQueue final : public Queue {
 public:
  void async(Task task) override;
  using Queue::asyncAfter;
  void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) override;
  void sync(Task task) override;
  bool isCurrent() const override;
  Clock::time_point now() const override { return Clock::now(); }
};

}  // namespace vqapp

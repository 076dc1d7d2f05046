#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp::testing {

// Collects log records in memory.
class MemoryLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // "<category> <level>: <message>" per record.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      out.push_back(r.category + " " + std::string(logLevelName(r.level)) + ": " + r.message);
    }
    return out;
  }
  // Every line, one after another: what a failed test prints beside what the user saw.
  std::string text() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }
  bool anyContains(std::string_view needle) const {
    for (const auto& r : records()) {
      if (r.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// Installs a MemoryLogSink for the lifetime of the object and puts the previous sink back.
class ScopedMemoryLog {
 public:
  ScopedMemoryLog() : sink_(std::make_shared<MemoryLogSink>()), previous_(setLogSink(sink_)) {}
  ~ScopedMemoryLog() { setLogSink(previous_); }
  ScopedMemoryLog(const ScopedMemoryLog&) = delete;
  ScopedMemoryLog& operator=(const ScopedMemoryLog&) = delete;
  MemoryLogSink& sink() { return *sink_; }
  MemoryLogSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<MemoryLogSink> sink_;
  std::shared_ptr<LogSink> previous_;
};

}  // namespace vqapp::testing

#include "Vocalquill/Platform/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Vocalquill/Platform/Common/paths.hpp"

namespace vqapp {
namespace {

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<LogSink> sink = std::make_shared<StandardLogSink>();
};

// Loggers are used from every thread until the process ends, so the slot is never destroyed.
SinkSlot& slot() {
  static auto* s = new SinkSlot();
  return *s;
}

void writeFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Longer stderr lines are cut at a character boundary and end in "…" and a line feed: a text
// from outside (an error message a provider sent) never floods the stream. The store keeps the
// whole line within its own cap.
constexpr std::size_t kMaxStderrLineBytes = 2000;

// One write per line keeps lines from different threads whole.
void writeStderrLine(std::string_view line) {
  if (line.size() <= kMaxStderrLineBytes) {
    writeFully(STDERR_FILENO, line);
    return;
  }
  std::size_t end = kMaxStderrLineBytes;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  std::string cut(line.substr(0, end));
  cut += "\u2026\n";
  writeFully(STDERR_FILENO, cut);
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "info";
    case LogLevel::debug:
      return "debug";
    case LogLevel::error:
      return "error";
  }
  return "info";
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(slot().mutex);
  std::swap(slot().sink, sink);
  return sink;
}

std::shared_ptr<LogSink> currentLogSink() {
  std::lock_guard lock(slot().mutex);
  return slot().sink;
}

std::string formatLogLine(const LogRecord& record) {
  auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(record.time);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z {} [{}] {}: {}\n", ms, kLogSubsystem, record.category,
                     logLevelName(record.level), record.message);
}

struct StandardLogSink::Store {
  std::mutex mutex;
  std::filesystem::path file;
  std::uintmax_t cap = 0;
  int fd = -1;
  std::uintmax_t size = 0;
  bool tornTail = false;

  void open() {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A store left by an older run with looser permissions is tightened.
    ::fchmod(fd, 0600);
    struct stat st {};
    size = ::fstat(fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    // An entry cut short by an earlier run (killed mid-write, or a full disk) leaves the store
    // without its final line break.
    char last = '\n';
    tornTail = size > 0 && ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n';
  }

  // Writes `data` at the end, retrying short writes; the number of bytes that reached the file.
  std::size_t appendBytes(std::string_view data) const {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void append(std::string_view line) {
    std::lock_guard lock(mutex);
    if (fd < 0) open();
    if (fd < 0) return;
    if (size > 0 && size + line.size() > cap) {
      ::close(fd);
      fd = -1;
      auto aside = file;
      aside += ".1";
      std::error_code ec;
      std::filesystem::rename(file, aside, ec);
      open();
      if (fd < 0) return;
    }
    // An entry never continues a torn one: after a torn tail it starts on a line of its own.
    std::string separated;
    std::string_view entry = line;
    if (tornTail) {
      separated.reserve(line.size() + 1);
      separated.append("\n").append(line);
      entry = separated;
    }
    const std::size_t written = appendBytes(entry);
    size += written;
    if (written > 0) tornTail = entry[written - 1] != '\n';
  }
};

StandardLogSink::StandardLogSink(std::filesystem::path storeFile, std::uintmax_t capBytes) {
  if (!storeFile.empty()) {
    store_ = std::make_unique<Store>();
    store_->file = std::move(storeFile);
    store_->cap = capBytes;
  }
}

StandardLogSink::~StandardLogSink() {
  if (store_ && store_->fd >= 0) ::close(store_->fd);
}

std::filesystem::path StandardLogSink::defaultStoreFile() {
  return Paths::stateDirectory() / "vocalquill.log";
}

std::string StandardLogSink::shownStoreFile() { return Paths::shownPath(defaultStoreFile()); }

void StandardLogSink::write(const LogRecord& record) {
  std::string line = formatLogLine(record);
  if (record.terminal) writeStderrLine(line);
  if (store_) store_->append(line);
}

namespace log_detail {

std::string formatPublic(std::string_view text) { return std::string(text); }
std::string formatPublic(long long value) { return fmt::format("{}", value); }
std::string formatPublic(unsigned long long value) { return fmt::format("{}", value); }
std::string formatPublic(double value) { return fmt::format("{}", value); }
std::string formatPublic(bool value) { return value ? "true" : "false"; }

// Replaces each "{}" with the next value; "{{" and "}}" stand for single braces. A format with
// more placeholders than values leaves the extra ones empty instead of failing.
std::string substitute(std::string_view format, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '{' && i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (c == '{' && i + 1 < format.size() && format[i + 1] == '}') {
      if (next < values.size()) out += values[next];
      ++next;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace log_detail

void Logger::publish(LogLevel level, std::string message, bool terminal) const {
  auto sink = currentLogSink();
  if (!sink) return;
  sink->write(
      LogRecord{std::chrono::system_clock::now(), category_, level, std::move(message), terminal});
}

void Logger::libraryLine(std::string_view text) const {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  std::string message;
  if (text.size() > kLibraryLineBytes) {
    std::size_t end = kLibraryLineBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    message.assign(text.substr(0, end)).append("\u2026");
  } else {
    message.assign(text);
  }
  publish(LogLevel::debug, std::move(message), false);
}

Logger makeLogger(std::string category) { return Logger(std::move(category)); }

// Function-local statics: created once, thread-safely, on first use; never destroyed, because
// threads may still log while the process exits.
#define VQ_CATEGORY(fn, name)                     \
  const Logger& Logger::fn() {                    \
    static const auto* logger = new Logger(name); \
    return *logger;                               \
  }
VQ_CATEGORY(speech, "speech")
VQ_CATEGORY(localWhisper, "localwhisper")
VQ_CATEGORY(speechAnalyzer, "speechAnalyzer")
VQ_CATEGORY(session, "session")
VQ_CATEGORY(hotkey, "hotkey")
VQ_CATEGORY(keychain, "keychain")
VQ_CATEGORY(injection, "injection")
VQ_CATEGORY(app, "app")
VQ_CATEGORY(ui, "ui")
VQ_CATEGORY(general, "general")
#undef VQ_CATEGORY

}  // namespace vqapp

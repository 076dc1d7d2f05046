#pragma once

// The shell's log: one logger per component category on one subsystem. Values are formatted
// into the message with their privacy: numbers and booleans are public, text is private unless
// wrapped in Public(...), and a private value is written as "<private>" everywhere, so dictated
// or selected text never reaches a log sink.
//
//   Logger::injection().info("injection: commitAllViaClipboard chars={}", count);
//   Logger::injection().debug("injection: text={}", Private(text));
//   Logger::session().info("engine={}", Public(engineName));

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vqapp {

inline constexpr std::string_view kLogSubsystem = "tessparin.Vocalquill-Linux";
inline constexpr std::string_view kPrivateValue = "<private>";

enum class LogLevel { info, debug, error };
std::string_view logLevelName(LogLevel level);

struct LogRecord {
  std::chrono::system_clock::time_point time;
  std::string category;
  LogLevel level = LogLevel::info;
  std::string message;  // private values already redacted
  // False for a line kept for the log store only (a library's own diagnostics): a sink that also
  // writes to the terminal leaves it out there.
  bool terminal = true;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called from any thread.
  virtual void write(const LogRecord& record) = 0;
};

// Process-wide sink. The default writes to stderr only; the application installs the store
// sink at start-up and tests install a memory sink. Returns the previous sink.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> currentLogSink();

// stderr (every line but the store-only ones), and when given, the application's own log store: a file of mode 0600 that is moved
// aside to "<file>.1" once it would grow past `capBytes`, so it never holds more than two caps.
// An entry cut short (a kill mid-write, a full disk) is never continued: the next entry starts
// on a line of its own.
class StandardLogSink final : public LogSink {
 public:
  explicit StandardLogSink(std::filesystem::path storeFile = {},
                           std::uintmax_t capBytes = 4 * 1024 * 1024);
  ~StandardLogSink() override;
  StandardLogSink(const StandardLogSink&) = delete;
  StandardLogSink& operator=(const StandardLogSink&) = delete;
  void write(const LogRecord& record) override;

  // $XDG_STATE_HOME/Vocalquill/vocalquill.log; the diagnostic bundle reads it back.
  static std::filesystem::path defaultStoreFile();
  // The same as the user is shown it, for the texts that send them to the log:
  // "~/.local/state/Vocalquill/vocalquill.log" by default.
  static std::string shownStoreFile();

 private:
  struct Store;
  std::unique_ptr<Store> store_;
};

// One line of the store (and of stderr): "<UTC time> <subsystem> [<category>] <level>: <message>".
std::string formatLogLine(const LogRecord& record);

template <typename T>
struct PublicValue {
  const T& value;
};
template <typename T>
struct PrivateValue {
  const T& value;
};
template <typename T>
PublicValue<T> Public(const T& value) {
  return {value};
}
template <typename T>
PrivateValue<T> Private(const T& value) {
  return {value};
}

namespace log_detail {

std::string formatPublic(std::string_view text);
std::string formatPublic(long long value);
std::string formatPublic(unsigned long long value);
std::string formatPublic(double value);
std::string formatPublic(bool value);

template <typename T>
std::string render(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return formatPublic(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return formatPublic(static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return formatPublic(static_cast<unsigned long long>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return formatPublic(static_cast<double>(value));
  } else if constexpr (std::is_enum_v<T>) {
    return formatPublic(static_cast<long long>(value));
  } else {
    // Unmarked text is private.
    return std::string(kPrivateValue);
  }
}
template <typename T>
std::string render(const PublicValue<T>& wrapped) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return formatPublic(std::string_view(wrapped.value));
  } else {
    return render(wrapped.value);
  }
}
template <typename T>
std::string render(const PrivateValue<T>&) {
  return std::string(kPrivateValue);
}

std::string substitute(std::string_view format, const std::vector<std::string>& values);

}  // namespace log_detail

class Logger {
 public:
  explicit Logger(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }

  template <typename... Args>
  void info(std::string_view format, const Args&... args) const {
    log(LogLevel::info, format, args...);
  }
  template <typename... Args>
  void debug(std::string_view format, const Args&... args) const {
    log(LogLevel::debug, format, args...);
  }
  template <typename... Args>
  void error(std::string_view format, const Args&... args) const {
    log(LogLevel::error, format, args...);
  }
  template <typename... Args>
  void log(LogLevel level, std::string_view format, const Args&... args) const {
    publish(level, log_detail::substitute(format, {log_detail::render(args)...}));
  }

  // A line that a library we use printed about itself (the audio libraries probing the
  // machine's sound devices): kept at debug level for the log store and never written to the
  // terminal, where it would bury the application's own lines. Outside text: cut to
  // kLibraryLineBytes, trailing line breaks dropped.
  void libraryLine(std::string_view text) const;
  static constexpr std::size_t kLibraryLineBytes = 1000;

  // The ten categories of the shell, each made on first use and kept for the process.
  static const Logger& speech();
  static const Logger& localWhisper();
  static const Logger& speechAnalyzer();
  static const Logger& session();
  static const Logger& hotkey();
  static const Logger& keychain();
  static const Logger& injection();
  static const Logger& app();
  static const Logger& ui();
  static const Logger& general();

 private:
  void publish(LogLevel level, std::string message, bool terminal = true) const;
  std::string category_;
};

// A logger for the subsystem and `category`.
Logger makeLogger(std::string category);

}  // namespace vqapp

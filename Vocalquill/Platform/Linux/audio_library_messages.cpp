/*
 * Replaces the message hooks of ALSA and JACK with two functions that turn each message into one
 * log line, marked with the library's name. The hooks are looked up by name at run time, so this
 * code needs neither library to be present. The libraries call the two functions later, whenever
 * they have something to report.
 */
#include "Vocalquill/Platform/Linux/audio_library_messages.hpp"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp::audio_messages {
namespace {

// Our own declarations of the two libraries' message hooks, as their C interfaces define them.
using AlsaHandler = void (*)(const char* file, int line, const char* function, int err,
                             const char* format, ...);
using AlsaSetHandler = int (*)(AlsaHandler handler);
using JackMessageFunction = void (*)(const char* message);
using JackSetFunction = void (*)(JackMessageFunction function);

void alsaMessage(const char* file, int line, const char* function, int err, const char* format,
                 ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
  va_end(args);
  std::string entry = "ALSA: ";
  if (file != nullptr) {
    entry += file;
    entry += ':' + std::to_string(line);
  }
  if (function != nullptr) entry += std::string(":(") + function + ")";
  entry += ' ';
  entry += text;
  if (err != 0) entry += " (error " + std::to_string(err) + ")";
  Logger::speech().libraryLine(entry);
}

void jackMessage(const char* message) {
  Logger::speech().libraryLine(std::string("JACK: ") + (message != nullptr ? message : ""));
}

// The symbol `name` of the library `soname`, when that library is loaded already (it is never
// loaded from here).
void* loadedSymbol(const char* soname, const char* name) {
  // With RTLD_NOLOAD a successful dlopen still takes a reference, which the dlclose below gives
  // back; the symbol stays usable as long as the library's original loader keeps it.
  void* library = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  void* symbol = ::dlsym(library, name);
  ::dlclose(library);
  return symbol;
}

}  // namespace

void routeToLog() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto set = reinterpret_cast<AlsaSetHandler>(
          loadedSymbol("libasound.so.2", "snd_lib_error_set_handler"))) {
    set(&alsaMessage);
  }
  // Both hooks take the same function type and get the same function, so errors and information
  // look alike in the log.
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<JackSetFunction>(loadedSymbol("libjack.so.0", name))) {
      set(&jackMessage);
    }
  }
}

}  // namespace vqapp::audio_messages

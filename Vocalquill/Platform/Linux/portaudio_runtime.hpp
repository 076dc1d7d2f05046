#pragma once

// PortAudio for the whole process, started only while something needs it and shut down as soon
// as nothing does. PortAudio reads the machine's devices when it starts, so each start sees the
// microphones connected now; and while it runs it holds the audio libraries' plugins and their
// codecs (several megabytes), which its end gives back. Every use goes through here, under one
// lock: a capture engine holds a lease for as long as it exists (its device index and device
// information must stay valid, so PortAudio runs all that time); any other use starts PortAudio
// for the duration of its access and shuts it down again when no lease is held.

#include <mutex>

namespace vqapp::portaudio {

class Runtime {
 public:
  // The process's one runtime; never destroyed, since capture threads may still be winding down
  // while static destructors run.
  static Runtime& shared();

  // The lock, held while PortAudio is called. When the access ends and no lease is held (so no
  // stream is open either), PortAudio is shut down.
  class Access {
   public:
    explicit Access(Runtime& runtime);
    ~Access();
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    // Starts PortAudio unless it runs; whether it does.
    bool ready();
    // Whether a stream is capturing now.
    bool capturing() const { return runtime_.openStreams_ > 0; }
    // Whether a capture engine exists: PortAudio runs and keeps its device list meanwhile.
    bool leased() const { return runtime_.leases_ > 0; }
    // Count of the streams open, kept by the engines that open and close them.
    void streamOpened() { ++runtime_.openStreams_; }
    void streamClosed() { --runtime_.openStreams_; }

   private:
    Runtime& runtime_;
    std::unique_lock<std::mutex> lock_;
  };

  // A capture engine's hold on PortAudio: it runs, with the device list it read, until the last
  // lease ends.
  class Lease {
   public:
    explicit Lease(Runtime& runtime);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    Runtime& runtime_;
  };

  // Whether PortAudio runs now (for tests and the log).
  bool running();

 private:
  Runtime() = default;
  // Under the lock.
  void start();
  void stopWhenUnused();

  std::mutex mutex_;
  bool initialised_ = false;
  int leases_ = 0;
  int openStreams_ = 0;
};

// Whether the default input device opens (and it is closed again at once): the one test of a
// usable microphone Linux offers, since a sandbox or a missing device makes it fail. PortAudio
// must be initialised.
bool defaultInputOpens();

}  // namespace vqapp::portaudio

#pragma once

// PortAudio for the whole process. PortAudio reads the machine's devices once, when it is
// initialised: a microphone plugged in later is seen only after PortAudio is terminated and
// initialised again, which closes every stream it has open. So every use goes through here,
// under one lock: a capture engine holds a lease for as long as it exists (its device index and
// device information must stay valid), and the devices are read again only while no lease is
// held.

#include <mutex>

namespace vqapp::portaudio {

class Runtime {
 public:
  // The process's one runtime; never destroyed, since capture threads may still be winding down
  // while static destructors run (and PortAudio is never terminated at exit either).
  static Runtime& shared();

  // The lock, held while PortAudio is called.
  class Access {
   public:
    explicit Access(Runtime& runtime);
    // Whether PortAudio is initialised (it is, from the first access on, unless it failed).
    bool ready() const { return runtime_.initialised_; }
    // Whether a stream is capturing now.
    bool capturing() const { return runtime_.openStreams_ > 0; }
    // Terminates and initialises PortAudio again, so that the device list is read anew. Refused
    // (false, nothing done) while a capture engine exists.
    bool rescan();
    // Count of the streams open, kept by the engines that open and close them.
    void streamOpened() { ++runtime_.openStreams_; }
    void streamClosed() { --runtime_.openStreams_; }

   private:
    Runtime& runtime_;
    std::unique_lock<std::mutex> lock_;
  };

  // A capture engine's hold on the device list: no rescan while one exists.
  class Lease {
   public:
    explicit Lease(Runtime& runtime);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    Runtime& runtime_;
  };

 private:
  Runtime() = default;
  void initialise();

  std::mutex mutex_;
  bool initialised_ = false;
  bool triedOnce_ = false;
  int leases_ = 0;
  int openStreams_ = 0;
};

}  // namespace vqapp::portaudio

/*
 * Parses a WAV file into planar float samples and replays such a clip through engines that stand
 * in for audio capture. An engine cuts the clip into buffers and passes them to its tap, driven by
 * its own worker thread when paced or by pump() when manual. Starting an engine registers it in
 * the owner's running_, which is how pump() finds it, and stopping clears that entry. The owner's
 * mutex_ guards the registration and the scripted device and error, while each engine's tapMutex_
 * guards its tap and its position in the clip.
 */
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"

#include <chrono>
#include <cstring>
#include <fstream>

namespace vqapp {

namespace {

// Assembles the value lowest byte first, whatever the host's byte order: 10 27 00 00 gives 0x2710,
// which is 10000. Each byte is widened before its shift, because a top byte of 0x80 or more
// shifted by 24 would not fit a signed int.
std::uint32_t readU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t readU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::optional<AudioBuffer> readWavFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields no bytes, so the size test below rejects it too.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::uint16_t formatTag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::size_t dataSize = 0;
  // Chunks start after the 12 bytes of "RIFF", a size that is not consulted, and "WAVE".
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + pos;
    const std::size_t size = readU32(chunk + 4);
    const std::size_t body = pos + 8;
    // A chunk that claims more bytes than remain ends the walk; what earlier chunks supplied still
    // counts. The subtraction cannot wrap, since the loop condition guarantees body is within the
    // file.
    if (size > bytes.size() - body) break;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      formatTag = readU16(chunk + 8);
      channels = readU16(chunk + 10);
      rate = readU32(chunk + 12);
      bits = readU16(chunk + 22);
      // 0xFFFE marks the extensible format, whose real tag is the first two bytes of the
      // sub-format, 24 bytes into the chunk's body.
      if (formatTag == 0xFFFE && size >= 40) formatTag = readU16(chunk + 32);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = bytes.data() + body;
      dataSize = size;
    }
    // Chunks are padded to an even length, and the pad byte is not part of size: a 5-byte body
    // advances by 6.
    pos = body + size + (size & 1);
  }
  const bool pcm16 = formatTag == 1 && bits == 16;
  const bool float32 = formatTag == 3 && bits == 32;
  if (data == nullptr || channels == 0 || rate == 0 || !(pcm16 || float32)) return std::nullopt;
  const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
  // Integer division drops an incomplete last frame: 10 bytes of 16-bit stereo, at 4 bytes a
  // frame, give 2 frames.
  const std::size_t frames = dataSize / frameBytes;
  AudioBuffer clip;
  clip.format = {static_cast<double>(rate), channels};
  clip.frameLength = static_cast<std::uint32_t>(frames);
  clip.frameCapacity = clip.frameLength;
  clip.channels.assign(channels, std::vector<float>(frames));
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const unsigned char* s = data + f * frameBytes + c * (bits / 8);
      float v;
      if (pcm16) {
        // Going through int16_t restores the sign, so 0x8000 becomes -1.0 and 0x7FFF just under
        // 1.0.
        v = static_cast<float>(static_cast<std::int16_t>(readU16(s))) / 32768.0f;
      } else {
        std::uint32_t raw = readU32(s);
        std::memcpy(&v, &raw, sizeof v);
      }
      clip.channels[c][f] = v;
    }
  }
  return clip;
}

class ClipAudioSystem::Engine final : public AudioEngine {
 public:
  explicit Engine(ClipAudioSystem& owner) : owner_(owner) {}
  ~Engine() override { stop(); }

  AudioFormat inputFormat() override { return owner_.clip_.format; }
  std::string inputNodeDescription() override { return "clip input"; }

  void installTap(std::uint32_t bufferSize, TapBlock block) override {
    std::lock_guard lock(tapMutex_);
    bufferSize_ = bufferSize == 0 ? 4096 : bufferSize;
    tap_ = std::move(block);
  }
  void removeTap() override {
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
  }

  std::optional<std::string> start() override {
    {
      std::lock_guard lock(owner_.mutex_);
      if (owner_.startError_) {
        ++owner_.startFailures_;
        return owner_.startError_;
      }
      owner_.running_ = this;
    }
    // Set before the worker exists, since its loop would otherwise end at the first test.
    running_ = true;
    if (owner_.delivery_ == Delivery::paced) {
      worker_ = std::thread([this] {
        while (running_ && deliverNext()) {
          // One buffer's duration: 4096 frames at 16000 Hz wait 0.256 s. The lower bound of 1.0
          // keeps a zero rate from dividing by zero.
          const double seconds = bufferSize_ / std::max(1.0, owner_.clip_.format.sampleRate);
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
      });
    }
    return std::nullopt;
  }

  // Joining first means the paced worker makes no tap call once this returns; the wait can last
  // for the rest of its current sleep. The registration is cleared only if it is still this
  // engine's, so stopping an old engine leaves a newer one registered. A repeated call, as from
  // the destructor, does no harm.
  void stop() override {
    running_ = false;
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(owner_.mutex_);
    if (owner_.running_ == this) owner_.running_ = nullptr;
  }

  bool isRunning() override { return running_; }

  // Hands the next buffer to the tap; false at the end of the clip.
  bool deliverNext() {
    // Held through the tap call, so removeTap() returns only after a delivery in progress has
    // ended. The tap itself must therefore not call installTap() or removeTap().
    std::lock_guard lock(tapMutex_);
    const AudioBuffer& clip = owner_.clip_;
    if (position_ >= clip.frameLength) return false;
    // The last buffer may be shorter: 10000 frames in buffers of 4096 arrive as 4096, 4096 and
    // 1808.
    const std::uint32_t n = std::min(bufferSize_, clip.frameLength - position_);
    AudioBuffer buffer;
    buffer.format = clip.format;
    buffer.frameLength = n;
    buffer.frameCapacity = n;
    for (const auto& ch : clip.channels) {
      buffer.channels.emplace_back(ch.begin() + position_, ch.begin() + position_ + n);
    }
    // The position advances even without a tap, and stopping does not rewind it, so a restarted
    // engine goes on where it left off.
    position_ += n;
    if (tap_) tap_(buffer);
    return true;
  }

 private:
  ClipAudioSystem& owner_;
  std::mutex tapMutex_;
  TapBlock tap_;
  std::uint32_t bufferSize_ = 4096;
  std::uint32_t position_ = 0;
  std::atomic<bool> running_{false};
  std::thread worker_;
};

ClipAudioSystem::ClipAudioSystem(AudioBuffer clip, Delivery delivery)
    : clip_(std::move(clip)),
      delivery_(delivery),
      defaultDevice_(AudioDevice{"Clip input", "clip:0"}) {}

ClipAudioSystem::~ClipAudioSystem() = default;

std::vector<AudioDevice> ClipAudioSystem::inputDevices() {
  std::lock_guard lock(mutex_);
  if (defaultDevice_) return {*defaultDevice_};
  return {};
}

std::optional<AudioDevice> ClipAudioSystem::defaultInputDevice() {
  std::lock_guard lock(mutex_);
  return defaultDevice_;
}

std::unique_ptr<AudioEngine> ClipAudioSystem::makeEngine() {
  ++enginesMade_;
  // The engine keeps a reference to this object and uses it even in its destructor, so the system
  // must outlive its engines.
  return std::make_unique<Engine>(*this);
}

void ClipAudioSystem::setStartError(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(error);
}

void ClipAudioSystem::setDefaultDevice(std::optional<AudioDevice> device) {
  std::lock_guard lock(mutex_);
  defaultDevice_ = std::move(device);
}

std::size_t ClipAudioSystem::pump(std::size_t maxBuffers) {
  std::size_t delivered = 0;
  while (delivered < maxBuffers) {
    // Looked up anew for each buffer, so a tap that stops the engine ends the loop. The lock is
    // released before delivery because the tap may call back into methods that take mutex_.
    Engine* engine;
    {
      std::lock_guard lock(mutex_);
      engine = running_;
    }
    if (engine == nullptr || !engine->isRunning() || !engine->deliverNext()) break;
    ++delivered;
  }
  return delivered;
}

bool ClipAudioSystem::anyEngineRunning() const {
  std::lock_guard lock(mutex_);
  return running_ != nullptr;
}

}  // namespace vqapp

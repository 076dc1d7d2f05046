#pragma once

// The shell's holders of the core's objects. Each owns one core reference, named by a 64-bit
// handle; every method works on a fresh clone of it (which the core consumes), so a wrapper may
// be used from any thread and released while a call is still in flight. Releasing the wrapper
// frees its reference; a session's callback objects are freed by the core when the object goes.
// A wrapper made from NoHandle holds no core object: cloneHandle throws BindingInternalError
// (unexpectedNullPointer), its methods fail with that error and never reach the core.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Binding/Types.hpp"

namespace vqapp {

// Selects the initialiser that takes over the reference a handle stands for.
struct UnsafeFromHandle {};

class FfiSessionProtocol {
 public:
  virtual ~FfiSessionProtocol() = default;
  virtual void cancelSession() = 0;
  virtual void deliverPolishResult(SegmentHandle handle, const std::optional<std::string>& polished) = 0;
  virtual void onPartialTranscript(const std::string& partial) = 0;
  virtual void onSegmentTranscript(const std::string& text) = 0;
  virtual void onTriggerEvent(TriggerEvent event) = 0;
  virtual SessionState state() = 0;
  virtual std::vector<PendingPolish> takePendingPolishes() = 0;
};

class FfiSession : public FfiSessionProtocol {
 public:
  struct NoHandle {};
  FfiSession(UnsafeFromHandle, std::uint64_t handle) : handle_(handle) {}
  explicit FfiSession(NoHandle) : handle_(0) {}
  // Builds the core session; any failure stops the program.
  FfiSession(std::shared_ptr<FfiSttCallback> stt, std::shared_ptr<FfiTextInjectorCallback> injector,
             std::shared_ptr<FfiLlmTransport> transport, std::shared_ptr<FfiUiCallback> ui,
             const std::optional<std::string>& apiKey, bool polishEnabled,
             const std::vector<std::string>& customTerms, const std::string& provider,
             const std::string& model);
  FfiSession(const FfiSession&) = delete;
  FfiSession& operator=(const FfiSession&) = delete;
  ~FfiSession() override;

  std::uint64_t handle() const { return handle_; }
  std::uint64_t cloneHandle() const;

  void cancelSession() override;
  void deliverPolishResult(SegmentHandle handle, const std::optional<std::string>& polished) override;
  void onPartialTranscript(const std::string& partial) override;
  void onSegmentTranscript(const std::string& text) override;
  void onTriggerEvent(TriggerEvent event) override;
  SessionState state() override;
  std::vector<PendingPolish> takePendingPolishes() override;

 private:
  std::uint64_t handle_;
};

class SherpaOnnxSessionProtocol {
 public:
  virtual ~SherpaOnnxSessionProtocol() = default;
  virtual void cancel() = 0;
  virtual void finalize(const SttOpts& opts, std::function<void(AsyncResult<std::string>)> done) = 0;
  virtual bool hasVad() = 0;
  virtual void pushAudio(const std::vector<float>& samples) = 0;
  virtual void setInferenceOpts(const SttOpts& opts) = 0;
  virtual void transcribePartial(const SttOpts& opts,
                                 std::function<void(AsyncResult<std::monostate>)> done) = 0;
};

class SherpaOnnxSession : public SherpaOnnxSessionProtocol {
 public:
  struct NoHandle {};
  SherpaOnnxSession(UnsafeFromHandle, std::uint64_t handle) : handle_(handle) {}
  explicit SherpaOnnxSession(NoHandle) : handle_(0) {}
  SherpaOnnxSession(const SherpaOnnxSession&) = delete;
  SherpaOnnxSession& operator=(const SherpaOnnxSession&) = delete;
  ~SherpaOnnxSession() override;

  // Loads the model off the main thread; `done` runs on the main thread with the session or
  // the error (FfiSherpaError, BindingInternalError).
  static void create(const SttConfig& config, std::shared_ptr<SttPartialCallback> callback,
                     std::function<void(AsyncResult<std::shared_ptr<SherpaOnnxSession>>)> done);

  std::uint64_t handle() const { return handle_; }
  std::uint64_t cloneHandle() const;

  void cancel() override;
  void finalize(const SttOpts& opts, std::function<void(AsyncResult<std::string>)> done) override;
  bool hasVad() override;
  void pushAudio(const std::vector<float>& samples) override;
  void setInferenceOpts(const SttOpts& opts) override;
  void transcribePartial(const SttOpts& opts,
                         std::function<void(AsyncResult<std::monostate>)> done) override;

 private:
  std::uint64_t handle_;
};

class VadSessionProtocol {
 public:
  virtual ~VadSessionProtocol() = default;
  virtual void cancel() = 0;
  virtual void pushAudio(const std::vector<float>& samples) = 0;
};

class VadSession : public VadSessionProtocol {
 public:
  struct NoHandle {};
  VadSession(UnsafeFromHandle, std::uint64_t handle) : handle_(handle) {}
  explicit VadSession(NoHandle) : handle_(0) {}
  // Throws FfiVadError (the detector could not be built) or BindingInternalError.
  VadSession(const VadConfig& config, std::shared_ptr<VadSegmentCallback> callback);
  VadSession(const VadSession&) = delete;
  VadSession& operator=(const VadSession&) = delete;
  ~VadSession() override;

  std::uint64_t handle() const { return handle_; }
  std::uint64_t cloneHandle() const;

  void cancel() override;
  void pushAudio(const std::vector<float>& samples) override;

 private:
  std::uint64_t handle_;
};

}  // namespace vqapp

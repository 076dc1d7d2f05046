// Asynchronous calls awaited from a main queue that the test drains itself.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Binding/Objects.hpp"
#include "tests/support/capture.hpp"

namespace vqapp {
namespace {

// The main queue of these tests: jobs run only when the test drains it, on the test's thread.
class ManualMainQueue {
 public:
  static ManualMainQueue& instance() {
    // Allocated once and never deleted, so the `this` captured by install() stays valid however
    // late a job is posted.
    static auto* q = new ManualMainQueue();
    return *q;
  }
  void install() {
    // Any thread may call this executor. It queues the job under `m_` and does not run it, which
    // lets a test tell a deferred resumption from an inline one.
    setMainExecutor([this](std::function<void()> job) {
      std::lock_guard l(m_);
      jobs_.push_back(std::move(job));
      cv_.notify_all();
    });
  }
  // Runs jobs (waiting for ones posted from other threads) until `done` holds.
  void runUntil(const std::function<bool()>& done) {
    // `done` is tested before each job, so jobs still queued when it holds stay for the next
    // drain. With no job coming and `done` false, the wait blocks without a timeout.
    while (!done()) {
      std::function<void()> job;
      {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The lock is released by now: a job may post another one through the executor, and locking
      // the non-recursive `m_` twice on one thread would hang.
      job();
    }
  }
  std::size_t pending() {
    std::lock_guard l(m_);
    return jobs_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

// A core future played by the test: each poll answers from a script.
struct FakeFuture {
  // A code of 0 or more goes to the continuation at once; a negative one, or a poll past the end
  // of the script, leaves the future pending. With {-1, 0} the first poll parks the continuation
  // and the second answers 0.
  static inline std::vector<std::int8_t> script;  // code answered by each poll, inside poll
  static inline std::size_t polls = 0;
  // True while poll() is on the stack, so code called from the continuation can tell that it runs
  // inline.
  static inline bool inPoll = false;
  static inline int completes = 0, frees = 0;
  static inline VqFutureContinuation stored = nullptr;
  static inline std::uint64_t storedData = 0;
  static void poll(std::uint64_t, VqFutureContinuation cb, std::uint64_t data) {
    inPoll = true;
    std::int8_t code = polls < script.size() ? script[polls] : -1;
    ++polls;
    if (code >= 0) {
      cb(data, code);
    } else {
      // Kept for the test to fire later, from whichever thread it likes; `storedData` has meaning
      // while `stored` is non-null.
      stored = cb;
      storedData = data;
    }
    inPoll = false;
  }
  static std::uint64_t complete(std::uint64_t, CoreCallStatus*) {
    ++completes;
    // Differs from the future's handle, 7, so a result of 42 must have come through complete().
    return 42;
  }
  static void free(std::uint64_t) { ++frees; }
  static void reset(std::vector<std::int8_t> s) {
    script = std::move(s);
    polls = 0;
    completes = frees = 0;
    stored = nullptr;
  }
};

class AsyncCalls : public ::testing::Test {
 protected:
  void SetUp() override { ManualMainQueue::instance().install(); }
  template <class T>
  void run(std::optional<AsyncResult<T>>& out) {
    ManualMainQueue::instance().runUntil([&] { return out.has_value(); });
  }
};

TEST_F(AsyncCalls, ReadyInsidePollIsResumedFromTheMainQueueNotInline) {
  FakeFuture::reset({0});
  std::optional<AsyncResult<std::uint64_t>> out;
  bool resumedInsidePoll = false;
  runAsyncCall<FfiSherpaError, std::uint64_t, std::uint64_t>(
      [] { return std::uint64_t{7}; }, &FakeFuture::poll, &FakeFuture::complete, &FakeFuture::free,
      [&](std::uint64_t v) {
        resumedInsidePoll |= FakeFuture::inPoll;
        return v;
      },
      [&](AsyncResult<std::uint64_t> r) { out = std::move(r); });
  EXPECT_FALSE(out.has_value());  // nothing runs before the main queue does
  run(out);
  EXPECT_FALSE(resumedInsidePoll);
  EXPECT_EQ(out->get(), 42u);
  EXPECT_EQ(FakeFuture::polls, 1u);
  EXPECT_EQ(FakeFuture::completes, 1);
  EXPECT_EQ(FakeFuture::frees, 1);
}

TEST_F(AsyncCalls, WakeFromAnotherThreadPollsAgain) {
  FakeFuture::reset({-1, 0});
  std::optional<AsyncResult<std::uint64_t>> out;
  runAsyncCall<FfiSherpaError, std::uint64_t, std::uint64_t>(
      [] { return std::uint64_t{7}; }, &FakeFuture::poll, &FakeFuture::complete, &FakeFuture::free,
      [](std::uint64_t v) { return v; }, [&](AsyncResult<std::uint64_t> r) { out = std::move(r); });
  ManualMainQueue::instance().runUntil([] { return FakeFuture::stored != nullptr; });
  // Code 1 leads to a second poll, where 0 ended the call in the test above. The continuation has
  // returned on the other thread before join() does, and run() then drains on the test's thread.
  std::thread([] { FakeFuture::stored(FakeFuture::storedData, 1); }).join();
  run(out);
  EXPECT_EQ(FakeFuture::polls, 2u);
  EXPECT_EQ(out->get(), 42u);
}

TEST_F(AsyncCalls, ASecondContinuationForOneHandleOnlyWritesALine) {
  FakeFuture::reset({-1, 0});
  std::optional<AsyncResult<std::uint64_t>> out;
  runAsyncCall<FfiSherpaError, std::uint64_t, std::uint64_t>(
      [] { return std::uint64_t{7}; }, &FakeFuture::poll, &FakeFuture::complete, &FakeFuture::free,
      [](std::uint64_t v) { return v; }, [&](AsyncResult<std::uint64_t> r) { out = std::move(r); });
  ManualMainQueue::instance().runUntil([] { return FakeFuture::stored != nullptr; });
  vq::test::FdCapture stdoutCapture(1);
  futureContinuationCallback(FakeFuture::storedData, 1);
  // The first call used up the handle, so this one finds nothing to resume: it prints the line,
  // and the count of polls stays at 2, one per script entry.
  futureContinuationCallback(FakeFuture::storedData, 1);
  EXPECT_EQ(stdoutCapture.text(), "futureContinuationCallback invalid handle\n");
  run(out);
  EXPECT_EQ(FakeFuture::polls, 2u);
}

class NullPartial : public SttPartialCallback {
 public:
  void on_partial(const std::string&) override {}
  void on_error(const std::string&) override {}
  void on_segment_transcript(const std::string&) override {}
};

TEST_F(AsyncCalls, ModelThatFailsToLoadThrowsTheDeclaredError) {
  auto callback = std::make_shared<NullPartial>();
  // Taken before the move below; the test then owns no reference, so an expired pointer proves
  // that the other side let go of the callback.
  std::weak_ptr<NullPartial> weak = callback;
  std::optional<AsyncResult<std::shared_ptr<SherpaOnnxSession>>> out;
  SherpaOnnxSession::create(SttConfig{"/nonexistent/model", 1, SttProviderKind::funAsrNano, std::nullopt},
                            std::move(callback), [&](auto r) { out = std::move(r); });
  run(out);
  try {
    out->get();
    ADD_FAILURE();
  } catch (const FfiSherpaError& e) {
    EXPECT_EQ(e.message().rfind("model load failed", 0), 0u) << e.message();
  }
  EXPECT_TRUE(weak.expired());  // the core freed the callback's handle
}

TEST_F(AsyncCalls, AWrapperWithoutACoreObjectFailsItsCallsWithTheBindingError) {
  SherpaOnnxSession session{SherpaOnnxSession::NoHandle{}};
  std::optional<AsyncResult<std::string>> finalized;
  session.finalize(SttOpts{std::nullopt, {}, 16000}, [&](auto r) { finalized = std::move(r); });
  EXPECT_FALSE(finalized.has_value());  // delivered on the main queue, never inline
  run(finalized);
  std::optional<AsyncResult<std::monostate>> partial;
  session.transcribePartial(SttOpts{std::nullopt, {}, 16000},
                            [&](auto r) { partial = std::move(r); });
  run(partial);
  // The two results differ in value type, but their errors share one type and fit one list.
  // Rethrowing is how the dynamic type and kind are examined.
  for (auto error : {finalized->error(), partial->error()}) {
    try {
      std::rethrow_exception(error);
    } catch (const BindingInternalError& e) {
      EXPECT_EQ(e.kind(), BindingInternalError::Kind::unexpectedNullPointer);
    } catch (...) {
      ADD_FAILURE() << "not the binding's error";
    }
  }
}

}  // namespace
}  // namespace vqapp

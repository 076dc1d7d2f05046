// The local-recognition session with a scripted backend and detector: creation, the segment
// tasks, the partial window, finalize with and without a detector, and cancel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "ffi/vocalquill-ffi/sherpa_session.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_sherpa_api.hpp"
#include "tests/support/fake_stt_backend.hpp"
#include "tests/support/recording_callbacks.hpp"
#include "tests/support/run_task.hpp"

namespace vq::ffi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Neighbouring samples differ by one, so a comparison shows exactly which stretch of audio
// arrived. ramp(500, 1001.f) continues ramp(1000), whose last value is 1000. Whole numbers of this
// size are exact in a float.
std::vector<float> ramp(std::size_t n, float first = 1.f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Spells out an expected segment as preroll, speech and padding.
std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives equal values for equal arguments, so a test can compare what the backend received with a
// fresh copy.
SttConfig config(bool with_vad) {
  SttConfig c;
  c.model_dir = "/models/qwen3-asr-0.6b";
  c.num_threads = 4;
  if (with_vad) {
    VadConfig::Silero s;
    s.model_path = "/models/silero_vad.onnx";
    s.threshold = 0.5f;
    c.vad_config = VadConfig{s};
  }
  return c;
}

SttOpts opts(std::vector<std::string> hotwords = {}, std::uint32_t rate = 16000) {
  SttOpts o;
  o.hotwords = std::move(hotwords);
  o.sample_rate = rate;
  return o;
}

// Gives an answer lambda the Result type the backend expects instead of a bare string.
Result<std::string, SttError> text(std::string t) { return t; }

// The fake detector library is declared first and so outlives the backend and the callback.
// Sessions made in a test are declared after the fixture and are gone before it.
struct Fixture {
  test::FakeSherpaScope fake;
  std::shared_ptr<test::FakeSttBackend> backend = std::make_shared<test::FakeSttBackend>();
  std::shared_ptr<test::RecordingSttCallback> callback =
      std::make_shared<test::RecordingSttCallback>();

  // For tests in which creation has to succeed; those about a failing creation call create()
  // themselves.
  std::shared_ptr<SherpaOnnxSession> make(bool with_vad) {
    auto r = test::run_task(SherpaOnnxSession::create(config(with_vad), callback, backend));
    EXPECT_TRUE(r);
    return r.value();
  }
};

// Segment tasks hold the callback until they end; the fixture and the session hold the rest
// (`extra`: references the test itself keeps).
void wait_until_tasks_done(const Fixture& f, long extra = 0) {
  while (f.callback.use_count() > 2 + extra) std::this_thread::yield();
}

TEST(SherpaOnnxSession, CreateLoadsTheBackendOffThePollingThread) {
  Fixture f;
  test::TaskRun run;
  auto r = test::run_task(SherpaOnnxSession::create(config(true), f.callback, f.backend), &run);
  ASSERT_TRUE(r);
  EXPECT_GE(run.polls, 2);  // the load was awaited, not run inline
  ASSERT_EQ(f.backend->loads().size(), 1u);
  // The backend is handed the whole configuration, detector section included.
  EXPECT_EQ(f.backend->loads()[0], config(true));
  EXPECT_TRUE(r.value()->has_vad());
  EXPECT_FALSE(f.make(false)->has_vad());
}

TEST(SherpaOnnxSession, FailedLoadFailsCreationAndReleasesEverything) {
  Fixture f;
  f.backend->fail_load(SttError{SttError::ModelLoad{"missing llm.int8.onnx at /m/llm.int8.onnx"}});
  auto r = test::run_task(SherpaOnnxSession::create(config(true), f.callback, f.backend));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "model load failed: missing llm.int8.onnx at /m/llm.int8.onnx");
  // The detector had already been built when the load failed, so the check below has something to
  // release.
  EXPECT_EQ(f.fake->vads_created, 1);
  EXPECT_TRUE(f.fake->all_released());
  // Only the fixture's own reference is left: the failed creation kept no copy of the callback.
  EXPECT_EQ(f.callback.use_count(), 1);
  // The pool thread drops its copy of the load job just after waking the caller.
  while (f.backend.use_count() > 1) std::this_thread::yield();
}

TEST(SherpaOnnxSession, DetectorThatCannotBeBuiltLeavesASessionWithout) {
  Fixture f;
  // Set before make(), since the detector is built during creation. Unlike a failed model load,
  // this does not fail the creation.
  f.fake->vad_create_returns_null = true;
  test::FdCapture err;
  auto session = f.make(true);
  EXPECT_FALSE(session->has_vad());
  EXPECT_EQ(err.text(),
            "sherpa: VAD create failed for /models/silero_vad.onnx; continuing without VAD\n");
}

TEST(SherpaOnnxSession, WithoutDetectorFinalizeRecognisesEverythingAndKeepsAudioOnFailure) {
  Fixture f;
  auto session = f.make(false);
  session->push_audio(ramp(1000));
  // Starts at 1001, so the two pushes read as one unbroken ramp.
  session->push_audio(ramp(500, 1001.f));
  f.backend->answer_with([](const auto&) { return Err{SttError{SttError::Inference{"boom"}}}; });
  auto failed = test::run_task(session->finalize(opts()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "inference failed: boom");

  // The next finalize recognises the same audio again, plus what came since.
  session->push_audio(ramp(10, 1501.f));
  f.backend->answer_with([](const auto&) { return text("全部"); });
  auto done = test::run_task(session->finalize(opts({"詞"})));
  ASSERT_TRUE(done);
  EXPECT_EQ(done.value(), "全部");
  const auto calls = f.backend->calls();
  ASSERT_EQ(calls.size(), 2u);
  // 1000 + 500 + 10 samples in order: the failed pass lost nothing, and the new audio was added
  // behind the old.
  EXPECT_EQ(calls[1].samples, ramp(1510));
  EXPECT_EQ(calls[1].opts, opts({"詞"}));

  // Emptied: nothing left to recognise, and no callback was ever called.
  ASSERT_TRUE(test::run_task(session->finalize(opts())));
  // Without a detector the backend is asked even for an empty buffer.
  EXPECT_EQ(f.backend->calls().back().samples.size(), 0u);
  EXPECT_THAT(f.callback->segments(), IsEmpty());
  EXPECT_THAT(f.callback->errors(), IsEmpty());
}

// Follows two segments from push to report. Each gets the audio before its closing push, up to
// 4800 samples, in front and 3200 zeros behind.
TEST(SherpaOnnxSession, ClosedSegmentsArePaddedRecognisedAndEmptyTheBuffer) {
  Fixture f;
  auto session = f.make(true);
  session->set_inference_opts(opts({"向量"}));
  f.backend->answer_with([](const test::FakeSttBackend::Call& c) {
    // The padded lengths are 1000 + 300 + 3200 = 4500 and 4800 + 2000 + 3200 = 10000, so 8000
    // tells the sentences apart whichever comes first.
    return text(c.samples.size() > 8000 ? "第二句" : "第一句");
  });

  session->push_audio(ramp(1000));
  const auto first = ramp(300, 9000.f);
  // Scripts the fake detector: the next push it accepts closes a segment holding these samples,
  // whatever audio is pushed.
  f.fake->close_on_next_accept.push_back(first);
  session->push_audio(ramp(512, 1001.f));

  // More than the preroll holds. The values run from 20000 to 25999, so the newest 4800 start at
  // 21200, as expected below.
  session->push_audio(ramp(6000, 20000.f));
  const auto second = ramp(2000, 40000.f);
  f.fake->close_on_next_accept.push_back(second);
  session->push_audio(ramp(512, 26000.f));

  // Both tasks must have reported before the calls are read and sorted.
  f.callback->wait_for_reports(2);
  auto calls = f.backend->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The two segments are recognised concurrently, so their calls may come in either order.
  std::sort(calls.begin(), calls.end(),
            [](const auto& a, const auto& b) { return a.samples.front() < b.samples.front(); });
  EXPECT_EQ(calls[0].samples, concat({ramp(1000), first, std::vector<float>(3200, 0.f)}));
  // The 512 samples of the closing push (26000 onwards) are missing on purpose: the preroll is
  // taken before that push.
  EXPECT_EQ(calls[1].samples, concat({ramp(4800, 21200.f), second, std::vector<float>(3200, 0.f)}));
  EXPECT_EQ(calls[0].opts, opts({"向量"}));
  auto segments = f.callback->segments();
  std::sort(segments.begin(), segments.end());
  EXPECT_THAT(segments, ElementsAre("第一句", "第二句"));

  // The closing push emptied the buffer: a partial pass sees nothing.
  ASSERT_TRUE(test::run_task(session->transcribe_partial(opts())));
  EXPECT_EQ(f.backend->calls().back().samples.size(), 0u);
}

TEST(SherpaOnnxSession, TwoSegmentsInOnePushShareTheSnapshot) {
  Fixture f;
  auto session = f.make(true);
  session->push_audio(ramp(100));
  // Both segments close in the same push. Each must get the same 100 samples in front, and the
  // second must not see the first as its preroll.
  f.fake->close_on_next_accept = {ramp(10, 500.f), ramp(20, 600.f)};
  session->push_audio(ramp(512, 101.f));
  f.backend->wait_for_calls(2);
  auto calls = f.backend->calls();
  std::sort(calls.begin(), calls.end(),
            [](const auto& a, const auto& b) { return a.samples.size() < b.samples.size(); });
  EXPECT_EQ(calls[0].samples, concat({ramp(100), ramp(10, 500.f), std::vector<float>(3200, 0.f)}));
  EXPECT_EQ(calls[1].samples, concat({ramp(100), ramp(20, 600.f), std::vector<float>(3200, 0.f)}));
}

// Text made only of blanks gives neither a report nor a timing line. Other text is passed on
// untouched, so " 字 " keeps its spaces.
TEST(SherpaOnnxSession, SegmentTextIsReportedAsReturnedWithATimingLine) {
  struct Case {
    std::string answer;
    // 100 + 12700 + 3200 = 16000 samples, 1000 ms at 16 kHz. Eight more make 1000.5 ms, which
    // shows that the half is printed and not rounded away.
    std::size_t segment;  // padded: 100 before + segment + 3200 after
    bool reported;
    std::string audio;
  };
  const Case cases[] = {
      {" 字 ", 12700, true, "audio=1000ms"},
      {"字", 12708, true, "audio=1000.5ms"},
      {" \u3000\n", 12700, false, ""},
      {"", 12700, false, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto session = f.make(true);
    f.backend->answer_with([&](const auto&) { return text(c.answer); });
    session->push_audio(ramp(100));
    f.fake->close_on_next_accept.push_back(ramp(c.segment));
    test::FdCapture err;
    session->push_audio(ramp(512));
    f.backend->wait_for_calls(1);
    if (c.reported) {
      // Reading the log right after the report relies on the timing line being written before the
      // callback runs.
      f.callback->wait_for_reports(1);
      EXPECT_THAT(f.callback->segments(), ElementsAre(c.answer));
      EXPECT_THAT(err.text(),
                  MatchesRegex("sherpa rtf=[0-9]+\\.[0-9][0-9] " + c.audio + " infer=[0-9]+ms\n"));
    } else {
      // There is no report to wait for here, so the task's end is seen by its letting go of the
      // callback. Checking sooner could pass merely because the task had not finished.
      wait_until_tasks_done(f);
      EXPECT_THAT(f.callback->segments(), IsEmpty());
      EXPECT_EQ(err.text(), "");
    }
  }
}

TEST(SherpaOnnxSession, SegmentFailureGoesToOnErrorWithTheOptionsOfItsSpawnTime) {
  Fixture f;
  auto session = f.make(true);
  f.backend->answer_with([](const test::FakeSttBackend::Call& c) -> Result<std::string, SttError> {
    // The answer depends on the options the task carries. Had the task looked them up late, it
    // would find 16000 and report "ok" instead of the error.
    if (c.opts.sample_rate != 16000) {
      return Err{SttError{SttError::InvalidAudio{"expected 16kHz, got 8000"}}};
    }
    return text("ok");
  });
  session->set_inference_opts(opts({}, 8000));
  f.fake->close_on_next_accept.push_back(ramp(10));
  session->push_audio(ramp(512));
  session->set_inference_opts(opts());  // later options do not reach the task already spawned
  // Counts errors as well as segments, so it returns although nothing was recognised.
  f.callback->wait_for_reports(1);
  EXPECT_THAT(f.callback->errors(), ElementsAre("invalid audio: expected 16kHz, got 8000"));
  EXPECT_THAT(f.callback->segments(), IsEmpty());
}

TEST(SherpaOnnxSession, PartialPassUsesTheNewestFourSeconds) {
  Fixture f;
  auto session = f.make(false);
  f.backend->answer_with([](const auto&) { return text("部分"); });

  session->push_audio(ramp(10));
  ASSERT_TRUE(test::run_task(session->transcribe_partial(opts())));
  EXPECT_EQ(f.backend->calls().back().samples, ramp(10));

  // One sample more than the window of 64000, which is 4 s at 16 kHz. The oldest sample, value 1,
  // falls out, so the expected ramp starts at 2.
  session->push_audio(ramp(63991, 11.f));  // 64 001 in all
  ASSERT_TRUE(test::run_task(session->transcribe_partial(opts({"詞"}))));
  EXPECT_EQ(f.backend->calls().back().samples, ramp(64000, 2.f));
  EXPECT_EQ(f.backend->calls().back().opts, opts({"詞"}));
  EXPECT_THAT(f.callback->partials(), ElementsAre("部分", "部分"));

  // The buffer was left as it was.
  ASSERT_TRUE(test::run_task(session->transcribe_partial(opts())));
  // The partial pass copies its window without consuming it, so the same length comes back.
  EXPECT_EQ(f.backend->calls().back().samples.size(), 64000u);
}

TEST(SherpaOnnxSession, PartialPassWithoutAudioFinishesInTheFirstPoll) {
  Fixture f;
  auto session = f.make(false);
  test::TaskRun run;
  ASSERT_TRUE(test::run_task(session->transcribe_partial(opts()), &run));
  // A single poll means the pass never had to wait for another thread.
  EXPECT_EQ(run.polls, 1);
  EXPECT_THAT(f.callback->partials(), ElementsAre(""));  // reported even when empty
}

// The same error comes back as the result and through on_error, so a caller that shows both would
// show it twice. No partial text is reported.
TEST(SherpaOnnxSession, PartialFailureIsReportedTwice) {
  Fixture f;
  auto session = f.make(false);
  session->push_audio(ramp(100));
  f.backend->answer_with([](const auto&) { return Err{SttError{SttError::NotLoaded{}}}; });
  auto r = test::run_task(session->transcribe_partial(opts()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "backend not loaded");
  EXPECT_THAT(f.callback->errors(), ElementsAre("backend not loaded"));
  EXPECT_THAT(f.callback->partials(), IsEmpty());
}

// With a detector, earlier segments have already been recognised by their own tasks. Finalize
// therefore takes only what the detector gives up when flushed, not the 2000 buffered samples.
TEST(SherpaOnnxSession, FinalizeWithDetectorRecognisesOnlyTheFlushedTail) {
  Fixture f;
  auto session = f.make(true);
  f.backend->answer_with([](const auto&) { return text(" 尾巴"); });
  session->push_audio(ramp(2000));
  // What the fake detector hands out at the next flush.
  f.fake->flush_segments.push_back(ramp(700, 50.f));
  auto r = test::run_task(session->finalize(opts({"詞"})));
  ASSERT_TRUE(r);
  // The text is returned as it came, leading space included.
  EXPECT_EQ(r.value(), " 尾巴");
  ASSERT_EQ(f.backend->call_count(), 1u);
  EXPECT_EQ(f.backend->calls()[0].samples, ramp(700, 50.f));  // no preroll, no padding
  // Finalize flushes the detector but does not reset it; that is left to cancel.
  EXPECT_EQ(f.fake->resets, 0);

  // Nothing open at the end: no inference at all, and the buffer is empty afterwards.
  session->push_audio(ramp(300));
  test::TaskRun run;
  // 300 samples are buffered, but the flush gives no segment, so the answer is empty and comes
  // within the first poll.
  EXPECT_EQ(test::run_task(session->finalize(opts()), &run).value(), "");
  EXPECT_EQ(run.polls, 1);
  EXPECT_EQ(f.backend->call_count(), 1u);
  EXPECT_EQ(f.fake->flushes, 2);
  EXPECT_THAT(f.callback->segments(), IsEmpty());
}

TEST(SherpaOnnxSession, FinalizeStoresItsOptionsForLaterSegments) {
  Fixture f;
  auto session = f.make(true);
  // There is nothing to recognise here, yet the options are kept for the segment that closes
  // below.
  ASSERT_TRUE(test::run_task(session->finalize(opts({"新"}))));
  f.fake->close_on_next_accept.push_back(ramp(10));
  session->push_audio(ramp(512));
  f.backend->wait_for_calls(1);
  EXPECT_EQ(f.backend->calls()[0].opts, opts({"新"}));
}

// Cancel drops the buffered audio and resets the detector, but the preroll stays, so speech that
// starts right afterwards still gets the audio from before the cancel.
TEST(SherpaOnnxSession, CancelEmptiesBufferResetsDetectorKeepsPreroll) {
  Fixture f;
  auto session = f.make(true);
  session->push_audio(ramp(200));
  session->cancel();
  EXPECT_EQ(f.fake->resets, 1);
  ASSERT_TRUE(test::run_task(session->transcribe_partial(opts())));
  EXPECT_EQ(f.backend->calls().back().samples.size(), 0u);

  f.fake->close_on_next_accept.push_back(ramp(5, 900.f));
  session->push_audio(ramp(512, 201.f));
  // Two calls, because the empty partial pass above was the first; the segment is calls()[1].
  f.backend->wait_for_calls(2);
  EXPECT_EQ(f.backend->calls()[1].samples,
            concat({ramp(200), ramp(5, 900.f), std::vector<float>(3200, 0.f)}));
}

// A callback that fails ends its own segment task only.
class ThrowingOnce : public test::RecordingSttCallback {
 public:
  void on_segment_transcript(const std::string& text) override {
    // exchange() returns the old value, so exactly one call throws even if two tasks arrive
    // together. That call is not recorded, since it leaves before the base class is reached.
    if (!thrown_.exchange(true)) throw std::runtime_error("Callback interface failure: gone");
    RecordingSttCallback::on_segment_transcript(text);
  }

 private:
  std::atomic<bool> thrown_{false};
};

TEST(SherpaOnnxSession, PanicInACallbackEndsOnlyItsTask) {
  Fixture f;
  auto callback = std::make_shared<ThrowingOnce>();
  // Replaced before make(), so that the session and its tasks hold the throwing callback.
  f.callback = callback;
  auto session = f.make(true);
  f.backend->answer_with([](const auto&) { return text("字"); });
  test::FdCapture err;
  f.fake->close_on_next_accept.push_back(ramp(10));
  session->push_audio(ramp(512));
  f.backend->wait_for_calls(1);
  // The extra 1 is the test's own pointer to the callback. Waiting here makes sure that the first
  // task has thrown before the second segment closes.
  wait_until_tasks_done(f, 1);
  f.fake->close_on_next_accept.push_back(ramp(10));
  session->push_audio(ramp(512));
  // Only the second segment counts: the first threw before anything was recorded.
  callback->wait_for_reports(1);
  EXPECT_THAT(callback->segments(), ElementsAre("字"));
  // The exception ends as a line in the log and does not bring down the process.
  EXPECT_THAT(err.text(), ::testing::HasSubstr("Callback interface failure: gone"));
}

TEST(SherpaOnnxSession, SegmentTaskOutlivesTheSession) {
  Fixture f;
  // Keeps the recognition waiting inside the backend, so the task is still under way when the
  // session goes.
  f.backend->close_gate();
  f.backend->answer_with([](const auto&) { return text("晚到"); });
  {
    auto session = f.make(true);
    f.fake->close_on_next_accept.push_back(ramp(10));
    session->push_audio(ramp(512));
    // The task must have reached the backend before the scope ends; otherwise the test would not
    // show a running task outliving its session.
    f.backend->wait_for_calls(1);
  }
  // Checked while the task is still held at the gate, which shows that the task does not keep the
  // detector alive.
  EXPECT_TRUE(f.fake->all_released());  // the detector went with the session
  f.backend->open_gate();
  // The report still arrives, because the task holds its own references to the backend and the
  // callback.
  f.callback->wait_for_reports(1);
  EXPECT_THAT(f.callback->segments(), ElementsAre("晚到"));
}

}  // namespace
}  // namespace vq::ffi

/*
 * Drives Session with fake engine, injector, transport and UI, and checks the order of calls it
 * makes to them. A start event opens streaming, partial or segment transcripts follow, and a stop
 * event fetches the final text, polishes the tail if a key is set and polishing is on, commits,
 * and returns to idle. Polishing of finished sentences is asynchronous: the tests take the queued
 * requests and deliver the results themselves. Handles tie a result to its dictation, so late
 * results can be told apart.
 */
#include "core/vocalquill-session/lib.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/capture.hpp"
#include "tests/support/fake_session_callbacks.hpp"

namespace vq::session {
namespace {

using test::EventLog;
using Events = std::vector<std::string>;

// Distinctive enough that searching the log for it proves whether the key leaked, and longer than
// the eight characters below which redact_secrets leaves a key alone.
const std::string kKey = "canary-KEY-7f3a9";

struct Rig {
  // All four fakes write to this one log, so a test can check the order of calls across them. It
  // is declared first because members are initialized in declaration order and the fakes take it
  // in their constructors.
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<test::FakeStt<SttCallback>> stt =
      std::make_shared<test::FakeStt<SttCallback>>(log);
  std::shared_ptr<test::FakeInjector<TextInjectorCallback>> injector =
      std::make_shared<test::FakeInjector<TextInjectorCallback>>(log);
  std::shared_ptr<test::FakeTransport<LlmTransport>> transport =
      std::make_shared<test::FakeTransport<LlmTransport>>(log);
  std::shared_ptr<test::FakeUi<UiCallback>> ui = std::make_shared<test::FakeUi<UiCallback>>(log);
  // Comes after the fakes because its constructor receives them. The rig keeps its own pointers
  // too, so tests can queue answers and read requests later.
  Session session;

  // The defaults, no key and no polishing, give the path where text is committed raw. Tests of
  // polishing have to pass both arguments.
  explicit Rig(std::optional<std::string> key = std::nullopt, bool polish = false)
      : session(SessionCallbacks{stt, injector, transport, ui},
                SessionSettings{std::move(key), polish, {"Vocalquill"}, "gemini", "m"}) {}

  // Returns what was logged since the last call and empties the log, so calling it without using
  // the result discards the setup events.
  Events events() { return log->take(); }
};

TEST(Session, StartReportsStreamingThenStartsTheEngine) {
  Rig rig;
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  EXPECT_EQ(rig.events(), (Events{"ui.state(Streaming)", "stt.start(PushToTalk)"}));
  EXPECT_EQ(rig.session.state(), SessionState::Streaming);

  // A second start and a cancel-free stop of the other kind behave by the state alone.
  rig.session.on_trigger_event(TriggerEvent::ToggleStart);
  EXPECT_EQ(rig.events(), Events{});
}

TEST(Session, StopWithoutKeyCommitsAndShowsTheRawNotice) {
  struct Case {
    bool polish;
    const char* notice;
  };
  for (const Case& c : {Case{true,
                             "ui.notice(Info: Dictation complete (raw). Set up an API key "
                             "for AI polishing.)"},
                        Case{false, "ui.notice(Info: Dictation complete (polish disabled).)"}}) {
    Rig rig(std::nullopt, c.polish);
    rig.session.on_trigger_event(TriggerEvent::HoldStart);
    rig.session.on_partial_transcript("你好");
    // The full stop now has text after it, which closes a sentence. Without a key that must not
    // queue a polish request, as checked below.
    rig.session.on_partial_transcript("你好。今天");
    // The fake engine hands this out as the final transcript at the stop. It goes on past the last
    // partial, so the commit shows that the final text is used.
    rig.stt->finals.push_back("你好。今天天氣");
    rig.events();
    // A stop event of the other mode stops all the same.
    rig.session.on_trigger_event(TriggerEvent::ToggleStop);
    EXPECT_EQ(rig.events(),
              (Events{"stt.stop", "injector.commit(你好。今天天氣)", "ui.state(Idle)", c.notice}));
    EXPECT_TRUE(rig.session.take_pending_polishes().empty());
    // The session is idle again, so the late release of the key must do nothing: no second engine
    // stop and no second commit.
    rig.session.on_trigger_event(TriggerEvent::HoldRelease);
    EXPECT_EQ(rig.events(), Events{});
  }
}

TEST(Session, StopThatCommittedNothingSaysNothingHeardInsteadOfComplete) {
  struct Case {
    const char* name;
    bool polish;
    std::vector<std::string> partials;
    std::string final_text;
    Events expected;
  };
  const Case cases[] = {
      {"polish off",
       false,
       {},
       "",
       {"stt.stop", "ui.state(Idle)", "ui.notice(Info: Nothing heard)"}},
      {"polish on, no key",
       true,
       {},
       "",
       {"stt.stop", "ui.state(Idle)", "ui.notice(Info: Nothing heard)"}},
      // Live text that the final transcript took back leaves nothing to commit either.
      {"revised away",
       false,
       {"嗯"},
       "",
       {"stt.stop", "ui.state(Idle)", "ui.notice(Info: Nothing heard)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(std::nullopt, c.polish);
    rig.session.on_trigger_event(TriggerEvent::HoldStart);
    for (const auto& p : c.partials) rig.session.on_partial_transcript(p);
    // An empty final means there is nothing to commit, even if a partial was on screen, so no
    // injector call is expected and the notice changes.
    rig.stt->finals.push_back(c.final_text);
    rig.events();
    rig.session.on_trigger_event(TriggerEvent::HoldRelease);
    EXPECT_EQ(rig.events(), c.expected);
  }
}

TEST(Session, StopAfterVoiceActivitySegmentsIsCompleteEvenWithAnEmptyFinal) {
  Rig rig;
  rig.session.on_trigger_event(TriggerEvent::ToggleStart);
  // This text is committed as it arrives. The empty final adds nothing, but the dictation did
  // produce text, so the notice at the stop must not be "Nothing heard".
  rig.session.on_segment_transcript("你好");
  rig.stt->finals.push_back("");
  rig.events();
  rig.session.on_trigger_event(TriggerEvent::ToggleStop);
  EXPECT_EQ(rig.events(), (Events{"stt.stop", "ui.live(你好)", "ui.state(Idle)",
                                  "ui.notice(Info: Dictation complete (polish disabled).)"}));
}

TEST(Session, PartialThatClosesSeveralSentences) {
  Rig rig(kKey, true);
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.events();
  // Created after the start, so it holds only the log lines of the partial that follows.
  test::FdCapture err;
  rig.session.on_partial_transcript("一。二。三");
  EXPECT_EQ(rig.events(), Events{"ui.live(一。二。三)"});
  // The two closed sentences, "一。" and "二。", with two characters each. The open remainder is not
  // counted.
  EXPECT_EQ(rig.session.committed_chars(), 4u);
  const auto& segs = rig.session.segments().segments();
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].raw_text, "一。");
  EXPECT_TRUE(segs[0].finalized);
  EXPECT_EQ(segs[1].raw_text, "二。");
  EXPECT_EQ(segs[2].raw_text, "三");
  EXPECT_FALSE(segs[2].finalized);
  const auto pending = rig.session.take_pending_polishes();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].raw_text, "一。");
  EXPECT_EQ(pending[1].raw_text, "二。");
  // A request carries the id of its segment, which is how the result finds its place later. The
  // open third segment has no request, since its text may still change.
  EXPECT_EQ(pending[0].handle.id, segs[0].id);
  EXPECT_EQ(pending[1].handle.id, segs[0].id + 1);
  EXPECT_TRUE(rig.session.take_pending_polishes().empty());
  EXPECT_EQ(err.text(),
            "[Session] polish_segment: queuing for async polish...\n"
            "[Session] polish_segment: queuing for async polish...\n");

  // A revision that is not longer than what was cut changes nothing, not even the live text.
  rig.session.on_partial_transcript("一。二");
  EXPECT_EQ(rig.events(), Events{});
  // A longer revision replaces the open remainder.
  rig.session.on_partial_transcript("一。二。四五");
  EXPECT_EQ(rig.events(), Events{"ui.live(一。二。四五)"});
  // The four characters already cut are skipped and what follows them, "四五", replaces "三" in the
  // open segment.
  EXPECT_EQ(rig.session.segments().segments().back().raw_text, "四五");
}

TEST(Session, FirstDictationIdsStartAtOne) {
  // Only checks the numbering inside one dictation: ids grow by one from the first.
  Rig rig;
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.session.on_partial_transcript("甲。乙。丙");
  const auto& segs = rig.session.segments().segments();
  ASSERT_EQ(segs.size(), 3u);
  // Only the low 32 bits are checked, as the running number lives there. The upper bits are left
  // open because ids of different dictations have to differ.
  EXPECT_EQ(segs[0].id & 0xFFFFFFFFu, 1u);
  EXPECT_EQ(segs[1].id, segs[0].id + 1);
  EXPECT_EQ(segs[2].id, segs[0].id + 2);
}

TEST(Session, StopWithTailPolish) {
  Rig rig(kKey, true);
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.session.on_partial_transcript("你好。今天");
  // Takes the request for "你好。" off the queue. The test plays the part of the asynchronous
  // polisher and answers it before the stop.
  const auto pending = rig.session.take_pending_polishes();
  ASSERT_EQ(pending.size(), 1u);
  rig.session.deliver_polish_result(pending[0].handle, std::string("您好。"));
  rig.stt->finals.push_back("你好。今天天氣");
  // Answers the one request sent at the stop, which polishes the part after the last closed
  // sentence.
  rig.transport->answers.push_back(test::gemini_answer("今天天氣很好"));
  rig.events();

  test::FdCapture err;
  rig.session.on_trigger_event(TriggerEvent::HoldRelease);
  // One commit joins the sentence polished earlier with the tail polished now. The state changes
  // before the request is sent, so the UI can show the wait.
  EXPECT_EQ(rig.events(), (Events{"stt.stop", "ui.state(TailPolish)", "transport.send",
                                  "injector.commit(您好。今天天氣很好)", "ui.state(Idle)"}));
  // The tail is the segment after the only closed one, so its id is one higher.
  const std::string tail_id = std::to_string(pending[0].handle.id + 1);
  // The lengths use different units: 12 bytes for the four characters sent, 6 characters for the
  // text received.
  EXPECT_EQ(err.text(),
            "[Session] polish_tail: api_key=true\n"
            "[Session] polish_tail: polishing '今天天氣' (12 bytes)\n"
            "[Session] execute_polish_sync: sending to Gemini...\n"
            "[Session] execute_polish_sync: got response status=200\n"
            "[Session] deliver_polish_result h=" +
                tail_id + ": polished (6 chars) ='今天天氣很好...'\n");
  // The sentence polished during streaming is not sent a second time.
  ASSERT_EQ(rig.transport->requests.size(), 1u);
  EXPECT_EQ(rig.session.state(), SessionState::Idle);
}

TEST(Session, TailPolishOfNothingSaysNothingHeard) {
  Rig rig(kKey, true);
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.events();
  rig.session.on_trigger_event(TriggerEvent::HoldRelease);
  // No request goes out for an empty tail. The notice precedes the idle state here, while the path
  // without polishing shows it afterwards.
  EXPECT_EQ(rig.events(), (Events{"stt.stop", "ui.state(TailPolish)",
                                  "ui.notice(Info: Nothing heard)", "ui.state(Idle)"}));
}

TEST(Session, TailPolishTransportErrorKeepsRawTextAndHidesTheKey) {
  Rig rig(kKey, true);
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.stt->finals.push_back("原文");
  // The error text quotes the request URL with the key in its query. Cutting the URL to its host
  // removes the path and the key together.
  rig.transport->answers.push_back(Err{TransportError{TransportError::RequestFailed{
      "error sending request for url (https://generativelanguage.googleapis.com/v1beta/models/"
      "m:generateContent?key=" +
      kKey + "): timed out"}}});
  rig.events();
  test::FdCapture err;
  rig.session.on_trigger_event(TriggerEvent::HoldRelease);
  // A failed polish does not lose the dictation: the warning is shown first, then the raw text is
  // committed and the session goes idle as usual.
  const Events expected{"stt.stop",
                        "ui.state(TailPolish)",
                        "transport.send",
                        "ui.notice(Warning: Network error: error sending request for url "
                        "(https://generativelanguage.googleapis.com): timed out)",
                        "injector.commit(原文)",
                        "ui.state(Idle)"};
  EXPECT_EQ(rig.events(), expected);
  EXPECT_NE(err.text().find("[Session] execute_polish_sync: transport error=error sending request "
                            "for url (https://generativelanguage.googleapis.com): timed out\n"),
            std::string::npos);
  // Searches the whole captured log, not just the error line, so a leak through another message
  // would fail too.
  EXPECT_EQ(err.text().find(kKey), std::string::npos);
}

TEST(Session, TailPolishUnusableAnswerWarns) {
  Rig rig(kKey, true);
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.stt->finals.push_back("原文");
  const std::string body = "quota exceeded";
  // A complete HTTP response with an error status, as opposed to the transport error above. It
  // leads to a different warning but to the same raw commit.
  rig.transport->answers.push_back(
      HttpResponse{429, std::vector<std::uint8_t>(body.begin(), body.end())});
  rig.events();
  rig.session.on_trigger_event(TriggerEvent::HoldRelease);
  const Events events = rig.events();
  // Fatal on purpose, since the lines below index into the list. The six events are stop, tail
  // state, send, notice, commit and idle.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[3].rfind("ui.notice(Warning: Polish failed: ", 0), 0u) << events[3];
  EXPECT_EQ(events[4], "injector.commit(原文)");
}

TEST(Session, CancelStopsTheEngineOnlyWhileStreaming) {
  Rig rig(kKey, true);
  // Nothing is streaming yet, so the engine is not told to stop, but the UI still gets the idle
  // state.
  rig.session.cancel_session();
  EXPECT_EQ(rig.events(), Events{"ui.state(Idle)"});
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.session.on_partial_transcript("一。二");
  rig.events();
  rig.session.cancel_session();
  EXPECT_EQ(rig.events(), (Events{"stt.stop", "ui.state(Idle)"}));
  // The closed sentence "一。" had queued a request. Cancelling drops it together with the segments,
  // and the events above show no commit.
  EXPECT_TRUE(rig.session.take_pending_polishes().empty());
  EXPECT_TRUE(rig.session.segments().segments().empty());
}

TEST(Session, ToggleModeOnlyRefreshesLiveTextAndCommitsTheWholeFinal) {
  Rig rig(kKey, false);
  rig.session.on_trigger_event(TriggerEvent::ToggleStart);
  rig.session.on_partial_transcript("你好。今天");
  // Shorter than the partial before, yet it replaces the live text. In hold mode a revision this
  // short would be ignored once a sentence had been cut.
  rig.session.on_partial_transcript("你");
  // Already streaming, so this start is ignored and the mode stays Toggle. The release below still
  // ends the dictation.
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.stt->finals.push_back("你好。今天天氣");
  rig.session.on_trigger_event(TriggerEvent::HoldRelease);
  EXPECT_EQ(rig.events(),
            (Events{"ui.state(Streaming)", "stt.start(Toggle)", "ui.live(你好。今天)",
                    "ui.live(你)", "stt.stop", "injector.commit(你好。今天天氣)", "ui.state(Idle)",
                    "ui.notice(Info: Dictation complete (polish disabled).)"}));
  // The sentence closed by the first partial was not cut off, so the counter stays at 0 and the
  // final text is committed in one piece.
  EXPECT_EQ(rig.session.committed_chars(), 0u);
  EXPECT_TRUE(rig.session.take_pending_polishes().empty());
}

TEST(Session, SegmentTranscriptsAreCommittedAtOnce) {
  Rig rig;
  // That this leaves no text behind shows in the first live line below, which holds "你好" alone.
  rig.session.on_segment_transcript("ignored while idle");
  rig.session.on_trigger_event(TriggerEvent::ToggleStart);
  rig.events();
  // Blanks only, including the ideographic space U+3000, so there is nothing to commit or show.
  // The next segment has its blanks trimmed at both ends.
  rig.session.on_segment_transcript(" \t\u3000\n");
  EXPECT_EQ(rig.events(), Events{});
  rig.session.on_segment_transcript("\u3000你好 ");
  rig.session.on_segment_transcript("世界");
  // A partial is only shown, appended to the segments committed so far. At the stop the final text
  // takes its place, so "部分" is never committed.
  rig.session.on_partial_transcript("部分");
  rig.stt->finals.push_back("尾");
  rig.session.on_trigger_event(TriggerEvent::ToggleStop);
  EXPECT_EQ(rig.events(), (Events{"injector.commit(你好)", "ui.live(你好)", "injector.commit(世界)",
                                  "ui.live(你好世界)", "ui.live(你好世界部分)", "stt.stop",
                                  "injector.commit(尾)", "ui.live(你好世界尾)", "ui.state(Idle)",
                                  "ui.notice(Info: Dictation complete (polish disabled).)"}));
}

TEST(Session, StalePolishResultDoesNotOverwriteALaterDictation) {
  Rig rig(kKey, true);
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.session.on_partial_transcript("舊。的");
  const auto first = rig.session.take_pending_polishes();
  ASSERT_EQ(first.size(), 1u);
  // The request was already taken, so cancelling can't recall it. Its result may still arrive,
  // which the test plays out below.
  rig.session.cancel_session();

  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.session.on_partial_transcript("新。的");
  const auto second = rig.session.take_pending_polishes();
  ASSERT_EQ(second.size(), 1u);
  // Both are the first segment of their dictation. If the handles were equal, the stale text would
  // overwrite the new sentence.
  EXPECT_NE(first[0].handle, second[0].handle);

  test::FdCapture err;
  rig.session.deliver_polish_result(first[0].handle, std::string("STALE"));
  EXPECT_NE(err.text().find("result of an earlier dictation, dropped"), std::string::npos);
  // An answer without text means that polishing gave nothing usable, so this sentence keeps its
  // raw form.
  rig.session.deliver_polish_result(second[0].handle, std::nullopt);
  rig.stt->finals.push_back("新。的");
  rig.transport->answers.push_back(test::gemini_answer("的！"));
  rig.events();
  rig.session.on_trigger_event(TriggerEvent::HoldRelease);
  const Events events = rig.events();
  // "新。" raw, from the empty result, and "的！" from the tail polish. Only this commit matters here,
  // so it is looked up among the events instead of comparing the whole list.
  EXPECT_NE(std::find(events.begin(), events.end(), "injector.commit(新。的！)"), events.end());

  // The current dictation's own result still lands.
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.session.on_partial_transcript("甲。乙");
  const auto third = rig.session.take_pending_polishes();
  // Guards against dropping too much: after two earlier dictations a result with a current handle
  // must still be used in the commit.
  rig.session.deliver_polish_result(third[0].handle, std::string("甲！"));
  rig.stt->finals.push_back("甲。乙");
  rig.transport->answers.push_back(test::gemini_answer("乙"));
  rig.events();
  rig.session.on_trigger_event(TriggerEvent::HoldRelease);
  const Events last = rig.events();
  EXPECT_NE(std::find(last.begin(), last.end(), "injector.commit(甲！乙)"), last.end());
}

TEST(Session, ResultMeantForAnEarlierSessionIsDropped) {
  // The shell rebuilds its session on settings changes; a result still in flight then reaches
  // the new session, whose first dictation also starts its ids afresh.
  Rig old_rig(kKey, true);
  old_rig.session.on_trigger_event(TriggerEvent::HoldStart);
  old_rig.session.on_partial_transcript("舊。的");
  const auto old_pending = old_rig.session.take_pending_polishes();
  ASSERT_EQ(old_pending.size(), 1u);

  Rig rig(kKey, true);
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.session.on_partial_transcript("新。的");
  // The new session never issued this handle, but it has a first sentence of its own that the text
  // could wrongly land on.
  rig.session.deliver_polish_result(old_pending[0].handle, std::string("STALE"));
  EXPECT_EQ(rig.session.segments().full_text(), "新。的");
}

TEST(Session, DeliveryForAnUnknownIdOrWithoutTextChangesNothing) {
  Rig rig;
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  rig.session.on_partial_transcript("甲");
  const std::uint64_t id = rig.session.segments().segments()[0].id;
  test::FdCapture err;
  // No text to store, so the segment is left alone and nothing is logged.
  rig.session.deliver_polish_result(SegmentHandle{id}, std::nullopt);
  EXPECT_EQ(err.text(), "");
  // Only one segment exists, so no segment has this id. The delivery is logged like any other, but
  // the text must stay unchanged.
  rig.session.deliver_polish_result(SegmentHandle{id + 7}, std::string("x"));
  EXPECT_EQ(err.text(), "[Session] deliver_polish_result h=" + std::to_string(id + 7) +
                            ": polished (1 chars) ='x...'\n");
  EXPECT_EQ(rig.session.segments().full_text(), "甲");
}

TEST(Session, FailedCommitIsLogged) {
  Rig rig;
  // Makes the fake injector report a failure for the commits that follow.
  rig.injector->result = InjectionResult{InjectionResult::AxFailed{"no focused element"}};
  rig.session.on_trigger_event(TriggerEvent::HoldStart);
  test::FdCapture err;
  rig.session.on_segment_transcript("你好");
  EXPECT_EQ(err.text(),
            "[Session] commit_all_via_clipboard failed: AxFailed: no focused element\n");
  // The live text still includes the segment, so a failed commit does not take the words off the
  // screen.
  EXPECT_EQ(rig.events().back(), "ui.live(你好)");
}

}  // namespace
}  // namespace vq::session

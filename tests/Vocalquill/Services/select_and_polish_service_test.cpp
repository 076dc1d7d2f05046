#include "Vocalquill/Services/select_and_polish_service.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_clipboard.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"
#include "Vocalquill/Platform/Testing/scripted_active_window.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using testing::ManualQueue;

// Copies the raw UTF-8 bytes without a terminator, so "{}" becomes two bytes and each of the
// Chinese characters used here becomes three.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// One recorded call to the core. The fields are filled by position and five of them are strings,
// so a changed order here would still compile and put values under the wrong names.
struct BuildCall {
  std::string rawText, instructions, apiKey, provider, model;
  std::vector<std::string> customTerms;
};

// The core's two functions: the request names its inputs, and only a 200 answer carries text
// (its body).
class FakeCore final : public SelectPolishCore {
 public:
  HttpRequest build_select_polish_request(const std::string& rawText,
                                          const std::string& instructions,
                                          const std::string& apiKey,
                                          const std::vector<std::string>& customTerms,
                                          const std::string& provider,
                                          const std::string& model) override {
    // Requests are built off the test's thread, so the list is changed under the lock.
    std::lock_guard lock(mutex);
    // customTerms goes last to match BuildCall, although it is the fourth parameter of the call.
    builds.push_back({rawText, instructions, apiKey, provider, model, customTerms});
    return HttpRequest{"https://llm.invalid/v1", "POST", {}, bytes(rawText)};
  }
  std::optional<std::string> parse_polish_response(const HttpResponse& response,
                                                   const std::string&) override {
    // A 401 and a 200 with an empty body both give no text here, which is how the tests reach the
    // service's "parse failed" path with either status.
    if (response.status != 200 || response.body.empty()) return std::nullopt;
    return std::string(response.body.begin(), response.body.end());
  }
  std::mutex mutex;
  std::vector<BuildCall> builds;
};

// Gives the same scripted answer to each request without looking at it, so the pasted text can
// come only from `answer`, not from an echo of the selection.
class FakeTransport final : public FfiLlmTransport {
 public:
  SendResult send(const HttpRequest&) override {
    std::lock_guard lock(mutex);
    ++sends;
    sendThread = std::this_thread::get_id();
    // Runs on the sending thread, after the copy and before the answer is known, with the mutex
    // still held: a callback that locked this mutex would deadlock.
    if (during) during();
    return answer;
  }
  std::function<void()> during;  // what else happens on the desktop while the request runs
  std::mutex mutex;
  int sends = 0;
  std::thread::id sendThread;
  SendResult answer{HttpResponse{200, bytes("潤飾後的文字")}};
};

class SelectAndPolishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's clipboard: several types.
    userClipboard = {{"text/plain", "my-secret-password"},
                     {"text/html", "<b>x</b>"},
                     {"image/png", std::string("\x89PNG\0\1", 6)}};
    clipboard->putFromOtherApplication(Selection::clipboard, userClipboard);
    // The focused application answers the copy with its selection and reads the paste.
    clipboard->onPost = [this](const std::vector<Keystroke>& keys) {
      // With no selection the copy key leaves the clipboard as it was, as an application does when
      // nothing is selected.
      if (keys.front().keyCode == kKeyCodeC && selection) {
        clipboard->copyFromOtherApplication(Selection::clipboard, *selection);
      }
      // Reads at the very moment the key is posted, so the polished text must already be on the
      // clipboard by then; otherwise this would pick up the user's own content.
      if (keys.front().keyCode == kKeyCodeV) pasted = clipboard->read(Selection::clipboard);
    };
    window->set(FocusedWindow{0x1400007, "gedit", "Gedit"});
    defaults->set("provider", "claude");
    defaults->set("model", "claude-haiku");
    defaults->set("customTerms", std::vector<std::string>{"Vocalquill"});
    // The key is looked up when the service asks, so a test can withdraw it through `hasKey`
    // without building a new service.
    service = makeService([this](const std::string& provider) -> std::optional<std::string> {
      if (provider == "claude" && hasKey) return std::string("sk-canary-123");
      return std::nullopt;
    });
    service->onError = [this](const std::string& m) { errors.push_back(m); };
    service->onPasteTrouble = [this](const PasteResult& result, SelectionDrift drift) {
      troubles.emplace_back(result, drift);
    };
    // The desktop sees the selection that the copy key copies, in one field of one window.
    accessibility->selection = selection;
  }

  // Takes the paster the fixture holds at the time of the call; a test that wants another paster
  // must replace it first.
  std::shared_ptr<SelectAndPolishService> makeService(SelectAndPolishService::ApiKeyLoader keys) {
    return std::make_shared<SelectAndPolishService>(SelectAndPolishService::Dependencies{
        transport, core, paster, defaults, std::move(keys), main, requestQueue, accessibility});
  }

  // Plays the main queue until the run has ended and the user's clipboard is back (the
  // clipboard work and the exchange run on their own thread).
  void finishRun() {
    // The cap turns a run that never ends into a failed test instead of a hang: 5000 rounds are 50
    // s of queue time and, at 1 ms of sleep each, at least 5 s of real time when the queue stays
    // empty.
    for (int i = 0; i < 5000 && service->isRunning(); ++i) {
      main->advance(10ms);
      // An empty main queue means the run is waiting for its other thread, which needs real time;
      // advancing the manual queue gives it none.
      if (main->pendingCount() == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(service->isRunning());
    // Waits for the work already queued on the request thread, so the fields the fakes wrote there
    // can be read afterwards without a lock.
    requestQueue->sync([] {});
    // The user's content is put back through the main queue after the paste has had time to be
    // read. Without this step the clipboard checks could still find the polished text.
    main->advance(ClipboardPaster::kRequestPatience);
  }

  // Whole sets of types are compared with this, so losing the HTML or the image fails a test too.
  // The image is given its length of 6 because it contains a zero byte, where a plain C string
  // would end after 4.
  testing::MemoryClipboard::Data userClipboard;
  // Collects lines for the whole test, so a check that something is absent covers all the runs
  // made so far.
  testing::ScopedMemoryLog log;
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<SerialQueue> requestQueue = std::make_shared<SerialQueue>("test.polish");
  std::shared_ptr<testing::MemoryClipboard> clipboard =
      std::make_shared<testing::MemoryClipboard>();
  std::shared_ptr<testing::ScriptedActiveWindow> window =
      std::make_shared<testing::ScriptedActiveWindow>();
  // Members are initialized in the order they are declared, so the queue, clipboard and window
  // must stand above this. The last argument is the paster's accessibility source; with none, it
  // has only the window to judge by.
  std::shared_ptr<ClipboardPaster> paster =
      ClipboardPaster::create({main, clipboard, window, nullptr});
  std::shared_ptr<testing::MemoryDefaults> defaults = std::make_shared<testing::MemoryDefaults>();
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<testing::ScriptedAccessibility> accessibility =
      std::make_shared<testing::ScriptedAccessibility>();
  std::shared_ptr<SelectAndPolishService> service;
  std::optional<std::string> selection = std::string("這是選取的文字");
  std::vector<std::pair<PasteResult, SelectionDrift>> troubles;
  // Stays empty until a paste key is posted and is not reset between runs, so finding it empty
  // after a loop step also covers the steps before it.
  std::optional<std::string> pasted;
  std::vector<std::string> errors;
  bool hasKey = true;
};

TEST_F(SelectAndPolishTest, PolishesTheSelectionAndPutsTheClipboardBack) {
  defaults->set("selectPolishPrompt", "寫得正式一點");
  service->run();
  finishRun();
  EXPECT_EQ(pasted, "潤飾後的文字");
  // Exactly one copy and then one paste, each with the command modifier.
  EXPECT_EQ(clipboard->posted(),
            (std::vector<Keystroke>{{kKeyCodeC, kCommandFlag}, {kKeyCodeV, kCommandFlag}}));
  EXPECT_EQ(clipboard->data(Selection::clipboard), userClipboard);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(core->builds.size(), 1u);
  const auto& b = core->builds[0];
  EXPECT_EQ(b.rawText, "這是選取的文字");
  EXPECT_EQ(b.instructions, "寫得正式一點");
  EXPECT_EQ(b.apiKey, "sk-canary-123");
  EXPECT_EQ(b.provider, "claude");
  EXPECT_EQ(b.model, "claude-haiku");
  EXPECT_EQ(b.customTerms, std::vector<std::string>{"Vocalquill"});
  EXPECT_NE(transport->sendThread, std::this_thread::get_id())
      << "the exchange must not run on the main queue";
  // Characters are counted, not bytes: the selection has 7 characters but takes 21 bytes in UTF-8.
  EXPECT_TRUE(log->anyContains("selectAndPolish: polishing 7 chars"));
  EXPECT_TRUE(log->anyContains("selectAndPolish: done"));
  // The log may tell the length of the text, but neither the API key nor the selected words.
  EXPECT_FALSE(log->anyContains("sk-canary"));
  EXPECT_FALSE(log->anyContains("選取"));
}

TEST_F(SelectAndPolishTest, AbsentPromptMeansEmptyInstructionsAndDefaultProvider) {
  defaults->remove("provider");
  defaults->remove("model");
  // The fixture's loader knows a key only for "claude", and the run would end early for the
  // default provider. This one answers for whichever provider is asked for.
  service = makeService([](const std::string& provider) -> std::optional<std::string> {
    return "key-for-" + provider;
  });
  service->run();
  finishRun();
  ASSERT_EQ(core->builds.size(), 1u);
  EXPECT_EQ(core->builds[0].instructions, "");
  EXPECT_EQ(core->builds[0].provider, "gemini");
  EXPECT_EQ(core->builds[0].model, "gemini-2.5-flash-lite");
}

TEST_F(SelectAndPolishTest, SecondRunWhileOneIsInFlightIsIgnored) {
  service->run();
  service->run();
  // Checked before the main queue is advanced: the second call must be turned away at once, not on
  // a later turn of the queue.
  EXPECT_TRUE(log->anyContains("selectAndPolish: already in-flight, ignoring"));
  finishRun();
  EXPECT_EQ(transport->sends, 1);
  // One copy and one paste, both from the first run.
  EXPECT_EQ(clipboard->posted().size(), 2u);
  EXPECT_EQ(pasted, "潤飾後的文字");
  // Once it has ended, the next run goes ahead.
  service->run();
  finishRun();
  // The counter runs on over both runs, so 2 means one request for each.
  EXPECT_EQ(transport->sends, 2);
}

// Three reasons to stop after the copy key: too little text, no new text, and no key. The first
// selection is 3 bytes and 2 code points but a single visible character, so counting bytes or code
// points would wrongly let it through. The last has 5 characters, so only the absent key can stop
// it.
TEST_F(SelectAndPolishTest, NothingUsableCopiedEndsTheRunSilently) {
  struct Case {
    const char* name;
    std::optional<std::string> selection;
    bool hasKey;
  };
  const std::vector<Case> cases = {
      {"one grapheme (e + combining acute)", std::string("e\xCC\x81"), true},
      {"copy changed nothing: the old clipboard is never sent", std::nullopt, true},
      {"no API key for the provider", std::string("兩個字以上"), false},
  };
  for (const auto& c : cases) {
    selection = c.selection;
    hasKey = c.hasKey;
    service->run();
    finishRun();
    // Never reset, so 0 holds for this case and for those before it.
    EXPECT_EQ(transport->sends, 0) << c.name;
    EXPECT_TRUE(errors.empty()) << c.name;
    EXPECT_EQ(clipboard->data(Selection::clipboard), userClipboard) << c.name;
    EXPECT_EQ(clipboard->posted().size(), 1u) << c.name;  // the copy only
    // Posted keys pile up over the runs; without this the second case would count 2.
    clipboard->clearPosted();
  }
  EXPECT_TRUE(log->anyContains("selectAndPolish: clipboard empty after ⌘C, aborting"));
  EXPECT_TRUE(log->anyContains("selectAndPolish: no API key for provider claude"));
}

// A 429 has a message of its own. The 401 and the empty 200 share one, and only the log tells them
// apart by status; a transport error has no status and logs its description instead.
TEST_F(SelectAndPolishTest, FailedAnswersShowTheirTextOnTheBadge) {
  struct Case {
    SendResult answer;
    const char* message;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {SendResult{HttpResponse{429, bytes("{}")}}, "超過頻率限制",
       "selectAndPolish: rate limited (429)"},
      {SendResult{HttpResponse{401, bytes("{}")}}, "潤飾失敗",
       "selectAndPolish: parse failed (status=401)"},
      {SendResult{HttpResponse{200, {}}}, "潤飾失敗", "selectAndPolish: parse failed (status=200)"},
      {SendResult{TransportError{TransportError::RequestFailed{"Could not connect to server"}}},
       "網路錯誤", "selectAndPolish: transport error: Could not connect to server"},
  };
  for (const auto& c : cases) {
    transport->answer = c.answer;
    // The handler appends, so a message left by the case before would break the comparison with
    // exactly one.
    errors.clear();
    service->run();
    finishRun();
    EXPECT_EQ(errors, std::vector<std::string>{c.message});
    EXPECT_TRUE(log->anyContains(c.logLine)) << c.logLine;
    EXPECT_EQ(clipboard->data(Selection::clipboard), userClipboard) << c.message;
    EXPECT_FALSE(pasted) << "nothing is pasted after a failure";
  }
}

// Ctrl+C would interrupt the program running in a terminal, and begin a command in Emacs (or end
// Vim's Insert mode): there a run sends no key at all, whether a terminal is known by its window
// class or only by its accessibility role.
TEST_F(SelectAndPolishTest, InATerminalOrAnEditorWithoutACopyKeyNothingIsCopiedOrSent) {
  // Goes to the paster only and hides the fixture's member of the same name, which the service
  // still receives. Its role flag is what marks "my-terminal", whose class is expected to say
  // nothing.
  auto accessibility = std::make_shared<testing::ScriptedAccessibility>();
  paster = ClipboardPaster::create({main, clipboard, window, accessibility});
  // Any provider has a key here, so an absent key cannot be the reason that nothing is sent.
  service = makeService([](const std::string&) { return std::optional<std::string>("key"); });
  struct Case {
    FocusedWindow window;
    bool terminalRole;
  };
  const std::vector<Case> cases = {
      {{0x2200004, "xterm", "XTerm"}, false}, {{0x2400004, "lxterminal", "Lxterminal"}, false},
      {{0x2600004, "kitty", "kitty"}, false}, {{0x2800004, "my-terminal", "My-terminal"}, true},
      {{0x2a00004, "emacs", "Emacs"}, false}, {{0x2c00004, "gvim", "Gvim"}, false},
  };
  for (const auto& c : cases) {
    window->set(c.window);
    accessibility->terminalFocused = c.terminalRole;
    service->run();
    finishRun();
    EXPECT_TRUE(clipboard->posted().empty()) << c.window.className;
    // The refusal comes before the clipboard is even saved: a run that sends no copy key has
    // nothing to put back.
    EXPECT_EQ(clipboard->snapshots(), 0) << c.window.className;
    EXPECT_EQ(clipboard->data(Selection::clipboard), userClipboard) << c.window.className;
  }
  EXPECT_EQ(transport->sends, 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(log->anyContains("selectAndPolish: the focused window is a terminal (XTerm)"));
  EXPECT_TRUE(log->anyContains("selectAndPolish: Emacs has no copy key that is safe to send"));
}

// What the user copies while the request runs is theirs: the polished text is pasted, and then
// the clipboard holds the new copy, not the content from before the run.
TEST_F(SelectAndPolishTest, ACopyMadeDuringTheRequestIsLeftOnTheClipboard) {
  transport->during = [this] {
    clipboard->copyFromOtherApplication(Selection::clipboard, "copied during the request");
  };
  service->run();
  finishRun();
  EXPECT_EQ(pasted, "潤飾後的文字");
  // The new copy stands alone: the HTML and the image from before the run must not be merged into
  // it.
  EXPECT_EQ(clipboard->data(Selection::clipboard),
            (testing::MemoryClipboard::Data{{"text/plain", "copied during the request"}}));
}

// Where the selection was as it was copied, against where it is as the polished text arrives:
// only the very same selection in the same field and window is pasted over.
TEST(SelectionDrift, OnlyTheSameSelectionInTheSameFieldAndWindowIsPastedOver) {
  // The range 12 to 20 excludes its end, which fits the 8 characters of "selected".
  const SelectionPlace copied{true, ":1.7 /win/1", ":1.7 /obj/5", 12, 20, "selected"};
  // Changes a copy, so each row differs from `copied` only in what its lambda sets.
  auto with = [&](auto change) {
    SelectionPlace place = copied;
    change(place);
    return place;
  };
  const SelectionPlace unknown{};
  struct Case {
    const char* name;
    SelectionPlace copied;
    std::uint64_t nowWindow;
    SelectionPlace now;
    SelectionDrift drift;
  };
  // The rows also fix which finding wins. A different window outranks a place that cannot be read
  // (8 with `unknown` gives otherWindow), and a different element outranks a field that does not
  // answer (changed). Only the same element without an answer is unknown. An empty selection at
  // the copy is unknown even when nothing has moved, since there is nothing to recognize. The
  // range 0 to 8 keeps the length and the text, so only the position gives it away.
  const std::vector<Case> cases = {
      {"untouched", copied, 7, copied, SelectionDrift::none},
      {"clicked in the same text: nothing selected", copied, 7, with([](SelectionPlace& p) {
         p.start = p.end = 15;
         p.text.clear();
       }),
       SelectionDrift::changed},
      {"another range selected", copied, 7, with([](SelectionPlace& p) {
         p.start = 0;
         p.end = 8;
       }),
       SelectionDrift::changed},
      {"the same range of other text (undone, retyped)", copied, 7,
       with([](SelectionPlace& p) { p.text = "replaced"; }), SelectionDrift::changed},
      {"another field of the window", copied, 7,
       with([](SelectionPlace& p) { p.element = ":1.7 /obj/9"; }), SelectionDrift::changed},
      {"another field that does not answer", copied, 7, with([](SelectionPlace& p) {
         p = SelectionPlace{false, p.window, ":1.7 /obj/9", 0, 0, ""};
       }),
       SelectionDrift::changed},
      {"another window of the desktop", copied, 8, copied, SelectionDrift::otherWindow},
      {"another window of the same application", copied, 7, with([](SelectionPlace& p) {
         p.window = ":1.7 /win/2";
         p.element = ":1.7 /obj/30";
       }),
       SelectionDrift::otherWindow},
      {"another window, not on the accessibility bus", copied, 8, unknown,
       SelectionDrift::otherWindow},
      {"the field does not answer now", copied, 7, with([](SelectionPlace& p) { p.known = false; }),
       SelectionDrift::unknown},
      {"no focused element found now", copied, 7, unknown, SelectionDrift::unknown},
      {"nothing was read at the copy", unknown, 7, copied, SelectionDrift::unknown},
      {"nothing was selected at the copy", with([](SelectionPlace& p) {
         p.start = p.end = 0;
         p.text.clear();
       }),
       7, with([](SelectionPlace& p) {
         p.start = p.end = 0;
         p.text.clear();
       }),
       SelectionDrift::unknown},
  };
  for (const auto& c : cases) {
    // The copy is made in window 7, so rows with 8 mean that the focus has moved to another
    // window.
    EXPECT_EQ(selectionDrift(7, c.copied, c.nowWindow, c.now), c.drift) << c.name;
  }
}

// The user clicks into the text, selects something else or moves to another window while the
// answer is awaited: the paste key would put the polished text wherever the caret is, so nothing
// is pasted. The text waits on the primary selection for a middle click, the user's clipboard
// comes back, and the coordinator hears why.
TEST_F(SelectAndPolishTest, NothingIsPastedWhenTheSelectionIsNoLongerWhereItWasCopied) {
  struct Case {
    const char* name;
    // Run by the transport during the request, so the copy has seen the old state and the check
    // before the paste sees the new one.
    std::function<void()> meanwhile;
    SelectionDrift drift;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"clicked into the text", [this] { accessibility->selection.reset(); },
       SelectionDrift::changed, "the selection changed"},
      {"selected other words", [this] { accessibility->selection = "other words"; },
       SelectionDrift::changed, "the selection changed"},
      {"went to another window",
       [this] {
         window->set(FocusedWindow{0x1600007, "kate", "Kate"});
       },
       SelectionDrift::otherWindow, "the keyboard focus moved to another window"},
      {"the desktop no longer says where the selection is",
       [this] { accessibility->place = SelectionPlace{}; }, SelectionDrift::unknown,
       "the selection could not be checked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves the desktop changed, so the selection, its place and the focused window are
    // set back before the next run.
    accessibility->selection = selection;
    accessibility->place.reset();
    window->set(FocusedWindow{0x1400007, "gedit", "Gedit"});
    clipboard->clearPosted();
    // Puts other text on the primary selection first, so that finding the polished text there
    // shows that this run placed it.
    clipboard->copyFromOtherApplication(Selection::primary, "what the user selected last");
    troubles.clear();
    transport->during = c.meanwhile;
    service->run();
    finishRun();
    EXPECT_FALSE(pasted);
    EXPECT_EQ(clipboard->posted(), (std::vector<Keystroke>{{kKeyCodeC, kCommandFlag}}));
    EXPECT_EQ(clipboard->data(Selection::primary),
              (testing::MemoryClipboard::Data{{"text/plain", "潤飾後的文字"}}));
    EXPECT_EQ(clipboard->data(Selection::clipboard), userClipboard);
    // Stops here when there is no report, as the next lines index the first entry.
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_EQ(troubles[0].second, c.drift);
    EXPECT_EQ(troubles[0].first.leftOn, Selection::primary);
    // Names the window the text was copied from, even in the case where Kate has the focus by
    // then.
    EXPECT_EQ(troubles[0].first.application, "Gedit");
    EXPECT_TRUE(log->anyContains(std::string("selectAndPolish: not pasted into Gedit: ") +
                                 c.logged +
                                 " while it was polished; the polished text is on the primary "
                                 "selection"));
    EXPECT_FALSE(log->anyContains("selectAndPolish: done"));
  }
  // After the loop, so it covers all four runs: the log says where the polished text went but does
  // not quote it.
  EXPECT_FALSE(log->anyContains("潤飾後"));
}

}  // namespace
}  // namespace vqapp

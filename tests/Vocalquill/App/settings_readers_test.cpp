// The settings table is what the application reads: each reader, run in the component that reads
// it, sees a value stored under the table's key, and while the key is absent the table's fallback
// (the reader's fallback, or for the settings window the default it shows).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

#include "Vocalquill/App/vocalquill_app.hpp"
#include "Vocalquill/Engines/local_whisper_service.hpp"
#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Engines/sherpa_onnx_service.hpp"
#include "Vocalquill/Engines/speech_analyzer_service.hpp"
#include "Vocalquill/Engines/vad_models.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/Testing/memory_keychain.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "Vocalquill/Support/support_bundle.hpp"
#include "Vocalquill/Support/support_report.hpp"
#include "Vocalquill/Views/dictionary_tab.hpp"
#include "Vocalquill/Views/general_tab.hpp"
#include "Vocalquill/Views/provider_tab.hpp"
#include "Vocalquill/Views/settings_environment.hpp"
#include "tests/Vocalquill/App/coordinator_fixture.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp::testing {
namespace {

namespace fs = std::filesystem;
namespace s = vqapp::settings;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Store = std::shared_ptr<MemoryDefaults>;

Json terms(const std::vector<std::string>& list) { return Json(list); }

// ---- The components that read -----------------------------------------------------------------

class NoNetwork final : public Http {
 public:
  // Fails at once with only the error text set, so code that goes through this interface gets a
  // prompt failure instead of waiting for a server.
  HttpOutcome perform(const HttpExchange&) override {
    HttpOutcome outcome;
    outcome.error = "no network in this test";
    return outcome;
  }
};

// The application started over `settings` with every local model installed, and one queued
// polish sent: what the coordinator built and asked for.
struct AppRun {
  std::string engine;  // the engine choice, as the value of "sttProvider"
  std::string whisperSize;
  std::string sherpaModel;
  std::string provider, model;  // of the session
  std::vector<std::string> terms;
  // One entry for each request the scripted core built, with the provider, model and terms it was
  // given; empty if the queued polish was not sent.
  std::vector<ScriptedCore::Built> polishes;
  // A set, so two requests for the same provider's key leave one entry, and a second entry means
  // that two askers read different providers.
  std::set<std::string> keysAskedFor;
};

// Replaces the environment's factories with ones that note what they are asked for, starts the
// application on simulated time, then sends one polish. The application is declared last and so is
// destroyed first, while the objects its callbacks refer to still exist.
AppRun startApp(const Store& settings) {
  vq::test::TempDir models;
  CoordinatorFixture f;
  AppRun run;
  f.env.defaults = settings;
  f.env.http = std::make_shared<NoNetwork>();
  // Answers with a key for any provider, so that a missing key does not hold back the session or
  // the polish.
  f.env.loadApiKey = [&run](const std::string& provider) -> std::optional<std::string> {
    run.keysAskedFor.insert(provider);
    return "key-of-" + provider;
  };
  f.env.whisperModelFolder = [&](const std::string& name) {
    // Drops the 15-character prefix: "openai_whisper-medium" leaves "medium". A name shorter than
    // the prefix would make substr throw.
    run.whisperSize = name.substr(std::string("openai_whisper-").size());
    return models.path();
  };
  f.env.makeLocalWhisperService = [&](const fs::path&) {
    // The engine is known from which factory is called. The two local factories each leave their
    // mark, and the system engines are told apart after the start.
    run.engine = "LocalWhisper";
    return f.standInEngine();
  };
  f.env.sherpaInstallDirectory = [&](const std::string& id) {
    // The folder is created before its path is returned, so the model looks installed whichever id
    // is asked for.
    fs::create_directories(models / id);
    return models / id;
  };
  f.env.makeSherpaONNXService = [&](const std::string& id, const std::vector<std::string>&) {
    run.sherpaModel = id;
    // One factory serves both sherpa-onnx engines, so the model id tells them apart; an id other
    // than the first counts as Qwen3ASR.
    run.engine = id == "fun-asr-nano-2512" ? "FunASR" : "Qwen3ASR";
    return f.standInEngine();
  };

  VocalquillApp app(f.env);
  // Advancing by the sum of both delays lets the session start even if its delay is counted from
  // the permission request.
  f.advance(VocalquillApp::kPermissionRequestDelay + VocalquillApp::kSessionStartDelay);
  EXPECT_EQ(f.core->sessions.size(), 1u);
  // The expectation above does not end the function, and without a session there would be nothing
  // to read below. The partly filled result goes back to the row's own comparison.
  if (f.core->sessions.empty()) return run;
  const auto& manager = app.sessionManager();
  // Neither local factory ran, so this is one of the system engines. The cast recognises the
  // analyzer; whatever else is current is reported as the recogniser.
  if (run.engine.empty()) {
    run.engine = dynamic_cast<SpeechAnalyzerService*>(manager->currentEngine().get()) != nullptr
                     ? "SpeechTranscriber"
                     : "SFSpeechRecognizer";
  }
  run.provider = f.session().args.provider;
  run.model = f.session().args.model;
  run.terms = f.session().args.customTerms;
  // Puts one finished piece of raw text in the session, since a dispatch with nothing pending
  // would build no request to look at.
  f.session().pending = {{{1}, "raw text"}};
  // The dispatch goes through the session queue, so the queues must be drained before the built
  // requests are copied. The lambda keeps its own copy of the manager pointer.
  f.sessionQueue->async([manager] { manager->dispatchPendingPolishes(); });
  f.drain();
  run.polishes = f.core->built;
  return run;
}

// Select-and-polish over `settings`: what it built its request from.
struct SelectPolishBuild {
  std::string instructions, provider, model;
  std::vector<std::string> terms;
};

// Stands in for the core at the point where the settings have become arguments: it keeps those of
// the latest request and returns a dummy request for the transport to refuse.
class RecordingSelectCore final : public SelectPolishCore {
 public:
  HttpRequest build_select_polish_request(const std::string&, const std::string& instructions,
                                          const std::string&,
                                          const std::vector<std::string>& customTerms,
                                          const std::string& provider,
                                          const std::string& model) override {
    built = {instructions, provider, model, customTerms};
    return HttpRequest{"https://llm.invalid/v1", "POST", {}, {}};
  }
  std::optional<std::string> parse_polish_response(const HttpResponse&,
                                                   const std::string&) override {
    return std::nullopt;
  }
  // Stays empty until a request is built, which tells a run that never got that far from one that
  // passed empty values.
  std::optional<SelectPolishBuild> built;
};

class RefusingTransport final : public FfiLlmTransport {
 public:
  // Refuses each request, so the run ends right after the request was built; by then the core has
  // recorded all that the test needs.
  SendResult send(const HttpRequest&) override {
    return SendResult{TransportError{TransportError::RequestFailed{"no network in this test"}}};
  }
};

// Runs one select-and-polish on this thread. The clipboard plays the other application, the core
// records the arguments, and the two manual queues are turned by hand until the service says it
// has finished.
SelectPolishBuild selectAndPolish(const Store& settings) {
  auto main = std::make_shared<ManualQueue>();
  auto requests = std::make_shared<ManualQueue>();
  auto clipboard = std::make_shared<MemoryClipboard>();
  // The callback is stored in the clipboard itself, so it captures a raw pointer; a shared one
  // would make the clipboard own itself and never be freed.
  clipboard->onPost = [clipboard = clipboard.get()](const std::vector<Keystroke>& keys) {
    // Only a keystroke list that begins with the C key is answered as a copy, by placing a
    // selection on the clipboard. Other posted keys change nothing.
    if (keys.front().keyCode == kKeyCodeC) {
      clipboard->copyFromOtherApplication(Selection::clipboard, "選取的文字");
    }
  };
  auto paster = ClipboardPaster::create({main, clipboard, nullptr, nullptr});
  auto core = std::make_shared<RecordingSelectCore>();
  auto service = std::make_shared<SelectAndPolishService>(SelectAndPolishService::Dependencies{
      std::make_shared<RefusingTransport>(), core, paster, settings,
      [](const std::string&) { return std::optional<std::string>("key"); }, main, requests,
      nullptr});
  service->run();
  // Up to 100 rounds of 50 ms give the service 5 s of simulated time. The limit turns a run that
  // never finishes into a failed expectation instead of an endless loop.
  for (int i = 0; i < 100 && service->isRunning(); ++i) {
    main->advance(50ms);
    requests->runPending();
  }
  EXPECT_FALSE(service->isRunning());
  EXPECT_TRUE(core->built.has_value());
  // If no request was built, empty fields are returned, so the row fails by comparison rather than
  // by an exception.
  return core->built.value_or(SelectPolishBuild{});
}

// The system analyzer engine through one dictation: the contextual strings it gave the analyzer.
std::vector<std::string> analyzerContextualStrings(const Store& settings) {
  // Drives a whole dictation from start to stop over scripted speech and a manually delivered
  // clip, then reads back what the speech framework was handed.
  auto main = std::make_shared<ManualQueue>();
  auto speech = std::make_shared<ScriptedSpeechFramework>();
  speech->bestFormat = AudioFormat{16000, 1};
  AudioBuffer silence;
  silence.format = {16000, 1};
  // 1600 frames at 16000 Hz are 0.1 s of mono sound. The frame count, the capacity and the sample
  // vector below must agree.
  silence.frameLength = silence.frameCapacity = 1600;
  silence.channels.assign(1, std::vector<float>(1600, 0.0f));
  auto audio = std::make_shared<ClipAudioSystem>(silence, ClipAudioSystem::Delivery::manual);
  // Its waits end when they are signalled, whatever the clock says.
  auto wait = [](Semaphore& semaphore, Duration) {
    // Polls in steps of 1 ms and ignores the given duration, so it never reports a timeout,
    // however slow the machine is.
    while (!semaphore.waitFor(1ms)) {
    }
    return true;
  };
  auto service = std::make_shared<SpeechAnalyzerService>(speech, audio, settings, main, wait);
  // Both calls run off this thread, as on the session queue, while this thread serves the main
  // queue and the recogniser.
  auto onSessionQueue = [&](auto call) {
    // The async launch policy forces a separate thread. A deferred call would never become ready
    // in the loop below and would run only at get().
    auto done = std::async(std::launch::async, call);
    // Each turn waits at most 1 ms before serving the recogniser and the main queue again, so a
    // call that blocks on either of them can go on.
    while (done.wait_for(1ms) != std::future_status::ready) {
      speech->deliver();
      main->runPending();
    }
    // Rethrows here whatever the call threw on its own thread.
    done.get();
  };
  onSessionQueue([&] { service->start_streaming(RecordingMode::pushToTalk); });
  onSessionQueue([&] { service->stop_streaming(); });
  return speech->contextualStrings();
}

// The Whisper engine loading its model: the size whose folder it loads.
class FolderRecordingWhisper final : public WhisperPlatform {
 public:
  // Notes the folder and reports failure before returning, so loading ends there and no real
  // recogniser is needed.
  void createRecognizer(const fs::path& folder,
                        std::function<void(WhisperCreateResult)> done) override {
    folders.push_back(folder);
    done(WhisperCreateResult(std::string("not loaded in this test")));
  }
  std::vector<fs::path> folders;
};

std::string whisperEngineSize(const Store& settings) {
  ScopedAppFolder app;
  LocalWhisperService::Environment env;
  // Every size is installed, so the folder that gets loaded follows from the setting and not from
  // which models happen to be present.
  for (auto size : kAllLocalWhisperModels) {
    fs::create_directories(WhisperModelStore::installDirectory(size, env.sources));
  }
  auto whisper = std::make_shared<FolderRecordingWhisper>();
  env.main = std::make_shared<ManualQueue>();
  env.defaults = settings;
  env.whisper = whisper;
  // The recorded folders are read straight after this call and the main queue is never run, so the
  // engine has to ask for its recogniser before loadModel returns.
  LocalWhisperService::create(env)->loadModel();
  EXPECT_EQ(whisper->folders.size(), 1u);
  if (whisper->folders.empty()) return "";
  // The last part of the path carries the size: a folder named "openai_whisper-small" gives
  // "small".
  return whisper->folders[0].filename().string().substr(std::string("openai_whisper-").size());
}

// The sherpa-onnx engine building its session: the voice-activity detector it configured.
VadConfig sherpaEngineVad(const Store& settings) {
  ScopedAppFolder app;
  // Both detector files are put in place, so that either choice can be honoured and a missing file
  // cannot decide the outcome.
  app.temp().write("data/Vocalquill/models/sherpa-onnx/silero_vad.onnx", "model");
  app.temp().write("data/Vocalquill/models/sherpa-onnx/ten_vad.onnx", "model");
  vqapp::testing::installModelFiles(app, SherpaONNXModel::qwen3ASR_0_6B);
  auto main = std::make_shared<ManualQueue>();
  std::optional<SttConfig> config;
  SherpaONNXService::Environment env;
  env.main = main;
  env.defaults = settings;
  // Copies the configuration out and starts nothing; the copy outlives the call that delivered it.
  env.makeSession = [&config](const SttConfig& c, auto, auto) { config = c; };
  auto engine = SherpaONNXService::create(SherpaONNXModel::qwen3ASR_0_6B, {}, std::nullopt, env);
  engine->preload();
  // Runs what preload may have left on the main queue before the configuration is looked at.
  main->runPending();
  EXPECT_TRUE(config && config->vadConfig);
  // The failed expectation lets the function go on, so this keeps it from reading an empty
  // optional.
  if (!config || !config->vadConfig) return {};
  return *config->vadConfig;
}

Json vadEngineOf(const VadConfig& config) {
  return std::holds_alternative<VadConfig::tenVad>(config.value) ? "ten_vad" : "silero";
}

// Threshold, min silence, min speech, max speech.
Json vadValueOf(const VadConfig& config, int index) {
  // The explicit return type makes the visit yield a reference to the parameters inside config,
  // whichever detector it holds, instead of a copy.
  const VadParams& p =
      std::visit([](const auto& v) -> const VadParams& { return v; }, config.value);
  const float values[] = {p.threshold, p.minSilenceDuration, p.minSpeechDuration,
                          p.maxSpeechDuration};
  // The index is not checked and must be 0 to 3; 1, for example, gives the minimum silence.
  return values[index];
}

// The detector's own values are read only while it is the chosen one.
Store choosingTen(const Store& settings) {
  // Changes the caller's store and hands the same one back. The key under test is left alone, so
  // the row still works for the absent case.
  s::write(*settings, s::vadEngine, "ten_vad");
  return settings;
}

Json overlayPosition(const Store& settings) {
  // The panel is built only to read its saved position, so its content factory can return nothing.
  DictationOverlayPanel panel(std::make_shared<AppState>(), settings,
                              std::make_shared<ManualQueue>(), std::make_shared<FakeScreens>(),
                              [](DictationOverlayContent&) { return nullptr; });
  auto saved = panel.loadSavedPosition();
  // JSON null stands for no saved position, which is also what the table's fallback gives for a
  // point.
  if (!saved) return nullptr;
  return Json{{"x", saved->x}, {"y", saved->y}};
}

ModelSources modelSources(const Store& settings) { return ModelSources::from(*settings); }

// The archive digests that differ from the catalog's own.
Json configuredDigests(const Store& settings) {
  // Starts from an empty object, so with nothing configured the result equals the fallback for a
  // map. A configured digest of 64 times "a" differs from the built-in one and is kept.
  Json digests = Json::object();
  const auto builtIn = ModelSources::builtIn();
  for (const auto& [id, digest] : modelSources(settings).archiveSha256) {
    auto own = builtIn.archiveSha256.find(id);
    if (own == builtIn.archiveSha256.end() || own->second != digest) digests[id] = digest;
  }
  return digests;
}

Json webhook(const Store& settings) {
  // Without the environment's fallback, so that only the settings decide.
  std::optional<std::string> fromEnvironment;
  const std::string variable(kReportWebhookEnvironment);
  // The value is copied before the variable is removed, because the pointer from getenv need not
  // stay valid after that.
  if (const char* value = std::getenv(variable.c_str())) fromEnvironment = value;
  ::unsetenv(variable.c_str());
  const auto url = reportWebhookURL(*settings);
  // Puts the variable back for the rest of the process; if it was not set before, it stays unset.
  if (fromEnvironment) ::setenv(variable.c_str(), fromEnvironment->c_str(), 1);
  return url.value_or("");
}

// ---- The settings window ------------------------------------------------------------------------

std::shared_ptr<GeneralTab> generalTab(const Store& settings) {
  // Only the settings are supplied. The other services stay null, so use this tab for reading
  // values and not for actions that need them.
  return GeneralTab::make({settings, nullptr, nullptr, nullptr, nullptr}, {}, {});
}

Json generalTabVadValue(const Store& settings, int index) {
  auto tab = generalTab(settings);
  // The same row serves both detectors; which one's value it shows depends on the engine chosen in
  // the store. Row 1 is the minimum silence.
  return tab->vadValue(GeneralTab::kVadRows[index]);
}

struct ProviderTabRun {
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  // Declared before the tab that is made with it, so it is destroyed after that tab.
  AppState appState;
  std::shared_ptr<ProviderTab> tab;
  explicit ProviderTabRun(const Store& settings) {
    tab = ProviderTab::make(appState, {},
                            {main, main, settings, std::make_shared<MemoryKeychain>(),
                             std::make_shared<NoNetwork>(), ProviderOrigins{}});
  }
};

std::string dictionaryFolder(const Store& settings) {
  // The folder path is read right after the tab is made, without running the queue, so no scan
  // result can have a part in it.
  auto main = std::make_shared<ManualQueue>();
  auto tab = DictionaryTab::make(
      {settings, DictionaryScanner::make(main, main), [] { return fs::path("/nonexistent"); }}, {});
  return tab->folderPath();
}

// ---- The table of readers -----------------------------------------------------------------------

struct Reader {
  const char* who;
  // Points at the entry in the settings table, so the key and the fallbacks come from there and
  // are not repeated in the rows.
  s::Setting setting;
  Json stored;  // a value no fallback has
  // Builds its component afresh from the store on each call. It may write other keys it depends
  // on, such as the engine choice, but never the row's own key.
  std::function<Json(const Store&)> seen;
};

// What a reader sees while the key is absent, by the table.
Json readerFallback(const s::Setting& setting) {
  // Has one overload for each kind of setting; a kind added to the variant needs one here as well,
  // or the visit does not compile.
  struct Fallback {
    // Text settings have a fallback for readers apart from the default that is shown; numbers and
    // byte counts use their shown default for both.
    Json operator()(const s::StringSetting* t) const { return std::string(t->readerFallback); }
    Json operator()(const s::NumberSetting* n) const { return n->shownDefault; }
    Json operator()(const s::StringListSetting*) const { return Json::array(); }
    Json operator()(const s::PointSetting*) const { return nullptr; }
    Json operator()(const s::ByteCountSetting* b) const { return b->shownDefault; }
    Json operator()(const s::StringMapSetting*) const { return Json::object(); }
  };
  return std::visit(Fallback{}, setting);
}

// What the settings window shows while the key is absent, by the table.
Json shownDefault(const s::Setting& setting) {
  // Only text settings can show something other than what readers fall back to, so the rest go
  // through readerFallback.
  if (auto* text = std::get_if<const s::StringSetting*>(&setting)) {
    return std::string((*text)->shownDefault);
  }
  return readerFallback(setting);
}

// The voice-activity values reach the detector as single-precision numbers.
bool sameValue(const Json& seen, const Json& expected) {
  if (seen.is_number() && expected.is_number()) {
    // A double such as 0.1 changes when it passes through a float, so both sides are narrowed
    // before they are compared. It also makes the integer 42 equal to 42.0.
    return static_cast<float>(seen.get<double>()) == static_cast<float>(expected.get<double>());
  }
  return seen == expected;
}

std::string keyText(const s::Setting& setting) { return std::string(s::keyOf(setting)); }

void expectEveryReaderFollowsTheTable(const std::vector<Reader>& readers,
                                      const std::function<Json(const s::Setting&)>& whenAbsent) {
  for (const auto& reader : readers) {
    SCOPED_TRACE(std::string(reader.who) + " reading \"" + keyText(reader.setting) + "\"");
    // Each row gets a store of its own, because a row may write further keys that would otherwise
    // leak into the next one.
    auto stored = std::make_shared<MemoryDefaults>();
    stored->set(keyText(reader.setting), reader.stored);
    const Json seenStored = reader.seen(stored);
    EXPECT_TRUE(sameValue(seenStored, reader.stored)) << "saw " << seenStored.dump();
    // If the two were equal, a reader that ignored the store would pass both checks. A failure
    // here leaves the function, so the remaining rows are not run.
    ASSERT_FALSE(sameValue(reader.stored, whenAbsent(reader.setting)))
        << "the stored value must differ from the fallback";

    // A second, empty store and a second component, so nothing kept from the first run can pass
    // for the fallback.
    const Json seenAbsent = reader.seen(std::make_shared<MemoryDefaults>());
    EXPECT_TRUE(sameValue(seenAbsent, whenAbsent(reader.setting)))
        << "saw " << seenAbsent.dump() << " while absent";
  }
}

TEST(SettingsReaders, EachReaderSeesTheStoredValueAndTheTablesFallbackWhileAbsent) {
  const Json someTerms = terms({"Vocalquill", "Kubernetes", "語音輸入"});
  const std::vector<Reader> readers = {
      {"coordinator's engine choice", &s::sttProvider, "LocalWhisper",
       [](const Store& d) { return startApp(d).engine; }},
      {"coordinator's Whisper model", &s::whisperModel, "medium",
       [](const Store& d) {
         // The Whisper model is asked for only when this engine is chosen; the key under test is
         // left as the row set it.
         s::write(*d, s::sttProvider, "LocalWhisper");
         return startApp(d).whisperSize;
       }},
      {"coordinator's sherpa-onnx model", &s::selectedSherpaModelID, "fun-asr-nano-2512",
       [](const Store& d) {
         // Only the engine of the selected model builds it.
         for (const char* engine : {"Qwen3ASR", "FunASR"}) {
           s::write(*d, s::sttProvider, engine);
           // For "fun-asr-nano-2512" the first start builds no such engine and leaves the id
           // empty; the second, with FunASR chosen, returns it.
           if (auto model = startApp(d).sherpaModel; !model.empty()) return model;
         }
         return std::string();
       }},
      {"coordinator at session start", &s::provider, "claude",
       [](const Store& d) { return startApp(d).provider; }},
      {"coordinator's queued polishes", &s::provider, "claude",
       [](const Store& d) {
         auto run = startApp(d);
         // Without a polish the result is JSON null, which matches no text, so the row fails with
         // a readable message instead of indexing an empty vector.
         return run.polishes.empty() ? Json() : Json(run.polishes[0].provider);
       }},
      {"application's start-up key check", &s::provider, "claude",
       [](const Store& d) {
         // The session and the start-up check each ask for the key of the provider they read.
         auto asked = startApp(d).keysAskedFor;
         // A single provider is returned as plain text. If the two askers disagree, the whole set
         // is returned, which cannot equal the expected text and shows both names in the failure.
         return asked.size() == 1 ? Json(*asked.begin()) : Json(asked);
       }},
      {"coordinator at session start", &s::model, "claude-haiku-4-5",
       [](const Store& d) { return startApp(d).model; }},
      {"coordinator's queued polishes", &s::model, "claude-haiku-4-5",
       [](const Store& d) {
         auto run = startApp(d);
         return run.polishes.empty() ? Json() : Json(run.polishes[0].model);
       }},
      {"coordinator at session start", &s::customTerms, someTerms,
       [](const Store& d) { return terms(startApp(d).terms); }},
      {"coordinator's queued polishes", &s::customTerms, someTerms,
       [](const Store& d) {
         auto run = startApp(d);
         return run.polishes.empty() ? Json() : terms(run.polishes[0].terms);
       }},
      {"select-and-polish", &s::provider, "claude",
       [](const Store& d) { return selectAndPolish(d).provider; }},
      {"select-and-polish", &s::model, "claude-haiku-4-5",
       [](const Store& d) { return selectAndPolish(d).model; }},
      {"select-and-polish", &s::customTerms, someTerms,
       [](const Store& d) { return terms(selectAndPolish(d).terms); }},
      {"select-and-polish", &s::selectPolishPrompt, "寫得正式一點",
       [](const Store& d) { return selectAndPolish(d).instructions; }},
      {"system analyzer engine", &s::customTerms, someTerms,
       [](const Store& d) { return terms(analyzerContextualStrings(d)); }},
      {"Whisper engine", &s::whisperModel, "small",
       [](const Store& d) { return whisperEngineSize(d); }},
      {"local engines' voice activity", &s::vadEngine, "ten_vad",
       [](const Store& d) { return vadEngineOf(sherpaEngineVad(d)); }},
      {"local engines' voice activity", &s::sileroThreshold, 0.625,
       [](const Store& d) { return vadValueOf(sherpaEngineVad(d), 0); }},
      {"local engines' voice activity", &s::sileroMinSilence, 0.875,
       [](const Store& d) { return vadValueOf(sherpaEngineVad(d), 1); }},
      {"local engines' voice activity", &s::sileroMinSpeech, 0.375,
       [](const Store& d) { return vadValueOf(sherpaEngineVad(d), 2); }},
      {"local engines' voice activity", &s::sileroMaxSpeech, 42,
       [](const Store& d) { return vadValueOf(sherpaEngineVad(d), 3); }},
      {"local engines' voice activity", &s::tenVadThreshold, 0.75,
       [](const Store& d) { return vadValueOf(sherpaEngineVad(choosingTen(d)), 0); }},
      {"local engines' voice activity", &s::tenVadMinSilence, 1.25,
       [](const Store& d) { return vadValueOf(sherpaEngineVad(choosingTen(d)), 1); }},
      {"local engines' voice activity", &s::tenVadMinSpeech, 0.625,
       [](const Store& d) { return vadValueOf(sherpaEngineVad(choosingTen(d)), 2); }},
      {"local engines' voice activity", &s::tenVadMaxSpeech, 37,
       [](const Store& d) { return vadValueOf(sherpaEngineVad(choosingTen(d)), 3); }},
      {"dictation overlay", &s::dictationOverlayPosition, Json{{"x", 12.5}, {"y", 40.0}},
       [](const Store& d) { return overlayPosition(d); }},
      // Configuration read from the same file.
      {"model sources", &s::modelReleaseLocation, "http://127.0.0.1:9/releases",
       [](const Store& d) { return modelSources(d).modelReleaseLocation; }},
      {"model sources", &s::whisperModelHub, "http://127.0.0.1:9",
       [](const Store& d) { return modelSources(d).whisperModelHub; }},
      {"model sources", &s::whisperModelRepository, "someone/whisper-exports",
       [](const Store& d) { return modelSources(d).whisperModelRepository; }},
      {"model sources", &s::sherpaArchiveSha256, Json{{"fun-asr-nano-2512", std::string(64, 'a')}},
       [](const Store& d) { return configuredDigests(d); }},
      {"support report", &s::reportWebhookURL, "https://chat.invalid/api/webhooks/1/token",
       [](const Store& d) { return webhook(d); }},
      {"diagnostic bundle", &s::supportContactEmail, "help@example.invalid",
       [](const Store& d) { return SupportBundleService::systemSources(*d, "").contactEmail; }},
  };
  // These components run without a window, so an absent key must give the reader's fallback and
  // not the default that is shown.
  expectEveryReaderFollowsTheTable(readers, readerFallback);
}

TEST(SettingsReaders, TheSettingsWindowShowsTheStoredValueOrTheDefaultItShows) {
  const std::vector<Reader> readers = {
      {"general tab", &s::sttProvider, "FunASR",
       [](const Store& d) { return generalTab(d)->sttProvider(); }},
      {"general tab", &s::whisperModel, "large-v3",
       [](const Store& d) { return generalTab(d)->whisperModel(); }},
      {"general tab", &s::vadEngine, "ten_vad",
       [](const Store& d) { return generalTab(d)->vadEngine(); }},
      {"general tab", &s::sileroMinSilence, 1.5,
       [](const Store& d) { return generalTabVadValue(d, 1); }},
      {"general tab", &s::tenVadMinSilence, 1.5,
       [](const Store& d) { return generalTabVadValue(choosingTen(d), 1); }},
      {"general tab", &s::customTerms, terms({"Vocalquill"}),
       [](const Store& d) { return terms(generalTab(d)->customTerms()); }},
      {"dictionary tab", &s::markdownFolderPath, "/home/someone/notes",
       [](const Store& d) { return dictionaryFolder(d); }},
      {"AI provider tab", &s::provider, "qwen",
       [](const Store& d) { return ProviderTabRun(d).tab->provider(); }},
      {"AI provider tab", &s::model, "qwen-plus",
       [](const Store& d) { return ProviderTabRun(d).tab->model(); }},
      {"AI provider tab", &s::selectPolishPrompt, "寫得正式一點",
       [](const Store& d) { return ProviderTabRun(d).tab->selectPolishPrompt(); }},
  };
  // Same check with the other lookup: for an absent text setting the window must show the table's
  // shown default, even where readers fall back to something else.
  expectEveryReaderFollowsTheTable(readers, shownDefault);
}

}  // namespace
}  // namespace vqapp::testing

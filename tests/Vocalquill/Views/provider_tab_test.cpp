/*
 * Exercises ProviderTab's rules for keys, model lists and stored choices against a loopback
 * provider server and an in-memory keychain. An action starts an exchange on the network queue,
 * whose result comes back on the manual main queue. settle() runs both to the end, while
 * finishExchanges() stops in between, which lets a test change the provider or break the keychain
 * just before the result lands. The last test swaps the HTTP layer for one that throws.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/memory_keychain.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Services/api_key_store.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "tests/Vocalquill/Views/provider_tab_fixture.hpp"

using namespace vqapp;
using vq::test::FakeProviderServer;
using vqapp::testing::MemoryKeychain;
using Ids = std::vector<std::string>;
using Message = std::optional<std::string>;

namespace {

constexpr const char* kGood = FakeProviderServer::kGoodKey;

class ProviderTabTest : public ::testing::Test {
 protected:
  // The keychain is declared before the fixture because the fixture is built from it. It is also
  // destroyed after it, and the fixture's destructor still runs pending work that may use the
  // keychain.
  ProviderTabTest() : memoryKeychain(std::make_shared<MemoryKeychain>()), f(memoryKeychain) {}

  ProviderTab& tab() { return *f.tab; }
  void store(const std::string& provider, const std::string& key) {
    // An ASSERT in a helper returns from the helper only; the calling test goes on after a failed
    // save.
    ASSERT_TRUE(keychainSave(*memoryKeychain, "api-key", provider, key));
  }
  std::optional<std::string> stored(const std::string& provider) {
    return keychainLoad(*memoryKeychain, "api-key", provider);
  }
  // The whole path of a user's key: typed, sent for checking, and the result applied. The text
  // stays in the field afterwards unless something clears it.
  void verify(const std::string& key) {
    tab().setApiKey(key);
    tab().saveAndVerifyKey();
    f.settle();
  }

  std::shared_ptr<MemoryKeychain> memoryKeychain;
  vqapp::testing::ProviderTabFixture f;
};

}  // namespace

TEST_F(ProviderTabTest, WithoutAKeyTheWarningShowsAndNothingIsFetched) {
  // Set to true first, so that the false below shows that the tab corrected the flag by looking in
  // the keychain.
  f.appState.setHasApiKey(true);
  tab().appear();
  f.settle();
  EXPECT_TRUE(tab().showsMissingKeyWarning());
  EXPECT_FALSE(tab().fetchButtonEnabled());
  EXPECT_FALSE(f.appState.hasApiKey());
  EXPECT_EQ(f.server.requestCount(), 0u);
  EXPECT_EQ(tab().provider(), "gemini");
  EXPECT_EQ(tab().model(), "gemini-2.5-flash-lite");
  EXPECT_EQ(tab().selectPolishPrompt(), settings::kDefaultSelectPolishPrompt);
  EXPECT_EQ(tab().keyPlaceholder(), "Gemini API Key");
  EXPECT_EQ(tab().modelEntries(), Ids{"gemini-2.5-flash-lite"});
  // Showing the tab stores no setting.
  EXPECT_EQ(f.defaults->writeCount(), 0);
}

TEST_F(ProviderTabTest, APassingKeyIsStoredReportedAndItsModelsListed) {
  EXPECT_FALSE(tab().saveButtonEnabled());
  tab().setApiKey(kGood);
  EXPECT_TRUE(tab().saveButtonEnabled());
  EXPECT_EQ(tab().saveButtonTitle(), "Save & Verify");
  tab().saveAndVerifyKey();
  // The flag is raised inside the press, before any exchange has run, and the button is disabled
  // with it.
  EXPECT_TRUE(tab().verifying());
  EXPECT_EQ(tab().saveButtonTitle(), "Verifying…");
  EXPECT_FALSE(tab().saveButtonEnabled());
  f.settle();

  EXPECT_FALSE(tab().verifying());
  EXPECT_EQ(stored("gemini"), kGood);
  EXPECT_TRUE(tab().hasExistingKey());
  EXPECT_FALSE(tab().showsMissingKeyWarning());
  EXPECT_TRUE(f.appState.hasApiKey());
  EXPECT_EQ(tab().verifyMessage(), Message("✓ Key verified and saved"));
  // Exactly one report, carrying the key itself.
  EXPECT_EQ(f.keyChanges, (std::vector<std::optional<std::string>>{kGood}));
  EXPECT_EQ(tab().apiKey(), kGood);  // the field keeps its contents
  EXPECT_EQ(tab().availableModels(),
            (Ids{"gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-2.5-pro"}));
  EXPECT_EQ(tab().fetchModelsMessage(), Message("✓ Loaded 3 models"));
  EXPECT_EQ(tab().model(), "gemini-2.5-flash-lite");
  EXPECT_FALSE(f.defaults->value("model").has_value());  // already current: nothing stored
}

TEST_F(ProviderTabTest, AFailingCheckStoresAndChangesNothing) {
  for (const char* key :
       {"wrong", FakeProviderServer::kLimitedKey, FakeProviderServer::kBrokenKey}) {
    // Three ways to fail, a wrong key and two keys the server treats specially, all end in the
    // same message and leave the keychain empty.
    verify(key);
    EXPECT_EQ(tab().verifyMessage(), Message("✗ Verification failed — check key and network"));
    EXPECT_FALSE(ProviderTab::isSuccessMessage(*tab().verifyMessage()));
  }
  EXPECT_EQ(memoryKeychain->itemCount(), 0u);
  EXPECT_FALSE(tab().hasExistingKey());
  EXPECT_FALSE(f.appState.hasApiKey());
  EXPECT_TRUE(f.keyChanges.empty());
}

TEST_F(ProviderTabTest, PressingSaveClearsThePreviousOutcomeAtOnce) {
  verify("wrong");
  ASSERT_TRUE(tab().verifyMessage());
  // The field still holds the wrong key, so this starts a second check.
  tab().saveAndVerifyKey();
  EXPECT_EQ(tab().verifyMessage(), std::nullopt);
  // A second press while the check runs starts nothing.
  tab().saveAndVerifyKey();
  f.settle();
  // One request from verify() and one from the second check. The press made while that check ran
  // adds none, and a failed check does not go on to fetch models.
  EXPECT_EQ(f.server.requestCount(), 2u);
}

TEST_F(ProviderTabTest, RemoveForgetsTheKeyButKeepsTheOutcomes) {
  verify(kGood);
  ASSERT_TRUE(f.appState.hasApiKey());
  tab().removeStoredKey();
  EXPECT_EQ(stored("gemini"), std::nullopt);
  EXPECT_FALSE(tab().hasExistingKey());
  EXPECT_EQ(tab().apiKey(), "");
  EXPECT_FALSE(f.appState.hasApiKey());
  EXPECT_EQ(f.keyChanges.back(), std::nullopt);
  // Removing the key clears the field and the key state, but the last message and the three loaded
  // models stay on show. Only fetching again is barred, for want of a key.
  EXPECT_EQ(tab().verifyMessage(), Message("✓ Key verified and saved"));
  EXPECT_EQ(tab().availableModels().size(), 3u);
  EXPECT_FALSE(tab().fetchButtonEnabled());
}

TEST_F(ProviderTabTest, SwitchingProviderResetsTheTabForTheNewProvider) {
  // Stored directly in the keychain, so the later switch to openai finds a key that this tab did
  // not verify.
  store("openai", kGood);
  verify(kGood);  // gemini
  tab().setApiKey("typed");
  tab().setProvider("openai");
  EXPECT_EQ(tab().apiKey(), "");
  EXPECT_EQ(tab().verifyMessage(), std::nullopt);
  EXPECT_EQ(tab().fetchModelsMessage(), std::nullopt);
  EXPECT_EQ(tab().availableModels(), Ids{});
  EXPECT_EQ(tab().model(), "gpt-4o-mini");
  EXPECT_EQ(f.defaults->string("provider"), "openai");
  // With a key in store, the switch itself starts the fetch; nobody pressed the button.
  EXPECT_TRUE(tab().fetchingModels());
  EXPECT_EQ(tab().fetchButtonTitle(), "Fetching…");
  f.settle();
  // gpt-4o-mini stands twice in the expected list: ids are sorted, but repeated ones are not
  // merged.
  EXPECT_EQ(tab().availableModels(),
            (Ids{"gpt-4o", "gpt-4o-mini", "gpt-4o-mini", "o1-preview", "o3-mini"}));
  EXPECT_EQ(tab().model(), "gpt-4o-mini");
  EXPECT_FALSE(tab().showsMissingKeyWarning());

  // The count so far is the baseline: switching to a provider without a key must not add a
  // request.
  std::size_t before = f.server.requestCount();
  tab().setProvider("qwen");  // no key stored
  f.settle();
  EXPECT_TRUE(tab().showsMissingKeyWarning());
  EXPECT_FALSE(f.appState.hasApiKey());
  EXPECT_EQ(tab().model(), "qwen-turbo");
  EXPECT_EQ(tab().keyPlaceholder(), "阿里 Qwen API Key");
  EXPECT_EQ(f.server.requestCount(), before);
}

TEST_F(ProviderTabTest, AListWithoutTheCurrentModelReplacesIt) {
  store("claude", kGood);
  tab().setProvider("claude");
  f.settle();
  EXPECT_EQ(tab().model(), "claude-haiku-4-5");  // in the list: kept
  tab().setModel("claude-3-retired");
  // A current model that the list lacks is put in front, so the picker can still show it.
  // availableModels() itself does not change.
  EXPECT_EQ(tab().modelEntries(),
            (Ids{"claude-3-retired", "claude-", "claude-haiku-4-5", "claude-sonnet-4-5"}));
  tab().fetchModels();
  f.settle();
  // The fetched list lacks claude-3-retired, so the first id in sort order takes its place and is
  // stored as the user's model.
  EXPECT_EQ(tab().model(), "claude-");  // the smallest id
  EXPECT_EQ(f.defaults->string("model"), "claude-");
}

TEST_F(ProviderTabTest, AFailedFetchKeepsTheListAndModel) {
  store("gemini", kGood);
  tab().appear();
  f.settle();
  ASSERT_EQ(tab().availableModels().size(), 3u);
  // An answer with status 200 and no models counts as a failure; taking it as a list would empty
  // the picker and lose the model.
  f.server.answerWith(200, R"({"models":[]})");
  tab().fetchModels();
  f.settle();
  EXPECT_EQ(tab().fetchModelsMessage(), Message("✗ Failed to fetch models"));
  EXPECT_EQ(tab().availableModels().size(), 3u);
  EXPECT_EQ(tab().model(), "gemini-2.5-flash-lite");
}

TEST_F(ProviderTabTest, ACheckFinishingAfterAProviderChangeBelongsToItsProvider) {
  tab().setApiKey(kGood);
  tab().saveAndVerifyKey();
  // The check is complete but its result is still on the main queue, so the provider changes
  // between the answer and its handling.
  f.finishExchanges();
  tab().setProvider("claude");
  f.settle();
  // The key is saved for the provider it was checked for. Message, models and the app's key flag
  // describe the provider on show, so they stay as the switch left them.
  EXPECT_EQ(stored("gemini"), kGood);
  EXPECT_EQ(stored("claude"), std::nullopt);
  EXPECT_FALSE(tab().verifying());
  EXPECT_FALSE(tab().hasExistingKey());
  EXPECT_FALSE(f.appState.hasApiKey());
  EXPECT_EQ(tab().verifyMessage(), std::nullopt);
  EXPECT_EQ(tab().availableModels(), Ids{});
  EXPECT_EQ(tab().model(), "claude-haiku-4-5");
  // Switching reports nothing, so the single entry comes from the late result.
  EXPECT_EQ(f.keyChanges.size(), 1u);
}

TEST_F(ProviderTabTest, AListFinishingAfterAProviderChangeIsDropped) {
  store("gemini", kGood);
  tab().appear();
  // As above, but with a model list waiting: it belongs to gemini and must not fill the openai
  // picker.
  f.finishExchanges();
  tab().setProvider("openai");  // no key: nothing fetched for it
  f.settle();
  EXPECT_FALSE(tab().fetchingModels());
  EXPECT_EQ(tab().availableModels(), Ids{});
  EXPECT_EQ(tab().fetchModelsMessage(), std::nullopt);
  EXPECT_EQ(tab().model(), "gpt-4o-mini");
}

TEST_F(ProviderTabTest, AKeyTheKeychainRefusesIsNotReportedAsSaved) {
  store("gemini", "old-key");
  tab().appear();
  f.settle();
  ASSERT_TRUE(f.appState.hasApiKey());
  tab().setApiKey(kGood);
  tab().saveAndVerifyKey();
  f.finishExchanges();
  // Set only after the exchange is done, so the provider has accepted the key and the failure hits
  // the save.
  memoryKeychain->failWith(KeychainStatus::interactionNotAllowed);
  f.settle();
  EXPECT_EQ(tab().verifyMessage(), Message("✗ Key verified, but the keyring did not store it"));
  // A key was found when the tab appeared, yet after the refused save the tab and the app both
  // count as having none.
  EXPECT_FALSE(tab().hasExistingKey());
  EXPECT_FALSE(f.appState.hasApiKey());
  EXPECT_TRUE(f.keyChanges.empty());
}

TEST_F(ProviderTabTest, AKeyThatWouldBreakItsHeaderIsNotSent) {
  tab().setProvider("openai");
  // A line break inside a header value would begin a second header line. The tab turns the key
  // down before any exchange, so the server sees no request at all.
  verify("sk-CANARY\nInjected: 1");
  EXPECT_EQ(tab().verifyMessage(),
            Message("✗ Key not sent — it contains a line break or other control character"));
  EXPECT_EQ(f.server.requestCount(), 0u);
  EXPECT_EQ(memoryKeychain->itemCount(), 0u);
}

TEST_F(ProviderTabTest, InstructionsAreStoredOnEveryEditAndReset) {
  tab().resetPromptToDefault();
  // Reset writes the default text into the settings; it does not remove the entry.
  EXPECT_EQ(f.defaults->string("selectPolishPrompt"),
            std::string(settings::kDefaultSelectPolishPrompt));
  tab().setSelectPolishPrompt("只修正錯字");
  EXPECT_EQ(f.defaults->string("selectPolishPrompt"), "只修正錯字");
  EXPECT_EQ(tab().selectPolishPrompt(), "只修正錯字");
}

TEST_F(ProviderTabTest, ChoicesAndDefaults) {
  EXPECT_EQ(ProviderTab::providerOptions(),
            (Ids{"gemini", "claude", "openai", "zhipu", "qwen", "minimax"}));
  EXPECT_EQ(ProviderTab::providerLabel("zhipu"), "智譜 Z.AI");
  EXPECT_EQ(ProviderTab::providerLabel("mistral"), "mistral");
  EXPECT_EQ(ProviderTab::defaultModel("minimax"), "MiniMax-M2.5");
  // Provider names are matched with their exact case, so Claude counts as unknown and gets the
  // general default.
  EXPECT_EQ(ProviderTab::defaultModel("Claude"), "gemini-2.5-flash-lite");
  // An unknown stored provider is shown as itself.
  f.defaults->set("provider", "mistral");
  // The setting was written behind the tab's back, without appear() or setProvider(), and the
  // placeholder follows it all the same.
  EXPECT_EQ(tab().keyPlaceholder(), "mistral API Key");
}

TEST_F(ProviderTabTest, NeitherKeyNorModelReachesTheLog) {
  vqapp::testing::ScopedMemoryLog log;
  tab().setModel("model-CANARY");
  verify(kGood);
  verify("wrong-CANARY-key");
  tab().setProvider("claude");
  verify(kGood);
  // The log has been captured since before the first edit, so this covers a passing key, a failing
  // one, a changed model and a switch of provider.
  EXPECT_FALSE(log->anyContains("CANARY"));
  EXPECT_FALSE(log->anyContains(kGood));
}

namespace {

// An HTTP layer whose every exchange throws, as a reader of an answer of an unexpected shape did.
class ThrowingHttp final : public Http {
 public:
  HttpOutcome perform(const HttpExchange&) override {
    // The test below looks for the start of this text in the log, so the two must stay in step.
    throw std::runtime_error("[json.exception.type_error.302] type must be string, but is number");
  }
};

}  // namespace

TEST(ProviderTabFailures, ExchangesThatThrowEndAsTheirOperationsFailure) {
  vqapp::testing::ScopedMemoryLog log;
  auto main = std::make_shared<vqapp::testing::ManualQueue>();
  auto network = std::make_shared<SerialQueue>("test.settings.network");
  auto keychain = std::make_shared<MemoryKeychain>();
  ASSERT_TRUE(keychainSave(*keychain, "api-key", "gemini", "stored-key"));
  AppState appState;
  auto tab = ProviderTab::make(
      appState, [](const std::optional<std::string>&) {},
      {main, network, std::make_shared<vqapp::testing::MemoryDefaults>(), keychain,
       std::make_shared<ThrowingHttp>(), ProviderOrigins::allAt("http://127.0.0.1:9")});
  // One round is not enough: a result handled on the main queue may start another exchange. The
  // loop ends when a round finds nothing to run there.
  auto settle = [&] {
    do {
      network->sync([] {});
    } while (main->runPending() > 0);
  };
  tab->fetchModels();
  settle();
  // The exception must still end the operation. If the busy flag stayed up, the button would
  // remain disabled.
  EXPECT_FALSE(tab->fetchingModels());
  EXPECT_EQ(tab->fetchModelsMessage(), Message("✗ Failed to fetch models"));

  tab->setApiKey("new-key");
  tab->saveAndVerifyKey();
  settle();
  EXPECT_FALSE(tab->verifying());
  EXPECT_EQ(tab->verifyMessage(), Message(std::string(ProviderTab::kVerificationFailed)));
  // The check of new-key broke off, so the earlier key has to survive untouched.
  EXPECT_EQ(keychainLoad(*keychain, "api-key", "gemini"), "stored-key");
  EXPECT_TRUE(
      log->anyContains("Settings: background work failed: [json.exception.type_error.302]"));
  EXPECT_FALSE(log->anyContains("new-key"));
  tab.reset();
}

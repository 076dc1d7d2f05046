/*
 * Tests SettingsView without any widgets: its table of tabs, which of them are shown and opened
 * first, and how it passes its closures on. The view keeps a reference to AppState and hands the
 * key closure to the provider tab it makes, so pressing Remove in that tab must reach the closure
 * given to the view.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_keychain.hpp"
#include "Vocalquill/Services/api_key_store.hpp"
#include "Vocalquill/Views/settings_view.hpp"

using namespace vqapp;
using Kind = SettingsTabKind;

namespace {

// The result holds views of the labels, not copies, so it must not outlive the text they point to.
std::vector<std::string_view> labels(const std::vector<SettingsTabInfo>& tabs) {
  std::vector<std::string_view> out;
  for (const auto& t : tabs) out.push_back(t.label);
  return out;
}

}  // namespace

TEST(SettingsView, FiveTabsInOrderWithTheirLabelsAndImages) {
  std::vector<std::string> rows;
  for (const auto& t : SettingsView::kTabs) {
    rows.push_back(std::string(t.value) + "|" + std::string(t.label) + "|" +
                   std::string(t.systemImage));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "GeneralTab|General|gear", "DictionaryTab|Dictionary|book",
                      "ProviderTab|AI Provider|brain", "PermissionsTab|Permissions|lock.shield",
                      "AboutTab|About|info.circle"}));
  EXPECT_EQ(SettingsView::kWidth, 480);
  EXPECT_EQ(SettingsView::kHeight, 480);
}

TEST(SettingsView, OpensOnTheFirstTabThatExists) {
  std::set<Kind> all = {Kind::about, Kind::provider, Kind::general, Kind::permissions,
                        Kind::dictionary};
  // The kinds are given out of order; the shown tabs follow the order of the table.
  EXPECT_EQ(labels(SettingsView::shownTabs(all)),
            (std::vector<std::string_view>{"General", "Dictionary", "AI Provider", "Permissions",
                                           "About"}));
  EXPECT_EQ(SettingsView::initialTab(all), Kind::general);
  // Without General the first tab in display order is taken: AI Provider comes before About.
  EXPECT_EQ(SettingsView::initialTab({Kind::about, Kind::provider}), Kind::provider);
  EXPECT_EQ(SettingsView::initialTab({}), std::nullopt);
}

TEST(SettingsView, TabsAreHandedTheirClosures) {
  AppState appState;
  std::vector<std::string> calls;
  SettingsView view(
      appState,
      [&](const std::optional<std::string>& key) { calls.push_back(key ? *key : "none"); },
      [&] { calls.push_back("polish"); }, [&] { calls.push_back("stt"); },
      [&] { calls.push_back("dictionary"); });
  // The first pair of parentheses fetches the closure and the second calls it.
  view.onPolishToggled()();
  view.onSttProviderChanged()();
  view.onDictionaryScanned()();
  // Addresses are compared, because the view has to work on the caller's state and not on a copy.
  EXPECT_EQ(&view.appState(), &appState);

  auto keychain = std::make_shared<vqapp::testing::MemoryKeychain>();
  ASSERT_TRUE(keychainSave(*keychain, "api-key", "gemini", "k"));
  auto queue = std::make_shared<vqapp::testing::ManualQueue>();
  // One manual queue serves as both main and network queue, and the HTTP layer is null. That works
  // because removing a key needs no exchange.
  auto tab = view.makeProviderTab(
      {queue, queue, std::make_shared<vqapp::testing::MemoryDefaults>(), keychain, nullptr, {}});
  appState.setHasApiKey(true);
  tab->removeStoredKey();
  EXPECT_FALSE(appState.hasApiKey());
  // The none at the end came from the tab, whose removal passes an empty optional through the
  // view's key closure.
  EXPECT_EQ(calls, (std::vector<std::string>{"polish", "stt", "dictionary", "none"}));
}

TEST(SettingsView, AbsentClosuresAreNotCalled) {
  AppState appState;
  SettingsView view(appState, nullptr, nullptr, nullptr, nullptr);
  auto queue = std::make_shared<vqapp::testing::ManualQueue>();
  auto tab = view.makeProviderTab({queue,
                                   queue,
                                   std::make_shared<vqapp::testing::MemoryDefaults>(),
                                   std::make_shared<vqapp::testing::MemoryKeychain>(),
                                   nullptr,
                                   {}});
  tab->removeStoredKey();  // must not call the missing closure
  // A missing closure comes back as an empty std::function, so callers have to test it before
  // calling.
  EXPECT_FALSE(view.onPolishToggled());
}

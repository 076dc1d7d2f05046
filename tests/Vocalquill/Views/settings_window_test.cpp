/*
 * Drives the real settings widgets through Qt: clicks, key presses, wheel turns and slider drags
 * go in, and the tests compare what the widgets show with what the settings store holds. Queues,
 * settings and keychain come from SettingsDoubles, and the HTTP layer answers without a network.
 * Many controls rebuild their form through posted events, so a test calls settle() after a change
 * and then looks its widgets up again, since the old ones may be gone. A few tests use a real
 * icon, dialog or settings file instead.
 */
#include <set>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Services/api_key_store.hpp"
#include "Vocalquill/Views/Testing/settings_doubles.hpp"
#include "Vocalquill/Views/about_tab_widget.hpp"
#include "Vocalquill/Views/general_tab_widget.hpp"
#include "Vocalquill/Views/provider_tab_widget.hpp"
#include "Vocalquill/Views/widget_style.hpp"
#include "tests/support/small_disk.hpp"

using namespace vqapp;

namespace {

// Records what would go out; the widget tests never let an exchange run.
class NoNetwork final : public Http {
 public:
  // Gives back an error text with status 0, which the tab treats as a failed exchange. The origin
  // passed to the tabs is therefore not contacted.
  HttpOutcome perform(const HttpExchange&) override {
    ++calls;
    return {std::string("no network in widget tests"), 0, {}};
  }
  int calls = 0;
};

// The doubles are a base class, so their queues, settings, keychain and app state are plain
// members in each test, made anew for every one. Only the QApplication is shared.
class Widgets : public ::testing::Test, protected vqapp::testing::SettingsDoubles {
 protected:
  static void SetUpTestSuite() {
    // Qt allows one application object per process and needs it before the first widget, so it is
    // made once and kept.
    if (QApplication::instance() == nullptr) {
      // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
      // must not be ordinary locals.
      static int argc = 1;
      static char name[] = "test_settings_window";
      static char* argv[] = {name, nullptr};
      app_ = new QApplication(argc, argv);  // lives for the process
    }
  }

  // Work left on the queues holds the tabs (a check runs to its end even when its window is
  // gone); running it lets them go.
  void TearDown() override { drain(); }

  SettingsEnvironment environment() {
    return SettingsDoubles::environment(http, ProviderOrigins::allAt("http://127.0.0.1:1"));
  }

  static QApplication* app_;
  std::shared_ptr<NoNetwork> http = std::make_shared<NoNetwork>();
};
QApplication* Widgets::app_ = nullptr;

std::vector<QString> tabLabels(const QTabWidget* tabs) {
  std::vector<QString> out;
  for (int i = 0; i < tabs->count(); ++i) out.push_back(tabs->tabText(i));
  return out;
}

SettingsTabBuilders allFiveTabs() {
  // Starts from the real builders and replaces four of them with blank pages. The provider tab
  // keeps its own, so tests of the window need not build the other forms.
  SettingsTabBuilders builders = defaultSettingsTabBuilders();
  for (auto kind : {SettingsTabKind::general, SettingsTabKind::dictionary,
                    SettingsTabKind::permissions, SettingsTabKind::about}) {
    builders[kind] = [](const SettingsView&, const SettingsEnvironment&) -> QWidget* {
      return new QWidget;
    };
  }
  return builders;
}

// Lets a form finish what it posted: its rebuild, the showing of its new rows, the deletion of
// the old ones.
void settle() {
  // One turn is not enough, as handling an event can post further ones. processEvents() alone does
  // not deliver deferred deletions here, so they are sent explicitly each turn.
  for (int turn = 0; turn < 3; ++turn) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The colours an icon paints, without the partly transparent pixels of its edges.
std::set<QRgb> paintedColours(const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  icon.paint(&painter, image.rect(), Qt::AlignCenter, mode);
  painter.end();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor colour = image.pixelColor(x, y);
      // Only fully opaque pixels count: the edges of a shape are blended with the transparent
      // background and would add shades that nobody chose.
      if (colour.alpha() == 255) colours.insert(colour.rgb());
    }
  }
  return colours;
}

// The complete rendering, soft edges included, so that two icons can be compared pixel by pixel.
QImage picture(const QIcon& icon) {
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  icon.paint(&painter, image.rect());
  return image;
}

}  // namespace

TEST_F(Widgets, EveryTabHasItsOwnIconWithoutADesktopIconTheme) {
  const QString theme = QIcon::themeName();
  // The theme name is global to the process, so it is changed only while the window is built and
  // then put back for the other tests.
  QIcon::setThemeName(QStringLiteral("no-such-icon-theme"));
  SettingsWindow window(SettingsView(appState, nullptr, nullptr, nullptr, nullptr), environment(),
                        allFiveTabs());
  QIcon::setThemeName(theme);
  std::vector<QImage> pictures;
  for (int i = 0; i < window.tabWidget()->count(); ++i) {
    const QIcon icon = window.tabWidget()->tabIcon(i);
    EXPECT_FALSE(paintedColours(icon).empty()) << window.tabWidget()->tabText(i).toStdString();
    // Each icon is compared with all the ones before it, which covers every pair once.
    for (const QImage& other : pictures) {
      EXPECT_NE(picture(icon), other) << window.tabWidget()->tabText(i).toStdString();
    }
    pictures.push_back(picture(icon));
  }
}

TEST_F(Widgets, VoiceActivitySlidersStoreEveryStepWhileDragged) {
  defaults->set("sttProvider", std::string("Qwen3ASR"));
  auto tab = GeneralTab::make({defaults, nullptr, nullptr, nullptr, nullptr}, {}, {});
  // Opened before the widget is made, so the sliders are part of its first form.
  tab->setVadAdvancedExpanded(true);
  GeneralTabWidget widget(tab);
  widget.resize(SettingsView::kWidth, SettingsView::kHeight);
  widget.show();
  settle();
  // A QPointer turns null when its widget is deleted, which is how the test notices a rebuild
  // during the drag.
  QPointer<QSlider> slider = widget.findChild<QSlider*>(QStringLiteral("Min silence"));
  ASSERT_FALSE(slider.isNull());
  ASSERT_TRUE(slider->isVisible());

  // The user holds the handle and drags it three steps to the right, without letting go.
  slider->setSliderDown(true);
  slider->setSliderPosition(slider->sliderPosition() + 3);
  // Three steps lead to 0.45 and one step back to 0.4, so a step is 0.05 s and the drag began at
  // 0.30. The comparison is exact: what is stored must be the plain decimal, free of rounding left
  // over from adding steps.
  EXPECT_EQ(defaults->number("sileroMinSilence"), 0.45);
  settle();
  ASSERT_FALSE(slider.isNull()) << "the slider was rebuilt under the dragging hand";
  EXPECT_TRUE(slider->isVisible());
  bool valueShown = false;
  // The value's label has no handle of its own, so it is found by its text among the visible ones.
  for (auto* label : widget.findChildren<QLabel*>()) {
    valueShown = valueShown || (label->isVisible() && label->text() == "0.45 s");
  }
  EXPECT_TRUE(valueShown);

  slider->setSliderPosition(slider->sliderPosition() - 1);
  EXPECT_EQ(defaults->number("sileroMinSilence"), 0.4);
  slider->setSliderDown(false);
  // Letting go must not store anything different from the last step.
  EXPECT_EQ(defaults->number("sileroMinSilence"), 0.4);
}

TEST_F(Widgets, ResetIsInTheAccentColourAndTermsAreRemovedWithARedTrashCan) {
  defaults->set("sttProvider", std::string("FunASR"));
  defaults->set("customTerms", std::vector<std::string>{"Vocalquill", "語音輸入"});
  auto tab = GeneralTab::make({defaults, nullptr, nullptr, nullptr, nullptr}, {}, {});
  tab->setVadAdvancedExpanded(true);
  GeneralTabWidget widget(tab);
  widget.show();
  settle();

  QPushButton* reset = nullptr;
  std::vector<QPushButton*> removes;
  for (auto* button : widget.findChildren<QPushButton*>()) {
    // Hidden buttons are passed over, so only what the user can see is counted.
    if (!button->isVisible()) continue;
    if (button->text() == "Reset to defaults") reset = button;
    if (button->toolTip() == "Remove") removes.push_back(button);
  }
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->palette().color(QPalette::ButtonText), accentColor(&widget));
  ASSERT_EQ(removes.size(), 2u);
  for (auto* remove : removes) {
    const auto colours = paintedColours(remove->icon());
    ASSERT_FALSE(colours.empty());
    // Every opaque pixel must be red, so an icon in the text colour, or one with a second colour,
    // would fail.
    for (QRgb colour : colours) EXPECT_EQ(QColor(colour), kRed);
  }
}

// The wheel scrolls the page; a combo box or slider it passes over keeps its value unless the
// user gave it the keyboard focus.
TEST_F(Widgets, TheWheelScrollsTheGeneralTabWithoutChangingSettings) {
  defaults->set("sttProvider", std::string("Qwen3ASR"));
  auto window = settingsWindow(environment(), SettingsTabKind::general);
  window->show();
  settle();
  QToolButton* advanced = nullptr;
  for (auto* button : window->findChildren<QToolButton*>()) {
    if (button->text() == "Advanced VAD Settings") advanced = button;
  }
  ASSERT_NE(advanced, nullptr);
  // The voice activity controls appear with this click, so the boxes and the slider are searched
  // for only after the form has settled.
  advanced->click();
  settle();
  QComboBox* vadEngine = nullptr;
  QComboBox* engine = nullptr;
  // The boxes are told apart by a value they offer: ten_vad is an entry of the voice activity
  // picker, FunASR one of the engine picker.
  for (auto* box : window->findChildren<QComboBox*>()) {
    if (!box->isVisible()) continue;
    if (box->findData(QStringLiteral("ten_vad")) >= 0) vadEngine = box;
    if (box->findData(QStringLiteral("FunASR")) >= 0) engine = box;
  }
  QSlider* threshold = window->findChild<QSlider*>(QStringLiteral("Threshold"));
  ASSERT_NE(vadEngine, nullptr);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(threshold, nullptr);
  auto* page = vadEngine->parentWidget();
  // Stops at the nearest scroll area or at the top of the tree, so after the null check the
  // static_cast below is sound.
  while (page != nullptr && qobject_cast<QScrollArea*>(page) == nullptr) {
    page = page->parentWidget();
  }
  ASSERT_NE(page, nullptr);
  QScrollBar* scroll = static_cast<QScrollArea*>(page)->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 0) << "the page must be taller than the window for this test";

  auto wheel = [](QWidget* target, int notches) {
    for (int i = 0; i < notches; ++i) {
      const QPointF at(target->width() / 2.0, target->height() / 2.0);
      // Qt counts wheel turns in eighths of a degree, and 120 is one notch of a common mouse; the
      // minus sign scrolls down. A wheel event that the control ignores goes on to its parents,
      // which is how the page gets to scroll.
      QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &event);
    }
  };
  // Turning the wheel gives none of them the focus (which would hand them the wheel).
  for (QWidget* control : std::initializer_list<QWidget*>{engine, vadEngine, threshold}) {
    // WheelFocus is StrongFocus plus one more bit, so the masked value is compared with the whole
    // constant. A control with StrongFocus shares some of its bits and still passes.
    EXPECT_NE(control->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus);
  }
  // The whole store is compared, so a change to any setting would show, not just one to these
  // three controls.
  const nlohmann::json before = defaults->snapshot();
  // Takes the focus away from the controls, as each of them would accept the wheel while it has
  // it.
  window->setFocus();
  wheel(engine, 3);
  wheel(vadEngine, 10);
  wheel(threshold, 3);
  settle();
  EXPECT_EQ(defaults->snapshot(), before);
  EXPECT_GT(scroll->value(), 0) << "the page scrolled instead";

  // Chosen with the keyboard focus, the control takes the wheel.
  threshold = window->findChild<QSlider*>(QStringLiteral("Threshold"));
  ASSERT_NE(threshold, nullptr);
  // With the focus on the slider a single notch has to change a setting, which also shows that the
  // events sent above were real ones.
  threshold->setFocus();
  ASSERT_TRUE(threshold->hasFocus());
  wheel(threshold, 1);
  EXPECT_NE(defaults->snapshot(), before);
}

// The page stays where the user left it when the form is rebuilt under the focused control:
// another engine chosen from the top (the "STT Engine" row stays in view), and a model deleted
// with its button further down.
TEST_F(Widgets, ARebuildUnderTheFocusedControlLeavesThePageWhereItWas) {
  defaults->set("sttProvider", std::string("Qwen3ASR"));
  auto window = settingsWindow(environment(), SettingsTabKind::general);
  window->show();
  // hasFocus() is true only in the active window, so the window is activated before any focus is
  // checked.
  QApplication::setActiveWindow(window.get());
  settle();
  // Called again after each rebuild, because the earlier box may have been deleted. Hidden ones
  // are skipped, since an old row can linger until its deletion.
  auto visibleBox = [&](const char* value) -> QComboBox* {
    for (auto* box : window->findChildren<QComboBox*>()) {
      if (box->isVisible() && box->findData(QString::fromLatin1(value)) >= 0) return box;
    }
    return nullptr;
  };
  QComboBox* engine = visibleBox("FunASR");
  ASSERT_NE(engine, nullptr);
  QScrollArea* area = nullptr;
  for (QWidget* w = engine; area == nullptr && w != nullptr; w = w->parentWidget()) {
    area = qobject_cast<QScrollArea*>(w);
  }
  ASSERT_NE(area, nullptr);
  QScrollBar* scroll = area->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 0) << "the page must be taller than the window for this test";

  engine->setFocus();
  ASSERT_TRUE(engine->hasFocus());
  engine->setCurrentIndex(engine->findData(QStringLiteral("FunASR")));
  // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
  // the test emits it itself.
  emit engine->activated(engine->currentIndex());
  settle();
  engine = visibleBox("FunASR");
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->currentData().toString(), "FunASR");
  EXPECT_EQ(scroll->value(), 0) << "the page scrolled";
  // Mapped into the viewport, a negative y would mean that the row had moved above the visible
  // part.
  EXPECT_GE(engine->mapTo(area->viewport(), QPoint(0, 0)).y(), 0) << "the engine row left the view";

  // Scrolled down a little, with the focus on a control that goes at the rebuild.
  scroll->setValue(scroll->maximum() / 2);
  settle();
  // Read back after settling, so the later comparison starts from where the page really came to
  // rest.
  const int at = scroll->value();
  QToolButton* advanced = nullptr;
  for (auto* button : window->findChildren<QToolButton*>()) {
    if (button->isVisible() && button->text() == "Advanced VAD Settings") advanced = button;
  }
  ASSERT_NE(advanced, nullptr);
  advanced->setFocus();
  // The click rebuilds the form and removes the button that has the focus. Focus passing to some
  // other control must not drag the page along.
  advanced->click();
  settle();
  EXPECT_EQ(scroll->value(), at) << "the page jumped";

  // A term added with Return: the new field has the focus for the next one.
  auto termField = [&]() -> QLineEdit* {
    for (auto* field : window->findChildren<QLineEdit*>()) {
      if (field->isVisible() && field->placeholderText() == qs(GeneralTab::kTermPlaceholder)) {
        return field;
      }
    }
    return nullptr;
  };
  ASSERT_NE(termField(), nullptr);
  termField()->setFocus();
  QTest::keyClicks(termField(), "Grafana");
  QTest::keyClick(termField(), Qt::Key_Return);
  settle();
  // The field is fetched afresh each time: adding the term rebuilds the form, and the field that
  // took the Return is replaced by a new one.
  ASSERT_NE(termField(), nullptr);
  EXPECT_TRUE(termField()->hasFocus());
  EXPECT_EQ(settings::read(*defaults, settings::customTerms), std::vector<std::string>{"Grafana"});
}

// Return and Escape keep the model: Cancel is the default; the whole question is shown.
TEST_F(Widgets, DeleteConfirmationsDefaultToCancelAndShowTheWholeName) {
  const GeneralTab::Confirmation confirmation{
      "Delete Qwen3-ASR 0.6B (int8)?",
      "You can re-download Qwen3-ASR 0.6B (int8) later from this screen.", "Delete 972 MB"};
  QAbstractButton* destroy = nullptr;
  // The dialog is built without being run, so it can be examined; the destructive button comes
  // back through the last argument.
  auto box = GeneralTabWidget::confirmationDialog(confirmation, nullptr, &destroy);
  ASSERT_NE(destroy, nullptr);
  EXPECT_EQ(destroy->text(), "Delete 972 MB");
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_NE(box->defaultButton(), destroy);
  EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::Cancel);
  // Escape and Return lead to the same button, so neither key can delete the model by accident.
  EXPECT_EQ(box->escapeButton(), box->defaultButton());
  EXPECT_EQ(box->text(), "Delete Qwen3-ASR 0.6B (int8)?");
  box->show();
  settle();
  QTest::keyClick(box.get(), Qt::Key_Return);
  EXPECT_NE(box->clickedButton(), destroy);
}

TEST_F(Widgets, WindowShowsTheTabsThatExistAt480By480) {
  SettingsWindow window(SettingsView(appState, nullptr, nullptr, nullptr, nullptr), environment());
  EXPECT_EQ(window.size(), QSize(480, 480));
  EXPECT_EQ(tabLabels(window.tabWidget()),
            (std::vector<QString>{"General", "Dictionary", "AI Provider", "Permissions", "About"}));
  // Index 2 is the AI Provider page, as in the labels above, and it has to be the real widget.
  EXPECT_NE(dynamic_cast<ProviderTabWidget*>(window.tabWidget()->widget(2)), nullptr);
}

TEST_F(Widgets, EveryNewWindowOpensOnGeneral) {
  for (int round = 0; round < 2; ++round) {
    SettingsWindow window(SettingsView(appState, nullptr, nullptr, nullptr, nullptr), environment(),
                          allFiveTabs());
    EXPECT_EQ(
        tabLabels(window.tabWidget()),
        (std::vector<QString>{"General", "Dictionary", "AI Provider", "Permissions", "About"}));
    EXPECT_EQ(window.tabWidget()->currentIndex(), 0);
    window.show();
    // Were the last tab remembered anywhere, the second round would open on Permissions and fail.
    window.tabWidget()->setCurrentIndex(3);  // the user moves on; the next window starts over
  }
}

// "Settings…" chosen again, from wherever, finds the window as the user left it: the tab, a key
// typed and not saved, a report being sent with its form; a minimised window comes back. Only a
// window the user closed is built anew, on General.
TEST_F(Widgets, SettingsChosenAgainBringsTheOpenWindowForwardAsItIs) {
  defaults->set("reportWebhookURL", "http://127.0.0.1:1/report");
  int built = 0;
  // The counter tells a window brought forward from one built anew; the opener calls this only
  // when it has no window.
  SettingsWindowOpener opener([&]() -> QWidget* {
    ++built;
    return new SettingsWindow(SettingsView(appState, nullptr, nullptr, nullptr, nullptr),
                              environment());
  });
  auto* window = static_cast<SettingsWindow*>(opener.open());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  auto* provider = static_cast<ProviderTabWidget*>(window->tabWidget()->widget(2));
  window->tabWidget()->setCurrentWidget(provider);
  // Typed but not saved, so the text lives in this field alone and would be lost if the window
  // were rebuilt.
  QTest::keyClicks(provider->keyField(), "typed-not-saved");
  auto* about = static_cast<AboutTabWidget*>(window->tabWidget()->widget(4));
  window->tabWidget()->setCurrentWidget(about);
  QTest::mouseClick(about->reportButton(), Qt::LeftButton);
  QPointer<SupportBundleSheetWidget> form = about->supportSheet();
  ASSERT_NE(form, nullptr);
  form->emailField()->setText("user@example.com");
  form->descriptionField()->setPlainText("half of what went wrong");
  form->attachSwitch()->setChecked(false);
  QTest::mouseClick(form->submitButton(), Qt::LeftButton);
  // Page 1 is shown while the report is on its way. It stays there because the queued work is not
  // run until drain() further down.
  const int sending = form->pages()->currentIndex();
  EXPECT_EQ(sending, 1);
  window->showMinimized();

  // The first pass finds the window minimised, the second finds it already open; neither may
  // change what is in it.
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(opener.open(), window);
    settle();
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(window->tabWidget()->currentWidget(), about);
    EXPECT_EQ(provider->keyField()->text(), "typed-not-saved");
    ASSERT_EQ(about->supportSheet(), form.data());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->pages()->currentIndex(), sending);
    EXPECT_EQ(form->descriptionField()->toPlainText(), "half of what went wrong");
  }
  EXPECT_EQ(opener.window(), window);

  // Closed by the user (once the report went), it is gone; the next one starts over.
  drain();
  settle();
  // Taken before the close, so that it turns null when the window is deleted. settle() delivers
  // that deletion.
  QPointer<QWidget> closed = window;
  window->close();
  settle();
  EXPECT_TRUE(closed.isNull());
  // The opener must notice that its window is gone, or the next open() would use a deleted one.
  EXPECT_EQ(opener.window(), nullptr);
  auto* fresh = static_cast<SettingsWindow*>(opener.open());
  EXPECT_EQ(built, 2);
  EXPECT_EQ(fresh->tabWidget()->currentIndex(), 0);
  EXPECT_EQ(static_cast<ProviderTabWidget*>(fresh->tabWidget()->widget(2))->keyField()->text(), "");
}

TEST_F(Widgets, ShowingTheProviderTabLoadsTheKeyStateAndItsModels) {
  ASSERT_TRUE(keychainSave(*keychain, "api-key", "gemini", "k"));
  SettingsTabBuilders providerOnly = {
      {SettingsTabKind::provider, defaultSettingsTabBuilders().at(SettingsTabKind::provider)}};
  SettingsWindow window(SettingsView(appState, nullptr, nullptr, nullptr, nullptr), environment(),
                        providerOnly);
  auto* tab = static_cast<ProviderTabWidget*>(window.tabWidget()->currentWidget());
  // Building the tab starts nothing; the key lookup and the fetch wait until it is shown.
  EXPECT_EQ(network->pendingCount(), 0u);
  window.show();
  EXPECT_EQ(network->pendingCount(), 1u);  // the model list
  EXPECT_TRUE(appState.hasApiKey());
  EXPECT_FALSE(tab->warningSection()->isVisible());
  EXPECT_TRUE(tab->configuredRow()->isVisible());
  EXPECT_EQ(tab->fetchButton()->text(), "Fetching…");
  // The exchange stays queued, so the button is seen in its busy state.
  EXPECT_FALSE(tab->fetchButton()->isEnabled());
}

TEST_F(Widgets, KeyFieldIsMaskedAndReturnDoesNothing) {
  ProviderTabWidget widget(ProviderTab::make(appState, nullptr, environment()));
  widget.show();
  QLineEdit* field = widget.keyField();
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->placeholderText(), "Gemini API Key");
  EXPECT_TRUE(widget.warningSection()->isVisible());
  EXPECT_FALSE(widget.configuredRow()->isVisible());
  EXPECT_FALSE(widget.saveButton()->isEnabled());

  QTest::keyClicks(field, "typed-key");
  EXPECT_EQ(widget.model().apiKey(), "typed-key");
  EXPECT_TRUE(widget.saveButton()->isEnabled());
  // The model has the plain text while the field displays only the mask.
  EXPECT_NE(field->displayText(), "typed-key");
  QTest::keyClick(field, Qt::Key_Return);
  // Return and the keypad's Enter are separate keys in Qt, so both are tried.
  QTest::keyClick(field, Qt::Key_Enter);
  EXPECT_FALSE(widget.model().verifying());
  // No key was stored, so showing the tab queued nothing either, and the single task after the
  // click below must be the check.
  EXPECT_EQ(network->pendingCount(), 0u);

  QTest::mouseClick(widget.saveButton(), Qt::LeftButton);
  EXPECT_EQ(network->pendingCount(), 1u);
  EXPECT_EQ(widget.saveButton()->text(), "Verifying…");
  EXPECT_FALSE(widget.saveButton()->isEnabled());
}

TEST_F(Widgets, OutcomesAreGreenWithTheCheckMarkAndRedOtherwise) {
  ASSERT_TRUE(keychainSave(*keychain, "api-key", "gemini", "k"));
  ProviderTabWidget widget(ProviderTab::make(appState, nullptr, environment()));
  widget.show();
  // Order matters: the exchange fails on the network queue first, and only then is there a result
  // to run on the main queue.
  network->runPending();  // the list: NoNetwork fails it
  main->runPending();
  EXPECT_TRUE(widget.fetchMessageLabel()->isVisible());
  EXPECT_EQ(widget.fetchMessageLabel()->text(), "✗ Failed to fetch models");
  EXPECT_EQ(widget.fetchMessageLabel()->palette().color(QPalette::WindowText), kRed);
  EXPECT_FALSE(widget.verifyMessageLabel()->isVisible());

  QTest::mouseClick(widget.removeButton(), Qt::LeftButton);
  EXPECT_TRUE(widget.warningSection()->isVisible());
  EXPECT_FALSE(widget.fetchButton()->isEnabled());
}

TEST_F(Widgets, PickersAndPromptEditorWriteTheSettings) {
  ProviderTabWidget widget(ProviderTab::make(appState, nullptr, environment()));
  widget.show();
  QComboBox* providers = widget.providerPicker();
  ASSERT_EQ(providers->count(), 6);
  EXPECT_EQ(providers->itemText(3), "智譜 Z.AI");
  providers->setCurrentIndex(2);
  // Sent by hand, as a change of index made in code does not count as the user's choice.
  emit providers->activated(2);
  EXPECT_EQ(defaults->string("provider"), "openai");
  EXPECT_EQ(widget.modelPicker()->currentText(), "gpt-4o-mini");
  EXPECT_EQ(widget.keyField()->placeholderText(), "OpenAI API Key");

  // "&" is the character, not a shortcut marker.
  EXPECT_EQ(widget.saveButton()->text(), "Save && Verify");
  EXPECT_EQ(widget.promptEditor()->toPlainText().toStdString(),
            std::string(widget.model().selectPolishPrompt()));
  // Every edit is stored at once, with no save button in between.
  widget.promptEditor()->setPlainText("只修正錯字");
  EXPECT_EQ(defaults->string("selectPolishPrompt"), "只修正錯字");
  QTest::mouseClick(widget.resetPromptButton(), Qt::LeftButton);
  // The default instructions begin with a numbered point, so three characters are enough to
  // recognise them both in the editor and in the store.
  EXPECT_EQ(widget.promptEditor()->toPlainText().left(3), "1. ");
  EXPECT_EQ(defaults->string("selectPolishPrompt")->substr(0, 3), "1. ");
}

TEST_F(Widgets, EnginePickerOffersTheSystemEnginesGreyedOutWithTheReason) {
  auto env = environment();
  // Takes the Linux speech layer instead of the double's, since the first two engines are to be
  // found unavailable here.
  env.speech = makeLinuxSpeechFramework();
  SettingsWindow window(SettingsView(appState, nullptr, nullptr, nullptr, nullptr), env);
  window.show();
  QComboBox* engines = nullptr;
  for (auto* box : window.tabWidget()->widget(0)->findChildren<QComboBox*>()) {
    if (box->findData(QStringLiteral("SFSpeechRecognizer")) >= 0) engines = box;
  }
  ASSERT_NE(engines, nullptr);
  // Nothing is stored yet, so this is the default engine.
  EXPECT_EQ(engines->currentData().toString(), "Qwen3ASR");
  struct Row {
    QString value, label;
    bool enabled;
  };
  const Row rows[] = {
      {"SpeechTranscriber", "SpeechTranscriber (macOS 26+)", false},
      {"SFSpeechRecognizer", "SFSpeechRecognizer (Legacy)", false},
      {"LocalWhisper", "LocalWhisper (Local Whisper)", true},
      {"Qwen3ASR", "Qwen3-ASR (Local)", true},
      {"FunASR", "Fun-ASR (Local)", true},
  };
  ASSERT_EQ(engines->count(), 5);
  const auto* model = engines->model();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(rows[i].label.toStdString());
    EXPECT_EQ(engines->itemData(i).toString(), rows[i].value);
    EXPECT_EQ(engines->itemText(i), rows[i].label);
    // An entry is greyed out through the item flags of the box's model. The tooltip gives the
    // reason, so it is empty exactly where the entry can be chosen.
    EXPECT_EQ(model->flags(model->index(i, 0)).testFlag(Qt::ItemIsEnabled), rows[i].enabled);
    EXPECT_EQ(engines->itemData(i, Qt::ToolTipRole).toString().isEmpty(), rows[i].enabled);
  }
  // Showing the default must not store it as though the user had picked it.
  EXPECT_FALSE(defaults->string("sttProvider"));
}

// The settings file's disk is full: a change the user makes is not stored, the window says so
// and shows the stored value again, and the menu bar carries the same warning. Once the disk
// has room, the next change is stored and the warning goes.
TEST_F(Widgets, AChangeThatCannotBeSavedIsSaidAndTheStoredValueShown) {
  vq::test::SmallDisk disk(1024 * 1024);
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  auto file = disk / "Vocalquill/settings.json";
  auto env = environment();
  // A real settings file on the small disk. The three values are written while there is still
  // room, and they are what every case must fall back to.
  auto stored = std::make_shared<JsonFileDefaults>(file);
  stored->set("sttProvider", std::string("Qwen3ASR"));
  stored->set("provider", std::string("claude"));
  stored->set("model", std::string("claude-sonnet-4-5"));
  env.defaults = stored;
  SettingsWindow window(SettingsView(appState, nullptr, nullptr, nullptr, nullptr), env,
                        defaultSettingsTabBuilders());
  window.show();
  settle();
  auto enginePicker = [&] {
    for (auto* box : window.tabWidget()->widget(0)->findChildren<QComboBox*>()) {
      if (box->isVisible() && box->findData(QStringLiteral("FunASR")) >= 0) return box;
    }
    // The cast gives both returns the same type, which the lambda needs to deduce its own.
    return static_cast<QComboBox*>(nullptr);
  };
  // The tab widgets have no meta-object of their own: found by their C++ type.
  ProviderTabWidget* provider = dynamic_cast<ProviderTabWidget*>(window.tabWidget()->widget(2));
  for (auto* child : window.tabWidget()->widget(2)->findChildren<QWidget*>()) {
    if (provider == nullptr) provider = dynamic_cast<ProviderTabWidget*>(child);
  }
  ASSERT_NE(provider, nullptr);
  ASSERT_NE(enginePicker(), nullptr);
  // isHidden() asks whether the label itself was hidden, whichever tab or window is on show.
  EXPECT_TRUE(window.saveWarning()->isHidden());

  // Leaves no free byte, so from here on every write of the settings file fails.
  disk.fillLeaving("filler", 0);
  const std::string expected =
      "Could not save settings: No space left on device. The stored value is shown.";
  const struct {
    const char* control;
    std::function<void()> change;
    std::function<QString()> shown;
    QString storedValue;
  } cases[] = {
      {"engine picker",
       [&] {
         auto* box = enginePicker();
         const int index = box->findData(QStringLiteral("FunASR"));
         box->setCurrentIndex(index);
         emit box->activated(index);
       },
       [&] { return enginePicker()->currentData().toString(); }, "Qwen3ASR"},
      {"provider picker",
       [&] {
         provider->providerPicker()->setCurrentIndex(2);
         emit provider->providerPicker()->activated(2);
       },
       [&] { return provider->providerPicker()->currentData().toString(); }, "claude"},
      {"model picker", [&] { emit provider->providerPicker()->activated(2); },
       [&] { return provider->modelPicker()->currentData().toString(); }, "claude-sonnet-4-5"},
      {"prompt editor", [&] { provider->promptEditor()->setPlainText("只修正錯字"); },
       [&] { return provider->promptEditor()->toPlainText().left(3); }, "1. "},
  };
  // The model case goes through the provider picker, because a change of provider brings its own
  // model with it. A refused change must leave claude-sonnet-4-5 in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    // Cleared each time, so every case has to raise the warning itself and cannot pass on the one
    // before.
    appState.setNotification(std::nullopt);
    c.change();
    settle();
    // Read after settling and through a function, since the form may have been rebuilt to show the
    // stored value.
    EXPECT_EQ(c.shown().toStdString(), c.storedValue.toStdString());
    EXPECT_FALSE(window.saveWarning()->isHidden());
    EXPECT_EQ(window.saveWarning()->text().toStdString(), "\u26A0 " + expected);
    EXPECT_EQ(appState.notification(),
              (std::optional<AppNotification>{{expected, NotificationLevel::warning}}));
  }
  // A second reader opens the file afresh, so this is what is on the disk and not what the first
  // one holds in memory. No case may have added or altered an entry.
  EXPECT_EQ(JsonFileDefaults(file).snapshot(), (nlohmann::json{{"sttProvider", "Qwen3ASR"},
                                                               {"provider", "claude"},
                                                               {"model", "claude-sonnet-4-5"}}));

  // Removing the filler gives the space back, and the same edit that failed above now goes
  // through.
  std::filesystem::remove(disk / "filler");
  provider->promptEditor()->setPlainText("只修正錯字");
  settle();
  EXPECT_TRUE(window.saveWarning()->isHidden());
  // The successful save withdraws the warning in both places, the window and the app state.
  EXPECT_EQ(appState.notification(), std::nullopt);
  EXPECT_EQ(JsonFileDefaults(file).string("selectPolishPrompt"), "只修正錯字");
}

/*
 * Exercises the support bundle from its text builders up to the finished zip, with an eye on
 * secrets staying out of it. The first tests call the redaction, readme, system, provider, log and
 * size functions directly and compare their text. The later ones point a Sources value at folders
 * in a private directory, run generate() and read the zip back with libzip. Time comes from the
 * fixed kNow, so the file name, the log window and the crash window do not depend on the day of
 * the run. The temp root is inspected after success and failure, because leftovers there would
 * hold user data.
 */
#include <sys/stat.h>
#include <utime.h>
#include <zip.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Support/bundle_text.hpp"
#include "Vocalquill/Support/support_bundle.hpp"

using namespace vqapp;
using namespace vqapp::SupportBundleService;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// 2026-03-04 05:06:07 UTC.
const Clock::time_point kNow = Clock::from_time_t(1772600767);

// mkdtemp overwrites the six X characters in place, so it needs the writable buffer that
// pattern.data() gives. The returned pointer refers to that same buffer, and the path copies the
// text before pattern goes out of scope. Callers remove the folder themselves.
fs::path makeTemp() {
  std::string pattern = (fs::temp_directory_path() / "vq-bundle-test-XXXXXX").string();
  return fs::path(mkdtemp(pattern.data()));
}

// The stream is a temporary that ends with its statement, so the text is flushed and the file
// closed on return. setModified() depends on that: a later flush would move the time it has set.
// An existing file is truncated, and binary mode keeps the bytes as given.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// utime() works in whole seconds, which is fine enough for the one-second step between the two
// crash reports below. ASSERT_EQ needs a function that returns void, and on failure it leaves just
// this helper while the calling test runs on.
void setModified(const fs::path& file, Clock::time_point time) {
  struct utimbuf times {};
  times.actime = times.modtime = Clock::to_time_t(time);
  ASSERT_EQ(utime(file.c_str(), &times), 0);
}

// Returns the bytes of one entry, or a marker text when the archive does not open or holds no such
// name. A comparison in a test then fails with a readable value.
std::string zipEntry(const fs::path& zipPath, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return "<no zip>";
  std::string out = "<missing>";
  if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
    out.clear();
    char buffer[4096];
    // zip_fread returns 0 at the end and -1 on error. The count is signed so that both end the
    // loop; after an error the part read so far is returned.
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  return out;
}

// Gives a test its own directory tree and a Sources value pointing into it. Under root_ just the
// temp root is created; the support, log and crash paths name places that do not exist yet, so a
// test that writes no files covers the case of missing folders.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = makeTemp();
    sources_.now = kNow;
    sources_.tempRoot = root_ / "tmp";
    fs::create_directories(sources_.tempRoot);
    sources_.app = {"1.2.3", "45"};
    sources_.coreVersion = "0.9.0";
    sources_.system = {"Debian GNU/Linux 12", "x86_64", "en_US", "ACME Box"};
    // A plain text for redaction to look for, unrelated to the home of the user running the tests.
    sources_.homePath = "/home/ada";
    sources_.applicationSupport = root_ / "support";
    sources_.logStore = root_ / "state" / "vocalquill.log";
    sources_.crashReports = root_ / "state" / "crashes";
    sources_.contactEmail = "help@example.com";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Nothing but the zip's private work folder is left in the temp root.
  void expectOnlyWorkFolder(const Bundle& bundle) {
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(sources_.tempRoot)) left.push_back(e.path());
    // Leaves the helper before left[0] is read when the folder is missing.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], bundle.zipPath.parent_path());
    std::vector<std::string> inside;
    for (const auto& e : fs::directory_iterator(left[0])) inside.push_back(e.path().filename());
    EXPECT_EQ(inside, std::vector<std::string>{"Vocalquill-support-20260304-050607.zip"});
    // The mask drops the set-id and sticky bits. The remaining nine bits must equal 0700: full
    // access for the owner and none for group or others.
    EXPECT_EQ(fs::status(left[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  }

  fs::path root_;
  Sources sources_;
};

}  // namespace

// A row passes a setting's name, its value and the home directory to redactSettingValue(). A name
// that looks secret hides the value even if it is a number or an array. Under other names strings
// are judged by their shape, arrays and objects are searched element by element, and numbers and
// booleans pass unchanged.
TEST(Redaction, Table) {
  const std::string home = "/home/ada";
  struct Case {
    std::string key;
    json value;
    json expected;
  };
  // The shape rule starts at 20 characters: abcdefghij0123456789 is hidden, while the next row has
  // 19 and stays. Digits are not required, as the 21 letters under customTerms show. Hyphens may
  // be part of a key, so the UUID is hidden, but a dot or a space breaks the match. In the folder
  // path the home directory becomes a tilde, and the slashes keep the long last part from counting
  // as a key. Binary data is replaced by its size, with the wording changing between 4096 and 4097
  // bytes.
  const std::vector<Case> cases = {
      {"api_key", "x", "[REDACTED]"},
      {"OpenAI-API-Key", 3, "[REDACTED]"},
      {"apikey", json::array({1}), "[REDACTED]"},
      {"accessToken", "short", "[REDACTED]"},
      {"dbPassword", "p", "[REDACTED]"},
      {"clientSecret", "p", "[REDACTED]"},
      {"AuthHeader", "p", "[REDACTED]"},
      {"sessionCookie", "p", "[REDACTED]"},
      {"reportWebhookURL", "https://h/api/webhooks/1/t", "[REDACTED]"},
      {"privateNote", "p", "[REDACTED]"},
      {"BearerValue", "p", "[REDACTED]"},
      {"credentials", "p", "[REDACTED]"},
      {"model", "abcdefghij0123456789", "[REDACTED:possible-key]"},
      {"model", "abcdefghij012345678", "abcdefghij012345678"},
      {"model", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "[REDACTED:possible-key]"},
      {"model", "abcdefghij0123456789.x", "abcdefghij0123456789.x"},
      {"model", "abcdefghij 0123456789", "abcdefghij 0123456789"},
      {"markdownFolderPath", "/home/ada/notes/abcdefghijklmnopqrstuvwxyz",
       "~/notes/abcdefghijklmnopqrstuvwxyz"},
      {"endpoint", "https://h/v1?model=m&key=abc.def&x=1", "https://h/v1?model=m&key=[REDACTED]&x=1"},
      {"endpoint", "https://h/v1?api_key=zz#frag", "https://h/v1?api_key=[REDACTED]#frag"},
      {"sileroThreshold", 0.5, 0.5},
      {"flag", true, true},
      {"customTerms", json::array({"Kubernetes", "abcdefghijklmnopqrstu"}),
       json::array({"Kubernetes", "[REDACTED:possible-key]"})},
      {"DictationOverlayPosition", json{{"x", 1}, {"y", 2}}, json{{"x", 1}, {"y", 2}}},
      {"nested", json{{"inner", json{{"myToken", "t"}, {"list", json::array({json{{"password", 1}}})}}}},
       json{{"inner", json{{"list", json::array({json{{"password", "[REDACTED]"}}})},
                           {"myToken", "[REDACTED]"}}}}},
      {"blob", json::binary(std::vector<std::uint8_t>(4096)), "[data: 4096 bytes]"},
      {"blob", json::binary(std::vector<std::uint8_t>(4097)), "[elided: 4097 bytes]"},
  };
  for (const auto& c : cases) {
    // Several rows share the same key, so the failure text names the value too.
    EXPECT_EQ(redactSettingValue(c.key, c.value, home), c.expected) << c.key << " " << c.value;
  }
}

// A parameter starts after ?, &, # or ; and its value ends at the next &, ;, #, space or tab. A
// question mark does not end it: in ?key=a?token=b&z=1 the hidden value is a?token=b. The name
// needs to contain just a fragment such as key, which is why monkey is hidden as well. Text
// without an equals sign or without a name stays as it is.
TEST(Redaction, UrlParametersAndKeyNamesTable) {
  const struct {
    std::string text;
    std::string expected;
  } urls[] = {
      {"https://h?a&key=1", "https://h?a&key=[REDACTED]"},
      {"?key=a?token=b&z=1", "?key=[REDACTED]&z=1"},
      {"x#sig=abc;y=2", "x#sig=[REDACTED];y=2"},
      {"?KEY=Secret", "?KEY=[REDACTED]"},
      {"?apikey=&b=1", "?apikey=[REDACTED]&b=1"},
      {"see ?my.key.id=1 rest", "see ?my.key.id=[REDACTED] rest"},
      {"?monkey=banana", "?monkey=[REDACTED]"},
      {"&&token=t", "&&token=[REDACTED]"},
      {"a;auth=x\ty", "a;auth=[REDACTED]\ty"},
      {"?key==x", "?key=[REDACTED]"},
      {"?x=1&key", "?x=1&key"},
      {"?=1", "?=1"},
      {"?to-ken=1", "?to-ken=1"},
      {"?ke y=1", "?ke y=1"},
  };
  for (const auto& c : urls) EXPECT_EQ(redactUrlKeyParameters(c.text), c.expected) << c.text;
  // Case is ignored, and the secret word may stand in the middle of a longer name.
  for (const char* name :
       {"X-Api-Key", "APIKEY", "apiKeyless", "my_session", "OAuthClient", "cookieJar"}) {
    EXPECT_TRUE(isSecretKeyName(name)) << name;
  }
  // A hyphen between api and key is accepted above, but a space is not, and a hyphen inside token
  // breaks the word. The last name has an accented letter where key has its e.
  for (const char* name : {"api key", "provider", "tok-en", "k\xC3\xA9y"}) {
    EXPECT_FALSE(isSecretKeyName(name)) << name;
  }
}

// The empty object is compared after parsing, which leaves its whitespace open. The second check
// fixes the exact bytes: two spaces of indent, no newline at the end and keys in byte order, so
// Alpha with its capital comes before gemini_api_key.
TEST(Redaction, SettingsFileIsSortedPrettyJson) {
  EXPECT_EQ(json::parse(redactedSettingsJSON(json::object(), "/h")), json::object());
  std::string text = redactedSettingsJSON(json{{"zeta", 1}, {"Alpha", "x"}, {"gemini_api_key", "k"}}, "/h");
  EXPECT_EQ(text, "{\n  \"Alpha\": \"x\",\n  \"gemini_api_key\": \"[REDACTED]\",\n  \"zeta\": 1\n}");
}

// Compares the whole readme byte for byte, including its line breaks and the lack of a newline at
// the end; the three escaped bytes are a long dash in UTF-8. Time and contact address are the two
// inputs, so a change to the wording in readmeText() has to be repeated here.
TEST(ReadmeText, Bytes) {
  const std::string expected =
      "# Vocalquill Support Bundle\n\nGenerated 2026-03-04T05:06:07Z for issue\n"
      "triage. Please attach this zip to a support email.\n\n## What's inside\n\n"
      "- `system.txt`         \xE2\x80\x94 app, core and OS versions plus the locale and the machine\n"
      "- `settings.json`      \xE2\x80\x94 your settings, with API keys and tokens redacted\n"
      "- `providers.txt`      \xE2\x80\x94 which LLM providers are configured (names only)\n"
      "- `models.txt`         \xE2\x80\x94 LocalWhisper model files + sizes\n"
      "- `recent.log`         \xE2\x80\x94 last 24 hours of app diagnostic log lines\n"
      "- `crashes/` (if any)  \xE2\x80\x94 crash reports from the last 7 days\n\n"
      "## Privacy\n\n"
      "- **API keys and auth tokens are NEVER included**. They live in the\n"
      "  desktop's secret store and are not read by this exporter.\n"
      "- Recognized dictation text is redacted in logs: it is written as\n"
      "  `<private>`, in the app's own log too.\n"
      "- Absolute paths containing your home directory are replaced with\n"
      "  `~`.\n"
      "- Audio recordings are **not** captured (Vocalquill holds audio\n"
      "  only in RAM during recognition; nothing is written to disk).\n\n"
      "Before sending, you are welcome to open this zip and inspect every\n"
      "file. If anything looks wrong, drop the bundle and mail the\n"
      "developer directly.\n\nContact: help@example.com";
  EXPECT_EQ(readmeText(kNow, "help@example.com"), expected);
}

// SystemInfo::read() takes a folder to use in place of the root directory, which lets the test
// supply its own etc and sys trees. In an empty folder the machine model has no source, while the
// architecture comes from the running kernel and is known regardless.
TEST(SystemInfoText, MissingValuesAreQuestionMarks) {
  fs::path empty = makeTemp();
  SystemInfo info = SystemInfo::read(empty);
  EXPECT_EQ(info.machineModel, "?");
  EXPECT_NE(info.architecture, "?");  // uname always answers
  fs::remove_all(empty);
  EXPECT_EQ(systemInfoText({}, "0.9.0", SystemInfo{}),
            "App:      ? (build ?)\nCore:     0.9.0\nOS:       ?\nArch:     ?\nLocale:   ?\nModel:    ?");

  fs::path root = makeTemp();
  // The value of PRETTY_NAME is used without its quotes, and the NAME line before it is passed
  // over.
  writeFile(root / "etc/os-release", "NAME=X\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  writeFile(root / "sys/class/dmi/id/product_name", "ThinkPad X1\n");
  writeFile(root / "sys/class/dmi/id/sys_vendor", "LENOVO\n");
  info = SystemInfo::read(root);
  // Both files end in a newline, which has to go before vendor and product are joined with a
  // space.
  EXPECT_EQ(info.machineModel, "LENOVO ThinkPad X1");
  // rfind with position 0 can match at the start alone, so it serves as a prefix test. The text
  // after the prefix is left open because it depends on the machine running the test.
  EXPECT_EQ(info.osVersion.rfind("Debian GNU/Linux 12 (bookworm) (Linux ", 0), 0u) << info.osVersion;
  fs::remove_all(root);
}

// The set of providers and their order are fixed, and one without an entry in the settings still
// gets its line. A stored key decides between the two wordings and does not appear itself.
TEST(ProviderStatus, SixLinesInOrder) {
  EXPECT_EQ(providerStatusText(json{{"claude_api_key", "x"}, {"qwen_api_key", ""}}),
            "gemini: not configured\nclaude: configured\nopenai: not configured\n"
            "zhipu: not configured\nqwen: not configured\nminimax: not configured");
}

// The file with the suffix .1 holds the older lines and comes before the store in the output,
// which keeps it in time order. The window is 24 hours and includes its edge: with kNow at
// 05:06:07, the line at 05:06:06.999 the day before is dropped and the one at 05:06:07.000 is
// kept.
TEST(RecentLog, FormatWindowLettersAndContinuations) {
  fs::path dir = makeTemp();
  const fs::path store = dir / "vocalquill.log";
  writeFile(fs::path(store.string() + ".1"),
            "2026-03-03T05:06:06.999Z tessparin.Vocalquill-Linux [app] info: too old\n"
            "2026-03-03T05:06:07.000Z tessparin.Vocalquill-Linux [app] info: oldest kept\n");
  // The text "lines" has no header of its own, so it belongs to the debug entry above it and is
  // not counted: the result has 4 entries on 5 lines. A line from another subsystem is dropped. An
  // unknown level does not cost the entry, it just gets a question mark as its letter.
  writeFile(store,
            "2026-03-04T01:00:00.250Z tessparin.Vocalquill-Linux [session] debug: two\nlines\n"
            "2026-03-04T01:00:01.000Z other.subsystem [x] info: not ours\n"
            "2026-03-04T01:00:02.000Z tessparin.Vocalquill-Linux [ui] error: text=<private>\n"
            "2026-03-04T01:00:03.000Z tessparin.Vocalquill-Linux [ui] weird: odd level\n");
  EXPECT_EQ(recentLogText(store, kNow),
            "# 4 entries, last 24h, subsystem tessparin.Vocalquill-Linux\n"
            "2026-03-03T05:06:07.000Z I [app] oldest kept\n"
            "2026-03-04T01:00:00.250Z D [session] two\nlines\n"
            "2026-03-04T01:00:02.000Z E [ui] text=<private>\n"
            "2026-03-04T01:00:03.000Z ? [ui] odd level\n");
  EXPECT_EQ(recentLogText(dir / "absent.log", kNow), "Log store unavailable on this system.\n");
  fs::remove_all(dir);
}

// Sets out the grammar of one log line. The fraction may be absent, but after its dot it needs at
// least one digit and takes at most nine. One space after the level's colon is swallowed and a
// second one belongs to the message. The grammar also decides where entries begin, since
// recentLogText() joins a line without a header to the entry before it.
TEST(RecentLog, LineShapes) {
  const struct {
    std::string line;
    bool entry;
    std::string message;
  } cases[] = {
      {"2026-03-04T01:00:00Z s [c] info:msg", true, "msg"},
      {"2026-03-04T01:00:00.123456789Z s [a b] info:  two spaces", true, " two spaces"},
      {"2026-03-04T01:00:00.1234567891Z s [c] info: ten digits", false, ""},
      {"2026-03-04T01:00:00.Z s [c] info: no digits", false, ""},
      {"2026-03-04T01:00:00Z s [c] info: carriage\rreturn", false, ""},
      {"2026-03-04T01:00:00Z s\t[c] info: tab", false, ""},
      {"2026-03-04T01:00:00Z  [c] info: no subsystem", false, ""},
      {"2026-03-04T01:00:00Z s [c]] info: bracket", false, ""},
      {"2026-03-04T01:00:00Z s [c] in fo: space in level", false, ""},
      {"2026-03-04T01:00:00Z s [c] : no level", false, ""},
      {"2026-3-04T01:00:00Z s [c] info: short month", false, ""},
      {"2026-03-04T01:00:00Z s [] notice: empty category", true, "empty category"},
  };
  for (const auto& c : cases) {
    auto parsed = parseLogLine(c.line);
    EXPECT_EQ(parsed.has_value(), c.entry) << c.line;
    // Compares the message when an entry was both expected and found; a mismatch between the two
    // has been reported already.
    if (parsed && c.entry) {
      EXPECT_EQ(parsed->message, c.message) << c.line;
    }
  }
}

// Uses the real sink as the writer, so the line format of StandardLogSink and the parser behind
// recentLogText() are checked against each other.
TEST(RecentLog, WrittenByTheStoreSinkAndCappedAtTheOldest) {
  fs::path dir = makeTemp();
  const fs::path store = dir / "vocalquill.log";
  {
    // The enclosing block ends the sink's life before the store is read.
    StandardLogSink sink(store, 64 * 1024 * 1024);
    // Writes five entries more than the cap of 10000. The oldest are kept, so n=0 to n=9999 appear
    // and n=10000 to n=10004 are cut.
    for (int i = 0; i < 10005; ++i) {
      sink.write({kNow - std::chrono::hours(1), "general", LogLevel::info, "n=" + std::to_string(i)});
    }
  }
  std::string text = recentLogText(store, kNow);
  EXPECT_EQ(text.rfind("# 10000 entries,", 0), 0u);
  EXPECT_NE(text.find(" I [general] n=9999\n"), std::string::npos);
  EXPECT_EQ(text.find("n=10000"), std::string::npos);
  fs::remove_all(dir);
}

// Units are decimal, so 12000 bytes are 12 KB. Megabytes show one decimal here and gigabytes two,
// small sizes are written out in bytes, and zero has a wording of its own.
TEST(ByteCount, FileStyle) {
  EXPECT_EQ(byteCountText(0), "Zero KB");
  EXPECT_EQ(byteCountText(512), "512 bytes");
  EXPECT_EQ(byteCountText(12'000), "12 KB");
  EXPECT_EQ(byteCountText(1'500'000), "1.5 MB");
  EXPECT_EQ(byteCountText(1'540'000'000), "1.54 GB");
}

TEST_F(BundleTest, ContentsOrderCrashWindowAndZip) {
  sources_.settings = json{{"provider", "claude"}, {"gemini_api_key", "AIzaCanaryKey0123456789"}};
  writeFile(*sources_.applicationSupport / "LocalWhisper" / "models" / "a.bin", std::string(5000, 'x'));
  writeFile(sources_.logStore,
            "2026-03-04T01:00:00.000Z tessparin.Vocalquill-Linux [app] info: hello\n");
  // 604800 seconds are 7 days. The edge belongs to the window, so the first report is packed and
  // the one a second older is not. Other-app.ips lacks the Vocalquill name, and Vocalquill.core is
  // left out although it has it.
  const auto exactly7 = kNow - std::chrono::seconds(604800);
  writeFile(sources_.crashReports / "Vocalquill-exact.ips", "crash A");
  setModified(sources_.crashReports / "Vocalquill-exact.ips", exactly7);
  writeFile(sources_.crashReports / "Vocalquill-older.ips", "crash B");
  setModified(sources_.crashReports / "Vocalquill-older.ips", exactly7 - std::chrono::seconds(1));
  writeFile(sources_.crashReports / "Other-app.ips", "crash C");
  // The literal is split because a hex escape takes in the hex digits that follow, and E is one.
  // The length of 9 is the escaped byte plus 8 characters.
  writeFile(sources_.crashReports / "Vocalquill.core", std::string("\x7f" "ELF core", 9));

  auto result = generate(sources_);
  // The streamed part is evaluated just when the assertion fails. After a success std::get would
  // throw there, because the result holds a Bundle.
  ASSERT_TRUE(std::holds_alternative<Bundle>(result)) << std::get<SupportBundleError>(result).message;
  const Bundle& bundle = std::get<Bundle>(result);
  EXPECT_EQ(bundle.zipPath.filename(), "Vocalquill-support-20260304-050607.zip");
  std::vector<std::string> names;
  for (const auto& e : bundle.contents) names.push_back(e.name);
  // The names are in byte order, which puts the capital R of README.md before the lower-case
  // names. Index 1 is therefore the crash report, and its text "crash A" has 7 bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"README.md", "crashes/Vocalquill-exact.ips", "models.txt",
                                             "providers.txt", "recent.log", "settings.json",
                                             "system.txt"}));
  EXPECT_EQ(bundle.contents[1].size, 7);
  expectOnlyWorkFolder(bundle);

  // Inside the zip the entries sit in a folder named like the zip without its extension, while
  // bundle.contents lists them without that folder.
  const std::string top = "Vocalquill-support-20260304-050607/";
  EXPECT_EQ(zipEntry(bundle.zipPath, top + "README.md"), readmeText(kNow, "help@example.com"));
  EXPECT_EQ(zipEntry(bundle.zipPath, top + "models.txt").rfind("models  ", 0), 0u);
  EXPECT_EQ(zipEntry(bundle.zipPath, top + "crashes/Vocalquill-exact.ips"), "crash A");
  const std::string settings = zipEntry(bundle.zipPath, top + "settings.json");
  // Looks for the start of the key, so a value masked just at its end would fail too.
  EXPECT_EQ(settings.find("AIzaCanaryKey"), std::string::npos);
  EXPECT_NE(settings.find("\"provider\": \"claude\""), std::string::npos);
  // The work folder stays until the caller gives the bundle up; this call removes it together with
  // the zip.
  discardBundle(bundle);
  EXPECT_TRUE(fs::is_empty(sources_.tempRoot));
}

// SetUp() creates neither the support folder nor the log store. The bundle is still built, and the
// two affected files hold a sentence in place of data.
TEST_F(BundleTest, MissingModelFolderIsNoError) {
  auto result = generate(sources_);
  ASSERT_TRUE(std::holds_alternative<Bundle>(result));
  const auto& bundle = std::get<Bundle>(result);
  EXPECT_EQ(zipEntry(bundle.zipPath, "Vocalquill-support-20260304-050607/models.txt"),
            "(no LocalWhisper models directory)");
  EXPECT_EQ(zipEntry(bundle.zipPath, "Vocalquill-support-20260304-050607/recent.log"),
            "Log store unavailable on this system.\n");
  expectOnlyWorkFolder(bundle);
}

TEST_F(BundleTest, EveryFailureLeavesNothingBehind) {
  // No application folder.
  sources_.applicationSupport.reset();
  auto result = generate(sources_);
  ASSERT_TRUE(std::holds_alternative<SupportBundleError>(result));
  EXPECT_TRUE(fs::is_empty(sources_.tempRoot));

  sources_.applicationSupport = root_ / "support";
  // The hook is asked before a numbered step, and a text it returns stops the run and becomes the
  // error message. The steps 1 to 8 must all be reached: for a number that is not, generate()
  // would succeed and the assertion would fail. A ninth step would need a higher bound here.
  for (int failing = 1; failing <= 8; ++failing) {
    Sources faulty = sources_;
    faulty.faultBeforeStep = [failing](int step) -> std::optional<std::string> {
      if (step == failing) return "step failed";
      return std::nullopt;
    };
    result = generate(faulty);
    ASSERT_TRUE(std::holds_alternative<SupportBundleError>(result)) << failing;
    EXPECT_EQ(std::get<SupportBundleError>(result).message, "step failed");
    EXPECT_TRUE(fs::is_empty(sources_.tempRoot)) << failing;
  }

  // A step stopped by any other exception ends the same way.
  Sources throwing = sources_;
  // The exception does not leave generate(). Its what() text becomes the message, and what the
  // earlier steps created is removed.
  throwing.faultBeforeStep = [](int step) -> std::optional<std::string> {
    if (step == 3) throw std::runtime_error("out of everything");
    return std::nullopt;
  };
  result = generate(throwing);
  ASSERT_TRUE(std::holds_alternative<SupportBundleError>(result));
  EXPECT_EQ(std::get<SupportBundleError>(result).message, "out of everything");
  EXPECT_TRUE(fs::is_empty(sources_.tempRoot));

  Sources missingRoot = sources_;
  // A temp root that does not exist is reported as an error and not created on the way.
  missingRoot.tempRoot = root_ / "no-such-folder";
  result = generate(missingRoot);
  ASSERT_TRUE(std::holds_alternative<SupportBundleError>(result));
  EXPECT_FALSE(fs::exists(missingRoot.tempRoot));
}

// Settings values and log lines of a megabyte and more, as a settings file or a logged answer of a
// server can hold them: the bundle is built, redacted as usual.
TEST_F(BundleTest, MegabyteValuesAndLogLinesAreRedactedAndExported) {
  const std::size_t mb = 1 << 20;
  // One copy has 8 bytes, so mb / 8 = 131072 copies make exactly 1 MiB, and the value in each of
  // them has to be replaced.
  std::string manyParameters;
  for (std::size_t i = 0; i < mb / 8; ++i) manyParameters += "&k.key=v";
  std::string manyParametersRedacted;
  for (std::size_t i = 0; i < mb / 8; ++i) manyParametersRedacted += "&k.key=[REDACTED]";
  std::string homes;
  std::string tildes;
  // One copy has 10 bytes and shrinks to 2. The division rounds down to 104857 copies, a little
  // under a megabyte.
  for (std::size_t i = 0; i < mb / 10; ++i) {
    homes += "/home/ada/";
    tildes += "~/";
  }
  const std::string longUrl =
      "https://h/v1?x=" + std::string(mb, 'b') + "&token=" + std::string(mb, 'c');
  const std::string spaced = std::string(mb, ' ') + "x";
  const std::string brackets(mb, '[');
  // keyLike is one unbroken run of letters and falls under the shape rule, accessToken falls under
  // the name rule, and the two leave different markers. The url keeps its long x value and loses
  // the token. The values spaced and brackets do not have the shape of a key and come back
  // unchanged.
  sources_.settings = json{{"keyLike", std::string(mb, 'a')},
                           {"url", longUrl},
                           {"parameters", manyParameters},
                           {"paths", homes},
                           {"spaced", spaced},
                           {"brackets", brackets},
                           {"accessToken", std::string(mb, 'z')}};

  const std::string bigMessage(mb, 'm');
  const std::string entry = "2026-03-04T01:00:00.000Z tessparin.Vocalquill-Linux [app] info: ";
  // The line of twos has no timestamp and so continues the first entry. In the last entry the
  // category ends at the first closing bracket, which leaves the megabyte of brackets after it as
  // message text.
  writeFile(sources_.logStore, entry + bigMessage + "\n" + std::string(mb, '2') + "\n" +
                                   "2026-03-04T01:00:01.000Z " + std::string(mb, 's') +
                                   " [x] info: other subsystem\n" + entry + "[" +
                                   std::string(mb, ']') + "\n");

  auto result = generate(sources_);
  ASSERT_TRUE(std::holds_alternative<Bundle>(result))
      << std::get<SupportBundleError>(result).message;
  const auto& bundle = std::get<Bundle>(result);
  const std::string top = "Vocalquill-support-20260304-050607/";
  const json settings = json::parse(zipEntry(bundle.zipPath, top + "settings.json"));
  EXPECT_EQ(settings["keyLike"], "[REDACTED:possible-key]");
  EXPECT_EQ(settings["url"], "https://h/v1?x=" + std::string(mb, 'b') + "&token=[REDACTED]");
  EXPECT_EQ(settings["parameters"], manyParametersRedacted);
  EXPECT_EQ(settings["paths"], tildes);
  EXPECT_EQ(settings["spaced"], spaced);
  EXPECT_EQ(settings["brackets"], brackets);
  EXPECT_EQ(settings["accessToken"], "[REDACTED]");

  // The long message with the line that continues it; the foreign subsystem's line continues
  // nothing of ours and is left out.
  EXPECT_EQ(zipEntry(bundle.zipPath, top + "recent.log"),
            "# 2 entries, last 24h, subsystem tessparin.Vocalquill-Linux\n"
            "2026-03-04T01:00:00.000Z I [app] " +
                bigMessage + "\n" + std::string(mb, '2') + "\n" +
                "2026-03-04T01:00:00.000Z I [app] [" + std::string(mb, ']') + "\n");
  discardBundle(bundle);
}

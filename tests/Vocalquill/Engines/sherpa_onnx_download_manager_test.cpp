/*
 * Takes model downloads from request to installed folder: tar builds the archives, a test server
 * hands them out over HTTP, and the manager under test fetches, verifies and unpacks them into a
 * scratch data folder. The fixture starts from a good archive with a matching digest; a test then
 * changes the environment, the served bytes or the disk before calling runDownload. That helper
 * creates the manager, so later changes to the environment would miss it. It runs the main queue
 * on the test's own thread until the completion arrives, while published states collect in one
 * list. Checks then compare that list, the failure text, the log and what is left on disk.
 */
#include "Vocalquill/Engines/sherpa_onnx_download_manager.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Platform/Common/crypto.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/small_disk.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;
using testing::FileServer;
using testing::ManualQueue;
using testing::ScopedAppFolder;
using S = ModelDownloadState;

constexpr auto kQwen = SherpaONNXModel::qwen3ASR_0_6B;

// The members are public because the arrange functions of the failure cases are plain lambdas
// outside the class and have to reach them through a reference. The constructor leaves a state in
// which a download succeeds, so a test changes only what it is about.
class SherpaDownload : public ::testing::Test {
 public:
  SherpaDownload() {
    // All members sit under one top folder, which the installer must strip. The subfolder and the
    // name with spaces are there to catch a path that is flattened or split on the way.
    archive = testing::makeTarBz2(
        app.temp(), "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25",
        {{"tokens.txt", "a 1\nb 2\n"}, {"sub/encoder.onnx", "enc"}, {"test wavs/0 1.wav", "w"}});
    server.serve("/models/" + std::string(archiveFileName(kQwen)), archive);
    // Work posted to this queue runs only when a test pumps it, so callbacks arrive on the test's
    // thread and need no locking around the fixture's fields.
    env.main = main;
    env.http = std::make_shared<CurlHttp>();
    env.sources.modelReleaseLocation = server.origin() + "/models";
    // The digest belongs to exactly these bytes. A test that serves another archive has to replace
    // the entry too, or the run ends at verification and never reaches unpacking.
    env.sources.archiveSha256[std::string(rawValue(kQwen))] = Crypto::sha256HexOfBytes(archive);
    // Captures the fixture rather than a number, so a value put into freeMB after construction
    // still counts at the time of the check.
    env.availableDiskSpaceMB = [this](const fs::path&) { return freeMB; };
  }

  // Runs one download to its end; records every state the manager publishes meanwhile.
  std::optional<ModelInstallFailure> runDownload(SherpaONNXModel model = kQwen) {
    // A new manager for each run picks up the environment as the test has arranged it and carries
    // no state over from an earlier run in the same test.
    manager = SherpaONNXDownloadManager::create(env);
    // Observing begins before the download is requested, otherwise the first published state would
    // be lost. The observer takes no value with the notification; it reads the state back from the
    // manager at that moment.
    auto sub = manager->observe([this, model] { seen.push_back(manager->state(model)); });
    bool finished = false;
    std::optional<ModelInstallFailure> result;
    // The completion hands over an empty optional on success, so a separate flag is needed to tell
    // "succeeded" from "not finished yet".
    manager->download(model, [&](std::optional<ModelInstallFailure> failure) {
      finished = true;
      result = std::move(failure);
    });
    // EXPECT is used because an ASSERT macro returns without a value and would not compile in a
    // function that returns one.
    EXPECT_TRUE(testing::pumpUntil(*main, [&] { return finished; }));
    return result;
  }

  // The states with consecutive repeats of one case folded (progress values vary by run).
  std::vector<std::size_t> caseSequence() const {
    // Works on the variant's index, not its payload. For example downloading 0, downloading 0.4,
    // downloading 1, verifying gives two entries.
    std::vector<std::size_t> out;
    for (const auto& s : seen) {
      // Compares with the last entry only, so a case that came back later, such as downloading
      // after verifying, would show up a second time instead of being hidden.
      if (out.empty() || out.back() != s.value.index()) out.push_back(s.value.index());
    }
    return out;
  }

  // Lists the entries of the models folder, hidden ones included, since directory iteration skips
  // only the dot and dot-dot entries. The order is unspecified, so callers compare with at most
  // one name.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // A run refused early may never create the folder, and iterating over a missing one would
    // throw. No folder counts as nothing left.
    if (!fs::exists(sherpaModelsFolder())) return names;
    for (const auto& e : fs::directory_iterator(sherpaModelsFolder())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Serves, as the model's archive, a .tar.bz2 that the real tar makes in a scratch folder
  // ("src") prepared by `prepare`, from the members `tarArguments` name; the digest matches.
  void serveHostile(const std::function<void(const fs::path&)>& prepare,
                    const std::vector<std::string>& tarArguments) {
    auto src = app.temp().path() / "src";
    fs::create_directories(src);
    prepare(src);
    auto out = app.temp().path() / "hostile.tar.bz2";
    // The first -C makes the member names relative to the scratch folder. The caller's arguments
    // come after it and may hold further options, including another -C that moves tar elsewhere.
    std::vector<std::string> arguments = {"-cjf", out.string(), "-C", src.string()};
    arguments.insert(arguments.end(), tarArguments.begin(), tarArguments.end());
    auto made = Process::run("/usr/bin/tar", arguments);
    // A failing ASSERT returns from this helper only; the test that called it carries on, with the
    // failure already recorded.
    ASSERT_FALSE(made.launchError);
    ASSERT_EQ(made.status, 0);
    archive = vq::test::read_file(out);
    server.serve("/models/" + std::string(archiveFileName(kQwen)), archive);
    // With a matching digest the archive passes verification, so a refusal can only come from the
    // checks made while unpacking.
    env.sources.archiveSha256[std::string(rawValue(kQwen))] = Crypto::sha256HexOfBytes(archive);
  }

  ScopedAppFolder app;
  FileServer server;
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  SherpaONNXDownloadManager::Environment env;
  std::shared_ptr<SherpaONNXDownloadManager> manager;
  // Grows over all runs within one test. Tests that run several downloads and look at this list
  // clear it before each one.
  std::vector<S> seen;
  std::string archive;
  // Far above the 2430 MB that the install asks for, so the space check passes unless a test
  // lowers the value.
  std::int64_t freeMB = 100000;
  testing::ScopedMemoryLog log;
};

TEST_F(SherpaDownload, InstallsVerifiedArchiveWithTopFolderStrippedAndArchiveRemoved) {
  auto failure = runDownload();
  ASSERT_FALSE(failure) << failure->description();

  // Only the case indexes matter here, so the default payloads of these temporary states play no
  // part in the comparison.
  std::vector<std::size_t> expected = {
      S{S::downloading{}}.value.index(), S{S::verifying{}}.value.index(),
      S{S::extracting{}}.value.index(), S{S::ready{}}.value.index()};
  EXPECT_EQ(caseSequence(), expected);
  // Progress 0 has to be published before any data arrives, so an observer sees the download begin
  // even when the server is slow.
  EXPECT_EQ(seen.front(), S{S::downloading{0}});
  for (const auto& s : seen) {
    if (auto* d = std::get_if<S::downloading>(&s.value)) {
      EXPECT_GE(d->progress, 0.0);
      EXPECT_LE(d->progress, 1.0);
    }
  }
  EXPECT_EQ(manager->state(kQwen), S{S::ready{}});

  auto dir = installDirectory(kQwen);
  EXPECT_EQ(vq::test::read_file(dir / "tokens.txt"), "a 1\nb 2\n");
  EXPECT_EQ(vq::test::read_file(dir / "sub" / "encoder.onnx"), "enc");
  EXPECT_EQ(vq::test::read_file(dir / "test wavs" / "0 1.wav"), "w");
  // Only the model folder is left: no archive, no extraction folder.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"qwen3-asr-0.6b"});
  // Each step of the way is in the log, in order.
  std::size_t at = 0;
  // The texts are searched as parts of log lines and in this order. The byte count is that of the
  // archive as served, which shows that the transfer was complete.
  for (const std::string& line :
       std::vector<std::string>{"sherpa download start model=qwen3-asr-0.6b",
                                "sherpa download transfer done model=qwen3-asr-0.6b bytes=" +
                                    std::to_string(archive.size()),
                                "sherpa download digest ok model=qwen3-asr-0.6b",
                                "sherpa unpacking started model=qwen3-asr-0.6b",
                                "sherpa unpacking done model=qwen3-asr-0.6b",
                                "sherpa download complete model=qwen3-asr-0.6b"}) {
    const auto lines = log->lines();
    // The search begins at the line matched last, so a step that was logged before its predecessor
    // is not found and the assertion below names it. The position is kept as an index because the
    // lines are fetched anew for each step.
    const auto found = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(),
                                    [&](const std::string& l) { return l.find(line) != l.npos; });
    ASSERT_NE(found, lines.end()) << "not logged after the steps before it: " << line;
    at = static_cast<std::size_t>(found - lines.begin());
  }

  // A new manager finds the model installed.
  EXPECT_EQ(SherpaONNXDownloadManager::create(env)->state(kQwen), S{S::ready{}});
}

TEST_F(SherpaDownload, FollowsRedirectOfTheReleaseLocation) {
  // The archive itself is still served only under the old path. Success therefore proves that the
  // redirect was followed, and the digest is checked against the bytes of the final answer.
  server.redirect("/moved/" + std::string(archiveFileName(kQwen)),
                  "/models/" + std::string(archiveFileName(kQwen)));
  env.sources.modelReleaseLocation = server.origin() + "/moved";
  auto failure = runDownload();
  ASSERT_FALSE(failure) << failure->description();
  EXPECT_TRUE(isInstalled(kQwen));
}

TEST_F(SherpaDownload, UpperCaseExpectedDigestStillMatches) {
  std::string upper = Crypto::sha256HexOfBytes(archive);
  // The cast to unsigned char keeps the argument in the range for which toupper is defined; a
  // negative char would be undefined behaviour.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  env.sources.archiveSha256[std::string(rawValue(kQwen))] = upper;
  EXPECT_FALSE(runDownload());
  EXPECT_TRUE(isInstalled(kQwen));
}

TEST_F(SherpaDownload, ProgressFollowsTheArchiveBehindARedirectThatCarriesABody) {
  // Random bytes do not compress: the archive comes in many pieces, each a progress step.
  std::mt19937 random(7);
  // Half a mebibyte, filled from a generator with a fixed seed, so the content is the same in
  // every run. Each 32-bit number is cut down to one byte.
  std::string noise(512 * 1024, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  archive = testing::makeTarBz2(app.temp(), "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25",
                                {{"tokens.txt", "a 1\n"}, {"model.int8.onnx", noise}});
  const std::string file = std::string(archiveFileName(kQwen));
  server.serve("/objects/" + file, archive);
  // The redirect's own body is more than 8 KiB. Were those bytes counted as archive data, or their
  // length taken as the total, the fractions checked below would jump ahead or fall back.
  server.redirect(
      "/releases/" + file, "/objects/" + file,
      "<html><body>You are being redirected." + std::string(8192, ' ') + "</body></html>");
  // The location and the digest as a user would configure them.
  testing::MemoryDefaults settings;
  settings.set("modelReleaseLocation", server.origin() + "/releases");
  settings.set("sherpaArchiveSha256", {{"qwen3-asr-0.6b", Crypto::sha256HexOfBytes(archive)}});
  // Replaces the sources set by the constructor as a whole, which also covers how the settings are
  // read.
  env.sources = ModelSources::from(settings);

  auto failure = runDownload();
  ASSERT_FALSE(failure) << failure->description();
  EXPECT_EQ(vq::test::read_file(installDirectory(kQwen) / "model.int8.onnx"), noise);

  std::vector<double> fractions;
  std::size_t at = 0;
  // Takes the leading run of downloading states and stops at the first other one. The index stays
  // there, so that the rest can be compared as one exact list.
  for (; at < seen.size(); ++at) {
    const auto* d = std::get_if<S::downloading>(&seen[at].value);
    if (d == nullptr) break;
    fractions.push_back(d->progress);
  }
  ASSERT_GE(fractions.size(), 4u);
  EXPECT_EQ(fractions.front(), 0.0);
  // Looks for a neighbouring pair in which the first value is greater than or equal to the second.
  // Finding none means strictly rising: 0, 0.3, 0.3, 1 would fail on the repeated 0.3.
  EXPECT_TRUE(std::adjacent_find(fractions.begin(), fractions.end(), std::greater_equal<>()) ==
              fractions.end())
      << "progress must rise at every step";
  // The first real step must still be small. A fraction worked out from the short redirect body
  // would be close to 1 right away.
  EXPECT_LT(fractions[1], 0.5);
  EXPECT_EQ(fractions.back(), 1.0);
  std::vector<S> rest(seen.begin() + static_cast<std::ptrdiff_t>(at), seen.end());
  // Compared with payloads and as a whole, so a downloading state after verification or an
  // additional extracting step would fail the test.
  EXPECT_EQ(rest, (std::vector<S>{S{S::verifying{}}, S{S::extracting{0}}, S{S::ready{}}}));
}

TEST_F(SherpaDownload, WithoutAWellFormedDigestNothingIsRequested) {
  const std::string path = "/models/" + std::string(archiveFileName(kQwen));
  // The malformed values include one of three characters, one of the right length without a single
  // hexadecimal digit, and one whose first 64 characters are the correct digest but which has a
  // 65th.
  for (const nlohmann::json& digest :
       {nlohmann::json(""), nlohmann::json("abc"), nlohmann::json(std::string(64, 'g')),
        nlohmann::json(Crypto::sha256HexOfBytes(archive) + "0")}) {
    testing::MemoryDefaults settings;
    settings.set("modelReleaseLocation", server.origin() + "/models");
    settings.set("sherpaArchiveSha256", {{"qwen3-asr-0.6b", digest}});
    env.sources = ModelSources::from(settings);
    // The rounds share one fixture, and the check below expects exactly one state for this round.
    seen.clear();
    auto failure = runDownload();
    ASSERT_TRUE(failure) << digest;
    EXPECT_EQ(failure->description(),
              "No valid SHA-256 digest is configured for Qwen3-ASR 0.6B (int8), so its archive "
              "cannot be verified; nothing was downloaded.");
    // The failure is the only state published. A downloading state first would tell the user that
    // a transfer had begun.
    EXPECT_EQ(seen, std::vector<S>{S{S::failed{failure->description()}}}) << digest;
    // The archive is available at this path, so zero hits shows that the refusal comes before the
    // request and not from its answer.
    EXPECT_EQ(server.hits(path), 0) << digest;
    EXPECT_FALSE(isInstalled(kQwen));
  }
}

// One way for an install to fail. The arrange step runs on a finished fixture before the manager
// exists, and the message must match the failure's text in full.
struct FailureCase {
  // Becomes the last part of the test's name, so it has to be unique within the suite and made of
  // ASCII letters and digits.
  std::string name;
  std::function<void(SherpaDownload&)> arrange;
  std::string message;
  std::optional<std::size_t> lastStateBeforeFailure;  // index of the case before `failed`
};

// Adds the parameter to the download fixture; each case gets a newly built archive, server and
// scratch folder.
class SherpaDownloadFailure : public SherpaDownload,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SherpaDownloadFailure, FailsCleanlyAndNeverShowsAsInstalled) {
  GetParam().arrange(*this);
  auto failure = runDownload();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->description(), GetParam().message);
  // The text returned to the caller and the text kept in the state have to agree, since an
  // observer sees only the state.
  EXPECT_EQ(manager->state(kQwen), S{S::failed{GetParam().message}});
  if (GetParam().lastStateBeforeFailure) {
    ASSERT_GE(seen.size(), 2u);
    // The last entry is the failure itself, so the one before it tells which phase the attempt had
    // reached.
    EXPECT_EQ(seen[seen.size() - 2].value.index(), *GetParam().lastStateBeforeFailure);
  } else {
    EXPECT_EQ(seen.size(), 1u);  // straight to failed
  }
  EXPECT_FALSE(isInstalled(kQwen));
  for (const auto& left : leftovers()) ADD_FAILURE() << "left behind: " << left;
  // Present only if unpacking had written through the link of the symlink case. For the other
  // cases the check holds trivially.
  EXPECT_FALSE(fs::exists(app.temp().path() / "outside" / "pwned"));
  // A failure is known only to the manager that met it. A new one judges by the disk and must find
  // nothing there to take for a model.
  EXPECT_EQ(SherpaONNXDownloadManager::create(env)->state(kQwen), S{S::notInstalled{}});
}

// Ten leading characters and 200 equal bytes, 210 in all. The case that serves them also registers
// their digest, so the damage can come to light only when tar reads the stream.
std::string corruptBz2() { return std::string("BZh91AY&SY") + std::string(200, '\x5a'); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SherpaDownloadFailure,
    ::testing::Values(
        FailureCase{"WrongDigest",
                    [](SherpaDownload& t) {
                      // Well formed, being 64 hexadecimal digits, so the request goes out and the
                      // mismatch is noticed only after the transfer.
                      t.env.sources.archiveSha256["qwen3-asr-0.6b"] = std::string(64, '0');
                    },
                    "Downloaded file failed integrity check — try again.",
                    S{S::verifying{}}.value.index()},
        FailureCase{"DigestNotConfigured",
                    [](SherpaDownload& t) { t.env.sources.archiveSha256.clear(); },
                    "No valid SHA-256 digest is configured for Qwen3-ASR 0.6B (int8), so its "
                    "archive cannot be verified; nothing was downloaded.",
                    std::nullopt},
        FailureCase{"NotFound",
                    [](SherpaDownload& t) {
                      // Nothing is served under this path. The attempt counts as downloading by
                      // the time the status arrives, hence the expected state before the failure.
                      t.env.sources.modelReleaseLocation = t.server.origin() + "/missing";
                    },
                    "The server answered with HTTP status 404.", S{S::downloading{}}.value.index()},
        FailureCase{
            "CorruptArchive",
            [](SherpaDownload& t) {
              t.archive = corruptBz2();
              t.server.serve("/models/" + std::string(archiveFileName(kQwen)), t.archive);
              t.env.sources.archiveSha256["qwen3-asr-0.6b"] = Crypto::sha256HexOfBytes(t.archive);
            },
            "Extraction failed: tar exited with status 2", S{S::extracting{}}.value.index()},
        FailureCase{"MemberOutsideFolder",
                    [](SherpaDownload& t) {
                      auto src = t.app.temp().path() / "evil";
                      t.app.temp().write("evil/top/ok.txt", "x");
                      auto out = t.app.temp().path() / "evil.tar.bz2";
                      // The transform puts top/../ in front of the name, so ok.txt is stored as
                      // top/../ok.txt. Without its top folder that is ../ok.txt, which lies beside
                      // the install folder and not in it.
                      auto r = Process::run("/usr/bin/tar",
                                            {"-cjf", out.string(), "-C", (src / "top").string(),
                                             "--transform=s,^,top/../,", "ok.txt"});
                      ASSERT_EQ(r.status, 0);
                      t.archive = vq::test::read_file(out);
                      t.server.serve("/models/" + std::string(archiveFileName(kQwen)), t.archive);
                      t.env.sources.archiveSha256["qwen3-asr-0.6b"] =
                          Crypto::sha256HexOfBytes(t.archive);
                    },
                    "Extraction failed: the archive holds a member outside its folder",
                    S{S::extracting{}}.value.index()},
        FailureCase{"SymlinkOutOfTheFolder",
                    [](SherpaDownload& t) {
                      // The link, then a member written through it into the folder it names.
                      auto outside = t.app.temp().path() / "outside";
                      // The target must exist, or following the link would fail by itself and the
                      // check for the written file would prove nothing.
                      fs::create_directories(outside);
                      t.serveHostile(
                          [&](const fs::path& src) {
                            fs::create_directories(src / "top");
                            fs::create_symlink(outside, src / "top" / "link");
                            // The transform in the arguments below stores this file as
                            // top/link/pwned. An unpacker that had already created the link would
                            // write it to outside/pwned.
                            t.app.temp().write("src/x/pwned", "x");
                          },
                          {"top/link", "--transform=s,^x/,top/link/,", "x/pwned"});
                    },
                    "Extraction failed: the archive holds a link, device or other member that is "
                    "not a regular file or folder",
                    S{S::extracting{}}.value.index()},
        FailureCase{"HardLink",
                    [](SherpaDownload& t) {
                      t.serveHostile(
                          [&](const fs::path& src) {
                            t.app.temp().write("src/top/tokens.txt", "t");
                            // Both names share one inode. Tar stores the content under whichever
                            // it meets first and the other as a hard link entry, which is the kind
                            // of member to be refused.
                            fs::create_hard_link(src / "top" / "tokens.txt", src / "top" / "copy");
                          },
                          {"top"});
                    },
                    "Extraction failed: the archive holds a link, device or other member that is "
                    "not a regular file or folder",
                    S{S::extracting{}}.value.index()},
        FailureCase{"Fifo",
                    [](SherpaDownload& t) {
                      t.serveHostile(
                          [&](const fs::path& src) {
                            fs::create_directories(src / "top");
                            // ASSERT is allowed in this lambda because it returns nothing. Tar
                            // records the pipe as a member of its own kind and does not try to
                            // read from it.
                            ASSERT_EQ(::mkfifo((src / "top" / "pipe").c_str(), 0600), 0);
                          },
                          {"top"});
                    },
                    "Extraction failed: the archive holds a link, device or other member that is "
                    "not a regular file or folder",
                    S{S::extracting{}}.value.index()},
        FailureCase{"Device",
                    [](SherpaDownload& t) {
                      // The system's own /dev/null, stored as top/null.
                      t.serveHostile([](const fs::path&) {},
                                     {"--transform=s,^dev/,top/,", "-C", "/", "dev/null"});
                    },
                    "Extraction failed: the archive holds a link, device or other member that is "
                    "not a regular file or folder",
                    S{S::extracting{}}.value.index()},
        FailureCase{"AbsolutePath",
                    [](SherpaDownload& t) {
                      auto target = t.app.temp().write("abs/top/tokens.txt", "t");
                      // With -P tar keeps the leading slash that it would otherwise strip, so the
                      // member's name stays absolute. The -C given earlier has no effect on an
                      // absolute name.
                      t.serveHostile([](const fs::path&) {}, {"-P", target.string()});
                    },
                    "Extraction failed: the archive holds a member outside its folder",
                    S{S::extracting{}}.value.index()},
        FailureCase{"ListingBeyondTheCatalogSize",
                    [](SherpaDownload& t) {
                      // 2 GiB of holes: a tiny archive whose listing adds up past the bound.
                      t.serveHostile(
                          [&](const fs::path& src) {
                            t.app.temp().write("src/top/tokens.txt", "t");
                            t.app.temp().write("src/top/model.onnx", "");
                            // The size becomes 2147483648 bytes, or 2048 MiB, without any data
                            // being written. The sparse option lets tar store the hole as such, so
                            // the archive stays small while its listing shows the full size, above
                            // the 1458 MB allowed.
                            fs::resize_file(src / "top" / "model.onnx", std::uintmax_t{2} << 30);
                          },
                          {"--sparse", "top"});
                    },
                    "Extraction failed: the archive unpacks to more than 1458 MB",
                    S{S::extracting{}}.value.index()},
        FailureCase{"EndlessWrongBody",
                    [](SherpaDownload& t) {
                      // 256 times 1024 is the 262144 named in the message. The limit has to act
                      // during the transfer, because a body without end would never get as far as
                      // the digest check.
                      t.env.maxArchiveBytes = [](SherpaONNXModel) { return 256 * 1024; };
                      t.server.stream("/models/" + std::string(archiveFileName(kQwen)),
                                      std::string(65536, 'w'), 0);
                    },
                    "The download is larger than expected (more than 262144 bytes).",
                    S{S::downloading{}}.value.index()},
        FailureCase{"FreeSpaceOneBelow", [](SherpaDownload& t) { t.freeMB = 2429; },
                    "Need 2430 MB free, only 2429 MB available.", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// An exception that leaves a thread's function ends the whole process. It has to be turned into an
// ordinary failure whose text carries the exception's own words.
TEST_F(SherpaDownload, AnExceptionOnTheDownloadThreadFailsTheAttemptAndLeavesNothing) {
  env.http = std::make_shared<testing::ThrowingHttp>();
  auto failure = runDownload();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->description(), "The download stopped: socket table");
  // The state must leave downloading as well, or the model would appear busy for good although the
  // attempt is over.
  EXPECT_TRUE(std::holds_alternative<S::failed>(manager->state(kQwen).value));
  EXPECT_TRUE(leftovers().empty());
}

// On a small disk neither the archive nor what it unpacks to may take the disk's reserve (5 %
// of this disk): an endless archive stops short of it, and an archive whose members would not
// fit above it is not unpacked.
TEST_F(SherpaDownload, NeitherTheArchiveNorItsMembersTakeTheDisksReserve) {
  // 5 % of 64 MiB is about 3.2 MiB, which the expected message gives as 4 MB.
  constexpr std::uint64_t kDisk = 64 * 1024 * 1024;
  // The stubbed figure in freeMB still claims 100000 MB, so the check made before the download
  // passes. What stops these attempts is the space on this disk while they run.
  vq::test::SmallDisk disk(kDisk);
  // Such a disk cannot be set up on every machine; the test is then skipped with the reason and
  // does not count as failed.
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  ::setenv("XDG_DATA_HOME", disk.path().c_str(), 1);
  const std::string full =
      "Not enough disk space: a download must leave at least 4 MB free on the disk.";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::size_t lastStateBeforeFailure;
  } cases[] = {
      {"endless archive",
       [&] {
         // The digest still belongs to the fixture's archive, but it is never compared: the
         // attempt ends while downloading.
         server.stream("/models/" + std::string(archiveFileName(kQwen)), std::string(65536, 'w'),
                       0);
       },
       S{S::downloading{}}.value.index()},
      {"members beyond the free space",
       [&] {
         serveHostile(
             [&](const fs::path& src) {
               app.temp().write("src/top/tokens.txt", "t");
               app.temp().write("src/top/model.onnx", "");
               // 62 MiB is far below the catalog's bound, but above the roughly 60.8 MiB that
               // remain of 64 once the reserve is taken off. The archive itself is tiny because
               // the file is one hole.
               fs::resize_file(src / "top" / "model.onnx", 62 * 1024 * 1024);
             },
             {"--sparse", "top"});
       },
       S{S::extracting{}}.value.index()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    c.arrange();
    auto failure = runDownload();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), full);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].value.index(), c.lastStateBeforeFailure);
    EXPECT_FALSE(isInstalled(kQwen));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Whatever modes the archive's members carry, the installed model has none that could grant
// more than the user's own rights (setuid, setgid), none that lock the user out (a folder of
// mode 000), and nothing writable by others.
TEST_F(SherpaDownload, UnpackedMembersGetUsableModesAndNoSpecialBits) {
  // The scratch files get their odd modes before tar runs, so the archive carries them as given.
  // The installed modes are compared further down.
  serveHostile(
      [&](const fs::path& src) {
        app.temp().write("src/top/tokens.txt", "t");
        app.temp().write("src/top/setuid", "u");
        app.temp().write("src/top/setgid", "g");
        app.temp().write("src/top/everyone", "e");
        app.temp().write("src/top/locked/encoder.onnx", "enc");
        fs::permissions(src / "top" / "setuid", static_cast<fs::perms>(04755));
        fs::permissions(src / "top" / "setgid", static_cast<fs::perms>(02775));
        fs::permissions(src / "top" / "everyone", static_cast<fs::perms>(0666));
        // The file's mode is changed before its folder's. Once the folder has mode 000, an
        // ordinary user can no longer reach anything inside it.
        fs::permissions(src / "top" / "locked" / "encoder.onnx", fs::perms::none);
        fs::permissions(src / "top" / "locked", fs::perms::none);
      },
      {"top"});
  // Opens the source folder again after archiving; otherwise an ordinary user could not list it,
  // and removing the scratch folder would fail there.
  fs::permissions(app.temp().path() / "src" / "top" / "locked", fs::perms::owner_all);
  auto failure = runDownload();
  ASSERT_FALSE(failure) << failure->description();
  // The expected modes follow one pattern: keep the bits within 0755, then add read and write for
  // the owner, and search for a folder. So 0666 becomes 0644, 02775 becomes 0755, a file of mode
  // 000 becomes 0600 and a folder of mode 000 becomes 0700.
  const struct {
    const char* member;
    unsigned mode;
  } expected[] = {
      {"tokens.txt", 0644}, {"setuid", 0755}, {"setgid", 0755},
      {"everyone", 0644},   {"locked", 0700}, {"locked/encoder.onnx", 0600},
  };
  for (const auto& e : expected) {
    struct stat st {};
    // lstat describes the entry itself, so a link in place of a member would not pass with the
    // mode of its target.
    ASSERT_EQ(::lstat((installDirectory(kQwen) / e.member).c_str(), &st), 0) << e.member;
    // The mask drops the file type but keeps setuid, setgid and sticky, so a surviving special bit
    // makes the comparison fail.
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.member;
  }
}

TEST_F(SherpaDownload, ExactlyTheRequiredFreeSpaceIsEnough) {
  freeMB = 2430;
  EXPECT_FALSE(runDownload());
  EXPECT_EQ(manager->state(kQwen), S{S::ready{}});
}

TEST_F(SherpaDownload, TarThatCannotStartFailsWithoutInstalling) {
  // Only starting the program fails here. The archive has been downloaded and verified by then, so
  // this covers an error that comes late in the install.
  env.tarProgram = app.temp().path() / "no-such-tar";
  auto failure = runDownload();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->description().find("could not start"), std::string::npos);
  EXPECT_FALSE(isInstalled(kQwen));
}

// A tar that hangs, while listing or while unpacking, is stopped at the limit; the install fails
// saying so and leaves nothing behind, the hung program included.
TEST_F(SherpaDownload, AHungTarIsStoppedAtTheLimitAndReported) {
  // Short enough for a quick test, while the program would hang for 600 seconds. The same figure
  // appears in the expected message.
  env.unpackTimeLimit = std::chrono::milliseconds(500);
  // Unpacking calls tar twice, first to list and then to extract. In the second round the listing
  // has to work, so the script passes those arguments on to the real tar.
  for (const char* hangsAt : {"-tvjf", "-xjf"}) {
    // The script writes its process id here and then uses exec, so sleep takes over the same
    // process. The id therefore names the program that really hangs, not a shell that has already
    // gone.
    const fs::path pidFile = app.temp().path() / "tar.pid";
    // Removes the id of the round before, which would otherwise be checked in place of this
    // round's.
    fs::remove(pidFile);
    // The real tar, but for the step it hangs at.
    env.tarProgram = app.temp().write("hanging-tar",
                                      std::string("#!/bin/sh\nfor a; do [ \"$a\" = ") + hangsAt +
                                          " ] && { echo $$ > '" + pidFile.string() +
                                          "'; exec sleep 600; }; done\nexec /usr/bin/tar \"$@\"\n");
    fs::permissions(env.tarProgram, fs::perms::owner_all);
    auto failure = runDownload();
    ASSERT_TRUE(failure) << hangsAt;
    EXPECT_EQ(failure->description(),
              "Extraction failed: tar did not finish within 500 ms and was stopped");
    EXPECT_EQ(manager->state(kQwen), S{S::failed{failure->description()}});
    EXPECT_FALSE(isInstalled(kQwen));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(log->anyContains(
        "sherpa download failed model=qwen3-asr-0.6b: Extraction failed: tar did not finish"));
    const std::string pid = vq::test::read_file(pidFile);
    if (!pid.empty()) {
      // Signal 0 delivers nothing and only asks whether the process exists. A stopped child that
      // nobody has waited for still exists, so -1 also means that it was collected.
      EXPECT_EQ(::kill(std::stoi(pid), 0), -1) << "the hung tar is still running";
    }
  }
}

TEST_F(SherpaDownload, RedownloadReplacesAnInstalledModelWhole) {
  // Stands for a file of an older install that the new archive does not contain. Unpacking over
  // the old folder would leave it there.
  app.temp().write("data/Vocalquill/models/sherpa-onnx/qwen3-asr-0.6b/stale.bin", "old");
  auto failure = runDownload();
  ASSERT_FALSE(failure) << failure->description();
  EXPECT_FALSE(fs::exists(installDirectory(kQwen) / "stale.bin"));
  EXPECT_TRUE(fs::exists(installDirectory(kQwen) / "tokens.txt"));
}

TEST_F(SherpaDownload, DeleteRemovesInstalledModelAndIgnoresMissingOne) {
  // Deleting reports a failure through an optional, so a false result means that all went well,
  // also when there was nothing to delete.
  manager = SherpaONNXDownloadManager::create(env);
  EXPECT_FALSE(manager->deleteModel(kQwen));  // nothing there: nothing changes
  EXPECT_EQ(manager->state(kQwen), S{S::notInstalled{}});
  EXPECT_FALSE(log->anyContains("sherpa delete"));

  app.temp().write("data/Vocalquill/models/sherpa-onnx/qwen3-asr-0.6b/tokens.txt", "t");
  // The files were put there behind the first manager's back. A new one looks at the disk and
  // finds the model.
  manager = SherpaONNXDownloadManager::create(env);
  EXPECT_EQ(manager->state(kQwen), S{S::ready{}});
  EXPECT_FALSE(manager->deleteModel(kQwen));
  EXPECT_EQ(manager->state(kQwen), S{S::notInstalled{}});
  EXPECT_FALSE(isInstalled(kQwen));
  EXPECT_TRUE(log->anyContains("sherpa delete model=qwen3-asr-0.6b"));
}

TEST_F(SherpaDownload, LeftoversOfAnInterruptedInstallAreRemovedAtTheNextDownload) {
  // Left by an instance that was killed: its process no longer runs.
  const std::string ended = std::to_string(vq::test::endedProcessId());
  // The name carries the id of the process that made it, which is how a leftover can be told from
  // the work of an instance that is still running.
  app.temp().write(
      "data/Vocalquill/models/sherpa-onnx/.qwen3-asr-0.6b.partial-" + ended + "-0123456789ab/x",
      "x");
  app.temp().write("data/Vocalquill/models/sherpa-onnx/.qwen3-asr-0.6b.download-" + ended +
                       "-0123456789ab.tar.bz2",
                   "x");
  // A hidden partial folder never counts as the model.
  EXPECT_EQ(SherpaONNXDownloadManager::create(env)->state(kQwen), S{S::notInstalled{}});
  // The new attempt uses a partial folder and an archive of its own. The final listing therefore
  // covers the cleaning up of both the old items and the new ones.
  ASSERT_FALSE(runDownload());
  EXPECT_EQ(leftovers(), std::vector<std::string>{"qwen3-asr-0.6b"});
}

}  // namespace
}  // namespace vqapp

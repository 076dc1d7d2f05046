/*
 * Pins the model catalogue's fixed values and the file rules that guard an install. Raw values,
 * sizes, archive addresses and digests are compared with literals, so a changed table entry fails
 * here. ModelSources supplies locations and digests, built in or overridden by settings, and the
 * catalogue functions combine them with a model. The later tests call the model_files helpers
 * directly, on listing text, disk sizes, member names and small temp files, so no archive is
 * fetched or unpacked.
 */
#include "Vocalquill/Engines/model_catalog.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

using S = ModelDownloadState;
using E = ModelDownloadError;

// The raw value is also the install folder's name and the key for a digest in the settings, so a
// changed spelling would lose both. Case, a trailing blank and the empty string all count as
// different.
TEST(SherpaCatalog, BuildsModelsFromExactRawValuesOnly) {
  EXPECT_EQ(sherpaONNXModelFromRawValue("qwen3-asr-0.6b"), SherpaONNXModel::qwen3ASR_0_6B);
  EXPECT_EQ(sherpaONNXModelFromRawValue("fun-asr-nano-2512"), SherpaONNXModel::funASR_Nano_2512);
  for (const char* text : {"Qwen3-ASR-0.6B", "qwen3-asr-0.6b ", ""}) {
    EXPECT_FALSE(sherpaONNXModelFromRawValue(text)) << text;
  }
}

TEST(SherpaCatalog, DescriptiveValuesPerModel) {
  auto q = SherpaONNXModel::qwen3ASR_0_6B;
  auto f = SherpaONNXModel::funASR_Nano_2512;
  EXPECT_EQ(kAllSherpaONNXModels[0], q);
  EXPECT_EQ(displayName(q), "Qwen3-ASR 0.6B (int8)");
  EXPECT_EQ(displayName(f), "Fun-ASR Nano-2512 (int8)");
  EXPECT_EQ(sizeMB(q), 972);
  EXPECT_EQ(sizeMB(f), 1024);
  // Both figures are two and a half times sizeMB: 972 * 2.5 = 2430 and 1024 * 2.5 = 2560.
  EXPECT_EQ(requiredDiskSpaceMB(q), 2430);
  EXPECT_EQ(requiredDiskSpaceMB(f), 2560);
  EXPECT_EQ(providerKind(q), SttProviderKind::qwen3Asr);
  EXPECT_EQ(providerKind(f), SttProviderKind::funAsrNano);
  // The provider's raw value is a separate spelling from the model's own "qwen3-asr-0.6b"; the two
  // cannot be swapped.
  EXPECT_EQ(sttProviderRawValue(q), "Qwen3ASR");
  EXPECT_EQ(sttProviderRawValue(f), "FunASR");
  // Each licence line credits the models' makers, then its licence in the wording required.
  EXPECT_TRUE(licenseNotice(q).starts_with("Qwen3-ASR \u00A9 ")) << licenseNotice(q);
  EXPECT_TRUE(licenseNotice(q).ends_with(" (Apache 2.0)")) << licenseNotice(q);
  EXPECT_TRUE(licenseNotice(f).starts_with("Fun-ASR models \u00A9 ")) << licenseNotice(f);
  EXPECT_TRUE(licenseNotice(f).ends_with(
      ". Distributed under the FunASR Model Open-Source License v1.1. Model names retained as "
      "required."))
      << licenseNotice(f);
  ModelSources sources;
  // Given without a trailing slash, because archiveURL puts one between the location and the file
  // name.
  sources.modelReleaseLocation = "http://127.0.0.1:9/rel";
  EXPECT_EQ(archiveURL(q, sources),
            "http://127.0.0.1:9/rel/sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2");
  EXPECT_EQ(archiveURL(f, sources),
            "http://127.0.0.1:9/rel/sherpa-onnx-funasr-nano-int8-2025-12-30.tar.bz2");
}

TEST(WhisperCatalog, BuildsSizesFromExactRawValuesOnly) {
  EXPECT_EQ(localWhisperModelFromRawValue("large-v3"), LocalWhisperModel::largeV3);
  EXPECT_EQ(localWhisperModelFromRawValue("tiny"), LocalWhisperModel::tiny);
  // The enumerator's name is not its raw value, and a family name without its version matches
  // nothing.
  EXPECT_FALSE(localWhisperModelFromRawValue("largeV3"));
  EXPECT_FALSE(localWhisperModelFromRawValue("large"));
  std::vector<std::string> order;
  for (auto m : kAllLocalWhisperModels) order.emplace_back(rawValue(m));
  // Compares the whole sequence, so a model added, dropped or moved in the list fails here.
  EXPECT_EQ(order, (std::vector<std::string>{"tiny", "base", "small", "medium", "large-v3"}));
}

TEST(DownloadState, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(S{S::downloading{0.5}}, S{S::downloading{0.5}});
  // The same payload of 0.5 in another case is a different state.
  EXPECT_NE(S{S::downloading{0.5}}, S{S::extracting{0.5}});
  EXPECT_NE(S{S::failed{"a"}}, S{S::failed{"b"}});
}

TEST(DownloadError, Descriptions) {
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma between 2430 and 1200 would split the macro's argument.
  EXPECT_EQ((E{E::insufficientDiskSpace{2430, 1200}}.errorDescription()),
            "Need 2430 MB free, only 1200 MB available.");
  // The message leaves out both digests and only tells the user to try again.
  EXPECT_EQ((E{E::sha256Mismatch{"aa", "bb"}}.errorDescription()),
            "Downloaded file failed integrity check — try again.");
  EXPECT_EQ((E{E::extractionFailed{"tar exited with status 2"}}.errorDescription()),
            "Extraction failed: tar exited with status 2");
  EXPECT_EQ((E{E::inUse{}}.errorDescription()),
            "Model is currently being used — stop dictation first.");
}

TEST(ModelLocations, InstallFolderAndVadFilesLiveUnderTheApplicationFolder) {
  vq::test::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto folder = dir.path() / "Vocalquill" / "models" / "sherpa-onnx";
  EXPECT_EQ(installDirectory(SherpaONNXModel::qwen3ASR_0_6B), folder / "qwen3-asr-0.6b");
  EXPECT_EQ(sileroVadModelURL(), folder / "silero_vad.onnx");
  EXPECT_EQ(tenVadModelURL(), folder / "ten_vad.onnx");
  // Only a folder for this very model counts, and none has been made yet.
  EXPECT_FALSE(isInstalled(SherpaONNXModel::qwen3ASR_0_6B));
  std::filesystem::create_directories(folder / "qwen3-asr-0.6b");  // empty counts as installed
  EXPECT_TRUE(isInstalled(SherpaONNXModel::qwen3ASR_0_6B));
  EXPECT_FALSE(isInstalled(SherpaONNXModel::funASR_Nano_2512));
  ::unsetenv("XDG_DATA_HOME");
}

TEST(ModelSourcesSettings, SettingsOverrideTheBuiltInLocationsAndDigests) {
  auto builtIn = ModelSources::builtIn();
  EXPECT_EQ(builtIn.modelReleaseLocation,
            "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models");
  testing::MemoryDefaults defaults;
  // With nothing set, the built-in location remains.
  EXPECT_EQ(ModelSources::from(defaults).modelReleaseLocation, builtIn.modelReleaseLocation);
  defaults.set("modelReleaseLocation", "http://127.0.0.1:1/r");
  defaults.set("whisperModelRepository", "owner/name");
  // The junk entry names no model and holds a number instead of text. It must be skipped without
  // spoiling the valid entry beside it.
  defaults.set("sherpaArchiveSha256", {{"fun-asr-nano-2512", "ab"}, {"junk", 3}});
  auto sources = ModelSources::from(defaults);
  EXPECT_EQ(sources.modelReleaseLocation, "http://127.0.0.1:1/r");
  EXPECT_EQ(sources.whisperModelRepository, "owner/name");
  EXPECT_EQ(sources.expectedSha256(SherpaONNXModel::funASR_Nano_2512), "ab");
  // Overrides work per model: one without an entry keeps its built-in digest.
  EXPECT_EQ(sources.expectedSha256(SherpaONNXModel::qwen3ASR_0_6B),
            builtIn.expectedSha256(SherpaONNXModel::qwen3ASR_0_6B));
}

TEST(SherpaCatalog, EveryModelShipsADigestAndBoundsThatFitItsPublishedArchive) {
  auto sources = ModelSources::builtIn();
  for (auto model : kAllSherpaONNXModels) {
    // An empty or malformed built-in digest would make the model impossible to install.
    EXPECT_TRUE(isSha256Hex(sources.expectedSha256(model))) << rawValue(model);
    // Counts a megabyte as 2^20 bytes, so 972 becomes 1019215872. The cast comes before the shift
    // because from 2048 MB upward the result would not fit a signed 32-bit integer.
    EXPECT_GE(maxUnpackedBytes(model), static_cast<std::uint64_t>(sizeMB(model)) << 20);
  }
  // The published Qwen3-ASR archive.
  EXPECT_GE(maxArchiveBytes(SherpaONNXModel::qwen3ASR_0_6B), 878702423u);

  // Digits in either letter case are accepted.
  for (const char* good : {"393f8a14e2f5fb96746aaab342997a40641001fbd5bf9592a080a8329178ee96",
                           "393F8A14E2F5FB96746AAAB342997A40641001FBD5BF9592A080A8329178EE96"}) {
    EXPECT_TRUE(isSha256Hex(good)) << good;
  }
  // In turn: empty, one digit short, one too long, a letter outside the hex digits, and the right
  // length reached only through a trailing blank.
  for (std::string bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                          std::string(64, 'g'), std::string(63, 'a') + " "}) {
    EXPECT_FALSE(isSha256Hex(bad)) << bad;
  }
}

TEST(ArchiveListing, ReadsTarsVerboseLinesWhateverTheNames) {
  // As tar lists them: padded owners and sizes, escaped control characters, blanks kept.
  const std::string listing =
      "drwxr-xr-x 0/0               0 2026-12-17 04:13:52 top/\n"
      "-rw-r--r-- 1000/1000       600 2026-12-17 04:13:52 top/read me.txt\n"
      "-rw-r--r-- 0/0             400 -1199-02-15 14:13:21 top/new\\nline\n"
      "-rw-r--r-- 0/0               0 3170843-11-07 09:46:39 top/ leading blank\n";
  // The sizes add up to 600 + 400 = 1000, and a total equal to the limit still passes.
  EXPECT_EQ(model_files::checkArchiveListing(listing, 1000), std::nullopt);
  // One byte less is refused. The message gives the limit in whole megabytes, so 999 bytes shows
  // as 0.
  EXPECT_EQ(model_files::checkArchiveListing(listing, 999),
            "the archive unpacks to more than 0 MB");
  // No lines means nothing to add up, which passes even a limit of zero.
  EXPECT_EQ(model_files::checkArchiveListing("", 0), std::nullopt);

  // A line that does not split into its fields is refused, not guessed at.
  for (const char* unreadable :
       {"-rw-r--r-- 0/0 3 1700000000 top/a.txt\n", "-rw-r--r-- 0/0 3 2026-12-17 04:13 top/a\n",
        "-rw-r--r-- 0/0 x3 2026-12-17 04:13:52 top/a\n", "-rw-r--r-- 0/0 3 2026-12-17 04:13:52\n",
        "\n", "total 3\n"}) {
    // The limit is far above the 3 bytes listed, so a refusal here can only come from the line's
    // form: a bare number for the date, no seconds, a size that is not a number, no name, a blank
    // line, a summary line.
    EXPECT_EQ(model_files::checkArchiveListing(unreadable, 1 << 20),
              "the archive's listing could not be read")
        << unreadable;
  }
}

TEST(DiskReserve, AGigabyteOrFivePercentOfTheDiskWhicheverIsLess) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The two rules meet at 20480 MiB, where five percent is exactly 1024 MiB. Below that the
  // percentage wins, as with 512 MiB of 10240. 64 MiB gives 3355443 bytes, since integer division
  // drops the fraction, and a disk size of zero reserves nothing.
  const struct {
    std::uint64_t disk;
    std::uint64_t reserve;
  } cases[] = {
      {2'000'000 * kMiB, 1024 * kMiB},
      {20'480 * kMiB, 1024 * kMiB},
      {10'240 * kMiB, 512 * kMiB},
      {64 * kMiB, 64 * kMiB / 20},
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(model_files::diskReserveBytes(c.disk), c.reserve) << c.disk;
  EXPECT_EQ(model_files::diskReserveMessage(1024 * kMiB),
            "Not enough disk space: a download must leave at least 1024 MB free on the disk.");
}

TEST(ArchiveMembers, RelativeNamesWithoutParentStepsAreSafe) {
  // Two dots matter only when they make up a whole path step; inside a longer name such as "..x"
  // or "a..b" they are ordinary characters.
  for (const char* ok : {"top/a.txt", "top/", "top/..x/y", "a..b"}) {
    EXPECT_TRUE(model_files::isSafeArchiveMember(ok)) << ok;
  }
  // Covers an absolute path and a parent step at the start, in the middle, at the end and alone.
  for (const char* bad : {"/etc/passwd", "top/../../x", "..", "../x", "top/.."}) {
    EXPECT_FALSE(model_files::isSafeArchiveMember(bad)) << bad;
  }
}

TEST(MoveNoReplace, NeverReplacesAnExistingItem) {
  vq::test::TempDir dir;
  auto from = dir.write("from", "new");
  auto to = dir.write("to", "old");
  // A true result reports failure. The target keeps its old content and the source stays where it
  // was, so the caller can still decide what to do with it.
  EXPECT_TRUE(model_files::moveNoReplace(from, to));
  EXPECT_EQ(vq::test::read_file(to), "old");
  EXPECT_TRUE(std::filesystem::exists(from));
  // With a free target name the same source moves, and the result is false.
  EXPECT_FALSE(model_files::moveNoReplace(from, dir / "fresh"));
  EXPECT_EQ(vq::test::read_file(dir / "fresh"), "new");
}

}  // namespace
}  // namespace vqapp

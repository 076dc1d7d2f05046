#include "Vocalquill/Engines/leftovers.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/Common/crypto.hpp"
#include "Vocalquill/Platform/Common/json_document.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;

// The application's folders in a home of the test's own.
class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    sources.whisperModelRepository = "acme/whisper";
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }

  std::set<std::string> names(const fs::path& folder) const {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      out.insert(it->path().filename());
    }
    return out;
  }
  void write(const fs::path& file, const std::string& content) const {
    home.write(fs::relative(file, home.path()).string(), content);
  }
  // Marks an item as last changed two days ago.
  static void age(const fs::path& item) {
    struct utimbuf old {};
    old.actime = old.modtime = ::time(nullptr) - 2 * 24 * 3600;
    ASSERT_EQ(::utime(item.c_str(), &old), 0);
  }

  vq::test::TempDir home;
  ModelSources sources = ModelSources::builtIn();
};

// The cleanup takes nothing but the exact names our writers give their temporary items:
// "<prefix><pid>-<12 lower-case hex digits><suffix>", with a writer that no longer runs. The
// user's items that only look like ours stay, however old.
TEST_F(Leftovers, OnlyOurOwnTemporaryItemsWhoseWriterIsGoneAreRemoved) {
  // A process that ended (as a killed instance has) and one that still runs (a second instance).
  const std::string ended = std::to_string(vq::test::endedProcessId());
  vq::test::ChildProcess other({"sleep", "600"}, {});
  ASSERT_TRUE(other.started());
  const std::string running = std::to_string(other.pid());
  const std::string hex = "0123456789ab";

  const fs::path config = home / "config" / "Vocalquill";
  const fs::path autostart = home / "config" / "autostart";
  const fs::path app = home / "data" / "Vocalquill";
  const fs::path sherpa = app / "models" / "sherpa-onnx";
  const fs::path whisper = app / "LocalWhisper" / "models" / "acme" / "whisper";
  enum Kind { leftover, inUse, usersOwn };
  const struct {
    fs::path item;  // a file; the first folder below one of the five above is what is judged
    Kind kind;
  } cases[] = {
      {config / (".settings.json.tmp-" + ended + "-" + hex), leftover},
      {autostart / (".vocalquill.desktop.tmp-" + ended + "-" + hex), leftover},
      {app / (".dict.json.tmp-" + ended + "-" + hex), leftover},
      {sherpa / (".silero_vad.onnx.download-" + ended + "-" + hex), leftover},
      {sherpa / (".qwen3-asr-0.6b.download-" + ended + "-" + hex + ".tar.bz2"), leftover},
      {sherpa / (".fun-asr-nano-2512.partial-" + ended + "-" + hex + "/tokens.txt"), leftover},
      {whisper / (".openai_whisper-base.partial-" + ended + "-" + hex + "/tokens.txt"), leftover},

      {config / (".settings.json.tmp-" + running + "-" + hex), inUse},
      {app / (".dict.json.tmp-" + running + "-" + hex), inUse},
      {sherpa / (".qwen3-asr-0.6b.partial-" + running + "-" + hex + "/tokens.txt"), inUse},
      {whisper / (".openai_whisper-tiny.partial-" + running + "-" + hex + "/tokens.txt"), inUse},

      {config / ".settings.json.backup", usersOwn},
      {config / ".settings.json.orig01", usersOwn},
      {autostart / ".vocalquill.desktop.backup", usersOwn},
      {sherpa / ".qwen3-asr-0.6b.partial-backup/my notes.md", usersOwn},
      {config / ".settings.json.2024-backup", usersOwn},
      {config / (".settings.json.tmp-" + ended + "-0123456789AB"), usersOwn},
      {config / (".settings.json.tmp-" + ended + "-0123456789a"), usersOwn},
      {config / (".settings.json.tmp-" + ended + "-0123456789abc"), usersOwn},
      {config / (".settings.json.tmp-" + ended + "-" + hex + ".txt"), usersOwn},
      {config / (".settings.json.tmp-0" + ended + "-" + hex), usersOwn},
      {config / (".settings.json.tmp--" + hex), usersOwn},
      {config / (".settings.json.tmp-+" + ended + "-" + hex), usersOwn},
      {config / (".other.json.tmp-" + ended + "-" + hex), usersOwn},
      {autostart / (".editor.desktop.tmp-" + ended + "-" + hex), usersOwn},
      {sherpa / (".qwen3-asr-0.6b.partial-" + ended + "-" + hex + "-copy/tokens.txt"), usersOwn},
      // Exactly our names, but not the kind of item their writer makes: a folder of the user's
      // where a writer makes files, a file where one makes folders.
      {config / (".settings.json.tmp-" + ended + "-abcdef012345/my settings.json"), usersOwn},
      {app / (".dict.json.tmp-" + ended + "-abcdef012345/notes.md"), usersOwn},
      {autostart / (".vocalquill.desktop.tmp-" + ended + "-abcdef012345/kept.desktop"), usersOwn},
      {sherpa / (".qwen3-asr-0.6b.download-" + ended + "-abcdef012345.tar.bz2/a.txt"), usersOwn},
      {sherpa / (".fun-asr-nano-2512.partial-" + ended + "-abcdef012345"), usersOwn},
      {whisper / (".openai_whisper-small.partial-" + ended + "-abcdef012345"), usersOwn},
      // Names of the form earlier versions of the program wrote: too loose to be told from a
      // user's, so they are left too.
      {config / (".settings.json." + ended + "-aB3dE9"), usersOwn},
      {config / ".settings.json.Ab12Cd", usersOwn},
      {app / (".dict.json." + ended + ".3.tmp"), usersOwn},
      {sherpa / (".qwen3-asr-0.6b.partial-" + ended + "-abc123/tokens.txt"), usersOwn},

      {config / "settings.json", usersOwn},
      {config / "settings.json.unreadable-2025-06-01", usersOwn},
      {autostart / "vocalquill.desktop", usersOwn},
      {app / "dict.json", usersOwn},
      {sherpa / "notes.txt", usersOwn},
  };
  auto judged = [&](const fs::path& item) {
    fs::path top = item;
    while (top.parent_path() != config && top.parent_path() != autostart &&
           top.parent_path() != app && top.parent_path() != sherpa &&
           top.parent_path() != whisper) {
      top = top.parent_path();
    }
    return top;
  };
  for (const auto& c : cases) {
    write(c.item, "x");
    // No rule of time may take a user's item: they have not changed for days.
    if (c.kind == usersOwn) age(judged(c.item));
  }
  // No writer of ours makes links: one under our name stays, and so does what it points at.
  const fs::path victim = home.write("victim.txt", "kept");
  const fs::path link = config / (".settings.json.tmp-" + ended + "-fedcba987654");
  fs::create_symlink(victim, link);

  const auto removed = leftovers::removeAll(sources);

  std::size_t leftovers = 0;
  for (const auto& c : cases) {
    const fs::path top = judged(c.item);
    EXPECT_EQ(!fs::exists(fs::symlink_status(top)), c.kind == leftover) << top;
    if (c.kind == usersOwn && fs::exists(c.item)) {
      EXPECT_EQ(vq::test::read_file(c.item), "x");
    }
    if (c.kind == leftover) ++leftovers;
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(vq::test::read_file(victim), "kept");
  EXPECT_EQ(removed.size(), leftovers);
}

// Settings and a dictionary kept elsewhere and linked in (as GNU Stow lays out dotfiles): their
// writers put their temporary copies beside the files the links lead to, and the cleanup finds
// them there, while the user's other files in that folder stay.
TEST_F(Leftovers, CopiesBesideTheFilesLinksLeadToAreRemoved) {
  const std::string ended = std::to_string(vq::test::endedProcessId());
  const fs::path dotfiles = home / "dotfiles" / "vocalquill";
  const fs::path settings = home.write("dotfiles/vocalquill/vq-settings.json", "{}");
  const fs::path dictionary = home.write("dotfiles/vocalquill/dict.json", "{}");
  fs::create_directories(home / "config" / "Vocalquill");
  fs::create_directories(home / "data" / "Vocalquill");
  fs::create_symlink(settings, home / "config" / "Vocalquill" / "settings.json");
  fs::create_symlink("../../dotfiles/vocalquill/dict.json",
                     home / "data" / "Vocalquill" / "dict.json");
  write(dotfiles / (".vq-settings.json.tmp-" + ended + "-0123456789ab"), "cut short");
  write(dotfiles / (".dict.json.tmp-" + ended + "-0123456789ab"), "cut short");
  write(dotfiles / (".settings.json.tmp-" + ended + "-0123456789ab"), "another program's");
  write(dotfiles / "README.md", "mine");

  leftovers::removeAll(sources);

  EXPECT_EQ(names(dotfiles), (std::set<std::string>{".settings.json.tmp-" + ended + "-0123456789ab",
                                                    "README.md", "dict.json", "vq-settings.json"}));
  EXPECT_TRUE(fs::is_symlink(home / "config" / "Vocalquill" / "settings.json"));
  EXPECT_TRUE(fs::is_symlink(home / "data" / "Vocalquill" / "dict.json"));
}

// A replacement of an installed model that was cut short between setting the old one aside and
// moving the new one in: the old one goes back. Beside an installed model, a set-aside copy is
// only a leftover.
TEST_F(Leftovers, AModelSetAsideByAnInterruptedReplacementGoesBack) {
  const std::string ended = std::to_string(vq::test::endedProcessId());
  const fs::path sherpa = sherpaModelsFolder();
  write(sherpa / (".fun-asr-nano-2512.old-" + ended + "-0123456789ab") / "model" / "tokens.txt",
        "old fun");
  write(sherpa / "qwen3-asr-0.6b" / "tokens.txt", "installed");
  write(sherpa / (".qwen3-asr-0.6b.old-" + ended + "-0123456789ab") / "model" / "tokens.txt",
        "older qwen");
  const fs::path whisper = WhisperModelStore::installDirectory(LocalWhisperModel::small, sources);
  write(whisper.parent_path() / (".openai_whisper-small.old-" + ended + "-0123456789ab") / "model" /
            "small-tokens.txt",
        "old small");

  leftovers::removeAll(sources);

  EXPECT_EQ(vq::test::read_file(installDirectory(SherpaONNXModel::funASR_Nano_2512) / "tokens.txt"),
            "old fun");
  EXPECT_EQ(vq::test::read_file(installDirectory(SherpaONNXModel::qwen3ASR_0_6B) / "tokens.txt"),
            "installed");
  EXPECT_EQ(names(sherpa), (std::set<std::string>{"fun-asr-nano-2512", "qwen3-asr-0.6b"}));
  EXPECT_EQ(vq::test::read_file(whisper / "small-tokens.txt"), "old small");
  EXPECT_EQ(names(whisper.parent_path()), std::set<std::string>{"openai_whisper-small"});
}

// Replacing an installed model: at every moment the install folder holds one model whole, and
// nothing of the replacement is left beside it.
TEST_F(Leftovers, ReplacingAFolderLeavesTheNewOneAndNothingElse) {
  const fs::path target = home / "models" / "m";
  home.write("models/m/old.bin", "old");
  auto fresh = model_files::makeTempFolder(home / "models", ".m.partial-");
  ASSERT_TRUE(fresh);
  write(*fresh / "new.bin", "new");
  EXPECT_EQ(model_files::replaceFolder(*fresh, target, ".m.old-"), std::nullopt);
  EXPECT_EQ(names(home / "models"), std::set<std::string>{"m"});
  EXPECT_EQ(names(target), std::set<std::string>{"new.bin"});

  // Into an empty place: a plain move.
  auto another = model_files::makeTempFolder(home / "models", ".n.partial-");
  ASSERT_TRUE(another);
  EXPECT_EQ(model_files::replaceFolder(*another, home / "models" / "n", ".n.old-"), std::nullopt);
  EXPECT_EQ(names(home / "models"), (std::set<std::string>{"m", "n"}));
}

// Writers of the settings file (the settings store) and of the dictionary (the core's) killed
// again and again mid-write: the file is always one whole document, and the next start removes
// every temporary copy the kills left, which shows the cleanup knows each writer's names.
TEST_F(Leftovers, KilledWritesLeaveOneWholeFileOnceCleanedUp) {
  const struct {
    const char* writer;
    fs::path file;
  } writers[] = {
      {VQ_SETTINGS_WRITER, home / "config" / "Vocalquill" / "settings.json"},
      {VQ_DICTIONARY_WRITER, home / "data" / "Vocalquill" / "dict.json"},
  };
  for (const auto& w : writers) {
    const fs::path folder = w.file.parent_path();
    const std::string name = w.file.filename().string();
    write(w.file, R"({"provider":"claude"})");
    auto temporaries = [&] { return names(folder).size() - names(folder).count(name); };
    // Killed as soon as a temporary copy is seen, until a few kills have fallen inside a write.
    for (int attempt = 0; attempt < 100 && temporaries() < 3; ++attempt) {
      vq::test::ChildProcess writer({w.writer}, {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                                 "XDG_DATA_HOME=" + (home / "data").string()});
      ASSERT_TRUE(writer.started());
      const std::size_t before = temporaries();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (temporaries() == before && std::chrono::steady_clock::now() < deadline) {
      }
      writer.killProgramOnly();
    }
    ASSERT_GE(temporaries(), 3u) << name
                                 << ": no kill fell inside a write; the test proves nothing";
    EXPECT_TRUE(readJson(vq::test::read_file(w.file))) << name << " is not one whole document";
    leftovers::removeAll(sources);
    EXPECT_EQ(names(folder), std::set<std::string>{name});
  }
}

// The application is killed while tar unpacks a model over an installed one: tar goes with it
// (it would otherwise go on unpacking for nobody), the installed model is still there whole,
// and the next start removes what the install left.
TEST_F(Leftovers, AKilledInstallLeavesNoTarRunningAndTheNextStartCleansUp) {
  const fs::path sherpa = home / "data" / "Vocalquill" / "models" / "sherpa-onnx";
  write(sherpa / "qwen3-asr-0.6b" / "tokens.txt", "installed");
  const std::string archive = testing::makeTarBz2(home, "sherpa-onnx-qwen3-asr",
                                                  {{"tokens.txt", "new"}, {"encoder.onnx", "enc"}});
  vq::test::FileServer server;
  server.serve("/models/" + std::string(archiveFileName(SherpaONNXModel::qwen3ASR_0_6B)), archive);
  // A tar whose unpacking never ends; it tells its process id first. Listing is the real tar's.
  const fs::path tar = home.write("tar.sh",
                                  "#!/bin/sh\n"
                                  "case \" $* \" in *\" -xjf \"*)\n"
                                  "  echo $$ > \"$TAR_PID_FILE.tmp\"\n"
                                  "  mv \"$TAR_PID_FILE.tmp\" \"$TAR_PID_FILE\"\n"
                                  "  exec sleep 600 ;;\n"
                                  "esac\n"
                                  "exec /usr/bin/tar \"$@\"\n");
  fs::permissions(tar, fs::perms::owner_all);
  const fs::path tarPidFile = home / "tar.pid";
  vq::test::ChildProcess install({VQ_INTERRUPTED_INSTALL, server.url("/models"),
                                  Crypto::sha256HexOfBytes(archive), tar.string()},
                                 {"XDG_DATA_HOME=" + (home / "data").string(),
                                  "TAR_PID_FILE=" + tarPidFile.string(), "PATH=/usr/bin:/bin"},
                                 {{}, (home / "install.log").string()});
  ASSERT_TRUE(install.started());
  ASSERT_TRUE(vq::test::eventually([&] { return fs::exists(tarPidFile); }))
      << vq::test::readText(home / "install.log");
  const pid_t tarPid = std::stoi(vq::test::readText(tarPidFile));
  ASSERT_TRUE(vq::test::processRuns(tarPid));

  install.killProgramOnly();
  EXPECT_TRUE(vq::test::eventually([&] { return !vq::test::processRuns(tarPid); }))
      << "tar outlived the application";
  EXPECT_EQ(vq::test::read_file(sherpa / "qwen3-asr-0.6b" / "tokens.txt"), "installed");
  EXPECT_GT(names(sherpa).size(), 1u) << "the install left nothing to clean up";

  leftovers::removeAll(sources);
  EXPECT_EQ(names(sherpa), std::set<std::string>{"qwen3-asr-0.6b"});
  EXPECT_EQ(vq::test::read_file(sherpa / "qwen3-asr-0.6b" / "tokens.txt"), "installed");
}

}  // namespace
}  // namespace vqapp

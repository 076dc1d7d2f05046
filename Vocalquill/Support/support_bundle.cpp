/*
 * Collects diagnostic files in a staging folder, zips that folder and returns the zip's path with
 * a list of its files. systemSources fills the inputs from the running process, and generate takes
 * them through eight steps in order. A step that fails throws, and generate then removes the whole
 * work folder and returns a SupportBundleError. Zipping has to be the last step because it packs
 * whatever staging holds at that moment, and the list of files must be read before staging is
 * deleted. After a success the work folder belongs to the caller until discardBundle.
 */
#include "Vocalquill/Support/support_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/Common/shared_library.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "Vocalquill/Support/bundle_text.hpp"

#ifndef VQ_APP_VERSION
#define VQ_APP_VERSION ""
#endif
#ifndef VQ_APP_BUILD
#define VQ_APP_BUILD ""
#endif

namespace vqapp {

AppBundleInfo AppBundleInfo::main() {
  AppBundleInfo info;
  // An empty macro leaves the field unset, and versionText then prints "?".
  if (std::strlen(VQ_APP_VERSION) > 0) info.shortVersion = VQ_APP_VERSION;
  if (std::strlen(VQ_APP_BUILD) > 0) info.version = VQ_APP_BUILD;
  return info;
}

std::string versionText(const std::optional<std::string>& value) {
  return value ? *value : "?";
}

namespace SupportBundleService {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Thrown by the steps with the text the user gets. It does not derive from std::exception, so
// generate needs a handler for it by name.
struct StepFailure {
  std::string message;
};

std::string isoSeconds(Clock::time_point time) {
  // The cast to whole seconds matters because %S can print a fraction for a finer clock.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::time_point_cast<std::chrono::seconds>(time));
}

// Written to a temporary file in the same folder, then renamed over the target.
void writeAtomically(const fs::path& target, std::string_view bytes) {
  // "README.md" is written as "README.md.tmp" beside it. Staying in one folder keeps the rename on
  // one file system, where it replaces the target in a single step.
  fs::path temp = target;
  temp += ".tmp";
  // O_NOFOLLOW refuses a symbolic link waiting under the temporary name, O_TRUNC empties a
  // leftover file, and 0600 keeps the contents to the owner.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    throw StepFailure{fmt::format("Could not write {}: {}", target.filename().string(),
                                  std::strerror(errno))};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from done. An interrupted call is
    // repeated and does not count as a failure.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink can overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw StepFailure{fmt::format("Could not write {}: {}", target.filename().string(),
                                    std::strerror(err))};
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw StepFailure{fmt::format("Could not write {}: {}", target.filename().string(),
                                  std::strerror(err))};
  }
}

// A private folder with an unpredictable name: "Vocalquill-support-XXXXXX" made by mkdtemp.
fs::path makeWorkDirectory(const fs::path& root) {
  std::string pattern = (root / "Vocalquill-support-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw StepFailure{fmt::format("Could not create the bundle folder: {}", std::strerror(errno))};
  }
  return fs::path(buffer.data());
}

void writeModelInventory(const fs::path& staging, const Sources& sources) {
  // Without an application folder the whole bundle fails, whereas a missing LocalWhisper folder is
  // normal and only leaves a note in models.txt.
  if (!sources.applicationSupport) {
    throw StepFailure{"Could not locate the application folder."};
  }
  std::error_code ec;
  fs::directory_iterator it(*sources.applicationSupport / "LocalWhisper", ec);
  if (ec) {
    writeAtomically(staging / "models.txt", "(no LocalWhisper models directory)");
    return;
  }
  std::vector<std::string> lines;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::uintmax_t total = 0;
    std::error_code walkError;
    fs::recursive_directory_iterator walk(it->path(), walkError);
    for (; !walkError && walk != fs::recursive_directory_iterator(); walk.increment(walkError)) {
      struct stat st {};
      if (::lstat(walk->path().c_str(), &st) == 0) {
        // st_blocks counts units of 512 bytes, so this sums the space taken on disk and not the
        // file length: 8 blocks are 4096 bytes, shown as "4 KB". With lstat a symbolic link adds
        // its own blocks and not those of its target.
        total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
      }
    }
    lines.push_back(it->path().filename().string() + "  " + byteCountText(total));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  writeAtomically(staging / "models.txt", text);
}

bool isElf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape. A file shorter than four bytes fails the gcount test and is not taken for ELF.
  return in.gcount() == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

void copyCrashReports(const fs::path& staging, const Sources& sources) {
  std::error_code ec;
  fs::directory_iterator it(sources.crashReports, ec);
  // No crash folder means nothing to add; the step still succeeds.
  if (ec) return;
  // 604800 seconds are 7 × 24 × 3600, the seven days the readme names. A file modified exactly at
  // the cutoff is kept.
  const auto cutoff = sources.now - std::chrono::seconds(604800);
  std::vector<fs::path> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("Vocalquill", 0) != 0) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is skipped here along with folders and
    // devices, and its target never reaches the bundle.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified < cutoff) continue;
    // A core dump holds the process's memory, dictated text and keys included.
    if (isElf(it->path())) continue;
    kept.push_back(it->path());
  }
  // The crashes folder is made only once there is a file for it, so a bundle without reports has
  // no empty folder.
  if (kept.empty()) return;
  if (::mkdir((staging / "crashes").c_str(), 0700) != 0) {
    throw StepFailure{fmt::format("Could not create the crashes folder: {}", std::strerror(errno))};
  }
  for (const auto& file : kept) {
    // A report that cannot be copied, for instance because it has vanished since the scan, is
    // passed over without failing the bundle.
    std::error_code copyError;
    fs::copy_file(file, staging / "crashes" / file.filename(), copyError);
  }
}

// libzip, loaded when a bundle is made instead of at start, so an idle application holds
// neither it nor the compression libraries it brings. The declarations are the library's own
// header's; only the loading is ours.
struct ZipLibrary {
  // decltype takes only the type of each function. Naming it here creates no link-time need for
  // libzip, and the pointers still match its header.
  decltype(&::zip_open) open;
  decltype(&::zip_dir_add) dir_add;
  decltype(&::zip_source_file) source_file;
  decltype(&::zip_file_add) file_add;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_close) close;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_discard) discard;
};

// None when libzip cannot be loaded.
const ZipLibrary* zipLibrary() {
  // The static runs the loading once, even with several threads, and keeps the outcome for the
  // life of the process, so a failed load is not tried again. The handle stays open because the
  // stored pointers lead into the library.
  static const ZipLibrary* const loaded = []() -> const ZipLibrary* {
    void* handle = ::dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static ZipLibrary lib;
    // The chain stops at the first symbol that is missing, and a partly filled table is never
    // handed out: the caller sees the same null as for an absent library.
    const bool complete =
        resolveSymbol(handle, "zip_open", lib.open) &&
        resolveSymbol(handle, "zip_dir_add", lib.dir_add) &&
        resolveSymbol(handle, "zip_source_file", lib.source_file) &&
        resolveSymbol(handle, "zip_file_add", lib.file_add) &&
        resolveSymbol(handle, "zip_source_free", lib.source_free) &&
        resolveSymbol(handle, "zip_close", lib.close) &&
        resolveSymbol(handle, "zip_strerror", lib.strerror) &&
        resolveSymbol(handle, "zip_discard", lib.discard);
    return complete ? &lib : nullptr;
  }();
  return loaded;
}

struct ZipCloser {
  // An archive can exist only after the library was loaded, so the pointer is not null here.
  // discard frees the archive without writing it, which suits every early exit by exception.
  void operator()(zip_t* archive) const { zipLibrary()->discard(archive); }
};

// The staging folder's files under its own name, so the zip unpacks into one folder.
void zipBundleDirectory(const fs::path& staging, const fs::path& target) {
  const ZipLibrary* zip = zipLibrary();
  if (zip == nullptr) throw StepFailure{"Could not create the zip: libzip could not be loaded."};
  int error = 0;
  // ZIP_EXCL makes the open fail if the target already exists, so an existing file is never added
  // to.
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip->open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
  if (!archive) throw StepFailure{"Could not create the zip."};
  const std::string top = staging.filename().string();
  if (zip->dir_add(archive.get(), top.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
    throw StepFailure{"Could not create the zip."};
  }
  std::vector<fs::path> items;
  // This form of the iterator throws filesystem_error, which generate handles.
  for (const auto& entry : fs::recursive_directory_iterator(staging)) items.push_back(entry.path());
  // Sorting puts a folder ahead of its contents, since its path is a prefix of theirs, and gives
  // the zip a fixed order.
  std::sort(items.begin(), items.end());
  for (const auto& item : items) {
    const std::string name = top + "/" + fs::relative(item, staging).generic_string();
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) throw StepFailure{"Could not create the zip."};
    if (S_ISDIR(st.st_mode)) {
      if (zip->dir_add(archive.get(), name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        throw StepFailure{"Could not create the zip."};
      }
    } else if (S_ISREG(st.st_mode)) {
      // Length -1 means up to the end of the file. libzip reads the file only when the archive is
      // closed, so staging must stay in place until then.
      zip_source_t* source = zip->source_file(archive.get(), item.c_str(), 0, -1);
      if (source == nullptr) throw StepFailure{"Could not create the zip."};
      if (zip->file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        // file_add takes over the source only when it succeeds; after a failure it is still ours
        // to free.
        zip->source_free(source);
        throw StepFailure{"Could not create the zip."};
      }
    }
  }
  // The zip is written here. After a failure the archive remains valid, so its error text can be
  // read and the unique_ptr discards it afterwards.
  if (zip->close(archive.get()) != 0) {
    throw StepFailure{fmt::format("Could not create the zip: {}",
                                  zip->strerror(archive.get()))};
  }
  // A successful close has already freed the archive; without the release, ZipCloser would discard
  // it a second time.
  archive.release();
}

std::vector<Entry> listBundleEntries(const fs::path& staging) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(staging, ec);
  if (ec) return entries;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw StepFailure{fmt::format("Could not list the bundle: {}", ec.message())};
    std::error_code statusError;
    // Folders get a zip entry but are left out of this list, so its count can be lower than the
    // zip's own.
    if (!it->is_regular_file(statusError)) continue;
    std::error_code sizeError;
    auto size = it->file_size(sizeError);
    // Names are relative to staging, as in "crashes/report.txt", without the top folder they have
    // in the zip. A size that cannot be read is listed as 0.
    entries.push_back({fs::relative(it->path(), staging).generic_string(),
                       sizeError ? 0 : static_cast<std::int64_t>(size)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

std::string bundleTimestamp(Clock::time_point now) {
  // Two bundles made in the same second share this text, but each lies in a work folder with its
  // own random name.
  return fmt::format("{:%Y%m%d-%H%M%S}", std::chrono::time_point_cast<std::chrono::seconds>(now));
}

std::string byteCountText(std::uintmax_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  const double value = static_cast<double>(bytes);
  // Units are powers of 1000, and the unit is chosen before rounding: 1000 gives "1 KB", 999999
  // gives "1000 KB" and 1000000 gives "1.0 MB".
  if (bytes < 1000 * 1000) return fmt::format("{:.0f} KB", value / 1e3);
  if (bytes < 1000ull * 1000 * 1000) return fmt::format("{:.1f} MB", value / 1e6);
  return fmt::format("{:.2f} GB", value / 1e9);
}

std::string readmeText(Clock::time_point now, const std::string& contact) {
  std::string text;
  text += "# Vocalquill Support Bundle\n";
  text += "\n";
  text += "Generated " + isoSeconds(now) + " for issue\n";
  text += "triage. Please attach this zip to a support email.\n";
  text += "\n";
  text += "## What's inside\n";
  text += "\n";
  // These names and limits repeat what generate and copyCrashReports do, so a change there needs a
  // change here too.
  text += "- `system.txt`         \u2014 app, core and OS versions plus the locale and the machine\n";
  text += "- `settings.json`      \u2014 your settings, with API keys and tokens redacted\n";
  text += "- `providers.txt`      \u2014 which LLM providers are configured (names only)\n";
  text += "- `models.txt`         \u2014 LocalWhisper model files + sizes\n";
  text += "- `recent.log`         \u2014 last 24 hours of app diagnostic log lines\n";
  text += "- `crashes/` (if any)  \u2014 crash reports from the last 7 days\n";
  text += "\n";
  text += "## Privacy\n";
  text += "\n";
  text += "- **API keys and auth tokens are NEVER included**. They live in the\n";
  text += "  desktop's secret store and are not read by this exporter.\n";
  text += "- Recognized dictation text is redacted in logs: it is written as\n";
  text += "  `<private>`, in the app's own log too.\n";
  text += "- Absolute paths containing your home directory are replaced with\n";
  text += "  `~`.\n";
  text += "- Audio recordings are **not** captured (Vocalquill holds audio\n";
  text += "  only in RAM during recognition; nothing is written to disk).\n";
  text += "\n";
  text += "Before sending, you are welcome to open this zip and inspect every\n";
  text += "file. If anything looks wrong, drop the bundle and mail the\n";
  text += "developer directly.\n";
  text += "\n";
  text += "Contact: " + contact;
  return text;
}

std::string systemInfoText(const AppBundleInfo& app, const std::string& coreVersion,
                           const SystemInfo& system) {
  return fmt::format(
      "App:      {} (build {})\nCore:     {}\nOS:       {}\nArch:     {}\nLocale:   {}\nModel:    {}",
      versionText(app.shortVersion), versionText(app.version), coreVersion, system.osVersion,
      system.architecture, system.locale, system.machineModel);
}

std::string providerStatusText(const nlohmann::json& settings) {
  std::string text;
  bool first = true;
  for (const char* id : {"gemini", "claude", "openai", "zhipu", "qwen", "minimax"}) {
    const std::string key = std::string(id) + "_api_key";
    // The order of the tests matters: on a const json, [] needs an existing key, and get throws
    // for a value that is not a string. The key's value is only tested for being empty and never
    // enters the text.
    bool configured = settings.is_object() && settings.contains(key) &&
                      settings[key].is_string() && !settings[key].get<std::string>().empty();
    text += fmt::format("{}{}: {}", first ? "" : "\n", id,
                        configured ? "configured" : "not configured");
    first = false;
  }
  return text;
}

std::string recentLogText(const fs::path& logStore, Clock::time_point now) {
  fs::path rotated = logStore;
  rotated += ".1";
  std::vector<std::string> files;
  // The rotated file holds the older lines, so it goes first to keep the lines in time order.
  for (const auto& file : {rotated, logStore}) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    files.push_back(text.str());
  }
  // Reached only when neither file could be opened; an empty log still counts as available.
  if (files.empty()) return "Log store unavailable on this system.\n";
  return recentLogFromStore(files, now);
}

Sources systemSources(const Defaults& defaults, std::string coreVersion) {
  Sources sources;
  sources.now = Clock::now();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The variable is used only if it is an absolute path to an existing folder. Otherwise the
  // system's temporary folder serves, and "/tmp" if that cannot be found either.
  if (runtime != nullptr && *runtime == '/' && fs::is_directory(runtime, ec)) {
    sources.tempRoot = runtime;
  } else {
    sources.tempRoot = fs::temp_directory_path(ec);
    if (ec) sources.tempRoot = "/tmp";
  }
  sources.app = AppBundleInfo::main();
  sources.coreVersion = std::move(coreVersion);
  sources.system = SystemInfo::read();
  const char* home = std::getenv("HOME");
  // A std::string must not be built from a null pointer, which getenv returns when HOME is unset.
  sources.homePath = home != nullptr ? home : "";
  sources.contactEmail = settings::read(defaults, settings::supportContactEmail);
  sources.settings = defaults.snapshot();
  sources.applicationSupport = Paths::applicationSupport();
  sources.logStore = StandardLogSink::defaultStoreFile();
  sources.crashReports = Paths::stateDirectory() / "crashes";
  return sources;
}

std::variant<Bundle, SupportBundleError> generate(const Sources& sources) {
  const Logger& log = Logger::general();
  log.info("SupportBundle: generating");
  fs::path work;
  try {
    // Kept apart from the main try block, since a failure here leaves no folder to clean up.
    work = makeWorkDirectory(sources.tempRoot);
  } catch (const StepFailure& failure) {
    return SupportBundleError{failure.message};
  }
  const std::string name = "Vocalquill-support-" + bundleTimestamp(sources.now);
  const fs::path staging = work / name;
  const fs::path zipPath = work / (name + ".zip");
  // Logs the step, then lets the optional hook fail it. The hook's text is thrown like a real
  // failure and takes the same cleanup path.
  auto step = [&](int number, std::string_view line) {
    log.info(line);
    if (sources.faultBeforeStep) {
      if (auto fault = sources.faultBeforeStep(number)) throw StepFailure{*fault};
    }
  };
  try {
    // Staging bears the timestamped name because zipBundleDirectory uses it as the zip's top
    // folder.
    if (::mkdir(staging.c_str(), 0700) != 0) {
      throw StepFailure{fmt::format("Could not create the bundle folder: {}", std::strerror(errno))};
    }
    step(1, "SupportBundle: step 1/8 readme");
    writeAtomically(staging / "README.md", readmeText(sources.now, sources.contactEmail));
    step(2, "SupportBundle: step 2/8 system");
    writeAtomically(staging / "system.txt",
                    systemInfoText(sources.app, sources.coreVersion, sources.system));
    step(3, "SupportBundle: step 3/8 settings");
    writeAtomically(staging / "settings.json",
                    redactedSettingsJSON(sources.settings, sources.homePath));
    step(4, "SupportBundle: step 4/8 providers");
    writeAtomically(staging / "providers.txt", providerStatusText(sources.settings));
    step(5, "SupportBundle: step 5/8 models");
    writeModelInventory(staging, sources);
    step(6, "SupportBundle: step 6/8 log export");
    writeAtomically(staging / "recent.log", recentLogText(sources.logStore, sources.now));
    step(7, "SupportBundle: step 7/8 crashes");
    copyCrashReports(staging, sources);
    step(8, "SupportBundle: step 8/8 zip");
    zipBundleDirectory(staging, zipPath);
    // Staging still exists here, and listBundleEntries reads it and not the zip.
    Bundle bundle{zipPath, listBundleEntries(staging)};
    log.info("SupportBundle: wrote {} with {} entries", Public(zipPath.filename().string()),
             bundle.contents.size());
    std::error_code ec;
    // The error is ignored: the zip is finished, and leftover files go with the work folder in
    // discardBundle.
    fs::remove_all(staging, ec);
    return bundle;
  } catch (const StepFailure& failure) {
    std::error_code ec;
    // Removing work and not just staging also takes away a zip that was already written.
    fs::remove_all(work, ec);
    return SupportBundleError{failure.message};
  } catch (const fs::filesystem_error& failure) {
    std::error_code ec;
    fs::remove_all(work, ec);
    // This handler stands before the one for std::exception, the base class, which would otherwise
    // catch the error first. The code's message leaves out the file paths that what() can contain.
    return SupportBundleError{failure.code().message()};
  } catch (const std::exception& failure) {
    // Whatever else stops a step (memory, a library's own error): no bundle, nothing left.
    std::error_code ec;
    fs::remove_all(work, ec);
    return SupportBundleError{failure.what()};
  }
}

void discardBundle(const Bundle& bundle) {
  std::error_code ec;
  // Deletes the folder around the zip with everything in it, so pass only a bundle that came from
  // generate. A folder that is already gone is no error.
  fs::remove_all(bundle.zipPath.parent_path(), ec);
}

}  // namespace SupportBundleService
}  // namespace vqapp

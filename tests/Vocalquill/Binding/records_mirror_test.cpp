// The shell's records (Types.hpp, and their lines in Wire.hpp) against the core's
// (core/shared-types, and their lines in ffi/vocalquill-ffi/codec.hpp). The two are written by
// hand on each side of the interface; these tests fail as soon as one changes without the other.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tests/Vocalquill/Binding/record_mirror.hpp"
#include "tests/ffi/vocalquill-ffi/hex.hpp"

namespace vqapp {
namespace {

using mirror::Comparison;
using vq::test::to_hex;

std::string linesOf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

template <class C, class S>
void compare(Comparison& c, const char* name) {
  c.type<C, S>(name);
}

// A fresh value written by each side's codec.
template <class C>
std::string coreFreshBytes() {
  CoreBuffer b = vq::ffi::lower(C{});
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  vq::ffi::free_buffer(b);
  return to_hex(s);
}
template <class S>
std::string shellFreshBytes() {
  const std::vector<std::uint8_t> bytes = writeAll(S{});
  return to_hex(std::string(bytes.begin(), bytes.end()));
}

struct Mirrored {
  const char* name;
  void (*compare)(Comparison&, const char*);
  std::string (*coreFresh)();
  std::string (*shellFresh)();
};
template <class C, class S>
Mirrored mirrored(const char* name) {
  return {name, &compare<C, S>, &coreFreshBytes<C>, &shellFreshBytes<S>};
}
#define VQ_MIRRORED(T) mirrored<vq::T, vqapp::T>(#T)

// Every type with a codec line of its own; the types of their fields are compared with them.
const Mirrored kMirrored[] = {
    VQ_MIRRORED(TriggerEvent),      VQ_MIRRORED(SessionState),    VQ_MIRRORED(RecordingMode),
    VQ_MIRRORED(NotificationLevel), VQ_MIRRORED(SttProviderKind), VQ_MIRRORED(SegmentHandle),
    VQ_MIRRORED(PendingPolish),     VQ_MIRRORED(FinalTranscript), VQ_MIRRORED(InjectionResult),
    VQ_MIRRORED(HttpHeader),        VQ_MIRRORED(HttpRequest),     VQ_MIRRORED(HttpResponse),
    VQ_MIRRORED(PolishError),       VQ_MIRRORED(TransportError),  VQ_MIRRORED(FfiScanResult),
    VQ_MIRRORED(FfiScanError),      VQ_MIRRORED(FfiSherpaError),  VQ_MIRRORED(FfiVadError),
    VQ_MIRRORED(VadConfig),         VQ_MIRRORED(SttConfig),       VQ_MIRRORED(SttOpts),
};

TEST(RecordsMirror, TheShellSpellsEveryRecordAsTheCoreDeclaresIt) {
  Comparison c;
  for (const Mirrored& m : kMirrored) m.compare(c, m.name);
  EXPECT_TRUE(c.drifts().empty()) << "the shell's records differ from the core's:"
                                  << linesOf(c.drifts());
}

// The same defaults on both sides: a value either side makes fresh reads the same on the other.
TEST(RecordsMirror, AFreshValueIsTheSameBytesOnBothSides) {
  for (const Mirrored& m : kMirrored) EXPECT_EQ(m.coreFresh(), m.shellFresh()) << m.name;
}

// The canonical signatures of interface.def, and the names of its callback interfaces.
const char* const kSignatures[] = {
#define VQ_FUNC(name, result, params, sig) sig,
#define VQ_METHOD(object, name, result, params, sig) sig,
#define VQ_CONSTRUCTOR(object, result, params, sig) sig,
#define VQ_CALLBACK_METHOD(iface, name, params, sig) sig,
#include "ffi/vocalquill-ffi/interface.def"
};
const char* const kCallbackInterfaces[] = {
#define VQ_CALLBACK_BEGIN(iface, Name) #Name,
#include "ffi/vocalquill-ffi/interface.def"
};

// A type a signature names begins with a capital (the built-in ones do not); an object's or a
// callback interface's name before a method is followed by a dot.
TEST(RecordsMirror, EveryTypeTheInterfaceNamesIsCompared) {
  std::set<std::string> compared;
  for (const Mirrored& m : kMirrored) compared.insert(m.name);
  const std::set<std::string> callbacks(std::begin(kCallbackInterfaces),
                                        std::end(kCallbackInterfaces));
  std::set<std::string> missing;
  for (std::string_view sig : kSignatures) {
    for (std::size_t i = 0; i < sig.size();) {
      if (!std::isalpha(static_cast<unsigned char>(sig[i]))) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < sig.size() &&
             (std::isalnum(static_cast<unsigned char>(sig[end])) || sig[end] == '_')) {
        ++end;
      }
      const std::string word(sig.substr(i, end - i));
      const bool beforeMethod = end < sig.size() && sig[end] == '.';
      if (std::isupper(static_cast<unsigned char>(word[0])) && !beforeMethod &&
          !callbacks.contains(word) && !compared.contains(word)) {
        missing.insert(word);
      }
      i = end;
    }
  }
  EXPECT_TRUE(missing.empty()) << "named by interface.def but not compared: "
                               << mirror::joined({missing.begin(), missing.end()});
}

}  // namespace
}  // namespace vqapp

// The comparison itself, on pairs of small records that differ as real ones could.
namespace drift {
// A field named in one word is spelled alike on both sides, so one record can stand for both;
// each side has its own codec line for it, or none.
struct Relisted {
  std::string url;
  std::string method;
};
struct Unlisted {
  std::string text;
};
namespace core {
struct Renamed {
  std::uint32_t file_count = 0;
  std::string dict_path;
};
struct Reordered {
  std::string model_dir;
  std::uint32_t num_threads = 0;
};
struct Retyped {
  std::uint32_t num_threads = 0;
};
struct Grown {
  std::string text;
};
struct Wrapped {
  std::optional<std::vector<std::string>> hotwords;
};
enum class Level : std::uint8_t { Info, Warning };
struct Outcome {
  struct Done {};
  struct Failed {
    std::string message;
  };
  std::variant<Done, Failed> value;
};
}  // namespace core
namespace shell {
struct Renamed {
  std::uint32_t fileCount = 0;
  std::string dictionaryPath;
};
struct Reordered {
  std::uint32_t numThreads = 0;
  std::string modelDir;
};
struct Retyped {
  std::uint16_t numThreads = 0;
};
struct Grown {
  std::string text;
  bool final = false;
};
struct Wrapped {
  std::vector<std::string> hotwords;
};
enum class Level : std::uint8_t { info, warning, error };
struct Outcome {
  struct done {};
  struct failure {
    std::string message;
  };
  std::variant<done, failure> value;
};
}  // namespace shell
}  // namespace drift

namespace vq::ffi {
VQ_RECORD(drift::core::Renamed, v.file_count, v.dict_path)
VQ_RECORD(drift::core::Reordered, v.model_dir, v.num_threads)
VQ_RECORD(drift::core::Retyped, v.num_threads)
VQ_RECORD(drift::core::Grown, v.text)
VQ_RECORD(drift::Relisted, v.url, v.method)
VQ_RECORD(drift::Unlisted, v.text)
VQ_RECORD(drift::core::Wrapped, v.hotwords)
VQ_ENUM(drift::core::Level, 2)
VQ_ENUM(drift::core::Outcome, 2)
VQ_RECORD(drift::core::Outcome::Done)
VQ_RECORD(drift::core::Outcome::Failed, v.message)
}  // namespace vq::ffi

namespace vqapp {
VQAPP_RECORD(drift::shell::Renamed, v.fileCount, v.dictionaryPath)
VQAPP_RECORD(drift::shell::Reordered, v.numThreads, v.modelDir)
VQAPP_RECORD(drift::shell::Retyped, v.numThreads)
VQAPP_RECORD(drift::shell::Grown, v.text)
VQAPP_RECORD(drift::Relisted, v.method, v.url)
VQAPP_RECORD(drift::shell::Wrapped, v.hotwords)
VQAPP_ENUM(drift::shell::Level, 2)
VQAPP_ENUM(drift::shell::Outcome, 2)
VQAPP_RECORD(drift::shell::Outcome::done)
VQAPP_RECORD(drift::shell::Outcome::failure, v.message)

namespace {

TEST(RecordsMirror, EachKindOfDriftIsReported) {
  struct Case {
    void (*compare)(mirror::Comparison&, const char*);
    const char* name;
    std::vector<std::string> reported;
  } cases[] = {
      {&compare<drift::core::Renamed, drift::shell::Renamed>,
       "Renamed",
       {"Renamed: fields (file_count, dict_path) in the core, (fileCount, dictionaryPath) in the "
        "shell"}},
      {&compare<drift::core::Reordered, drift::shell::Reordered>,
       "Reordered",
       {"Reordered: fields (model_dir, num_threads) in the core, (numThreads, modelDir) in the "
        "shell",
        "Reordered.model_dir: of type std::string in the core, unsigned int in the shell",
        "Reordered.num_threads: of type unsigned int in the core, std::string in the shell"}},
      {&compare<drift::core::Retyped, drift::shell::Retyped>,
       "Retyped",
       {"Retyped.num_threads: of type unsigned int in the core, short unsigned int in the shell"}},
      {&compare<drift::core::Grown, drift::shell::Grown>,
       "Grown",
       {"Grown: fields (text) in the core, (text, final) in the shell",
        "Grown: the VQAPP_RECORD line of Vocalquill/Binding/Wire.hpp lists (text), the record "
        "declares (text, final)"}},
      {&compare<drift::Relisted, drift::Relisted>,
       "Relisted",
       {"Relisted: the VQAPP_RECORD line of Vocalquill/Binding/Wire.hpp lists (method, url), the "
        "record declares (url, method)"}},
      {&compare<drift::Unlisted, drift::Unlisted>,
       "Unlisted",
       {"Unlisted: no VQAPP_RECORD line in Vocalquill/Binding/Wire.hpp"}},
      {&compare<drift::core::Wrapped, drift::shell::Wrapped>,
       "Wrapped",
       {"Wrapped.hotwords: of type std::optional<std::vector<std::string>> in the core, "
        "std::vector<std::string> in the shell"}},
      {&compare<drift::core::Level, drift::shell::Level>,
       "Level",
       {"Level: cases (Info, Warning) in the core, (info, warning, error) in the shell",
        "Level: the VQAPP_ENUM line of Vocalquill/Binding/Wire.hpp counts 2 cases, the shell has "
        "3"}},
      {&compare<drift::core::Outcome, drift::shell::Outcome>,
       "Outcome",
       {"Outcome: cases (Done, Failed) in the core, (done, failure) in the shell"}},
  };
  for (const Case& c : cases) {
    mirror::Comparison comparison;
    c.compare(comparison, c.name);
    EXPECT_EQ(comparison.drifts(), c.reported) << c.name << linesOf(comparison.drifts());
  }
}

}  // namespace
}  // namespace vqapp

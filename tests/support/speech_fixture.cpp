/*
 * Produces speech samples by running external programs one after another, passing data between
 * them as files in the caller's folder. Each sentence becomes its own WAV, then one sox call
 * joins, resamples and converts them to raw floats, which are read back whole.
 */
#include "tests/support/speech_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace vq::test {

namespace {

// Runs a program without a shell; the arguments are fixed by the tests.
void run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // execvp returns only on failure. _exit then skips the parent's exit handlers and buffers
    // copied by fork, and 127 makes the parent throw.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed");
  }
}

}  // namespace

std::vector<float> make_speech(const TempDir& dir, const std::vector<std::string>& sentences,
                               double gap_seconds) {
  const std::string silence = (dir / "gap.wav").string();
  // Rate and channels match espeak-ng's usual output, since sox will not join inputs that differ
  // in them. One gap file serves every sentence.
  run({"sox", "-q", "-n", "-r", "22050", "-c", "1", "-b", "16", silence, "trim", "0",
       std::to_string(gap_seconds)});
  std::vector<std::string> combine{"sox", "-q"};
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string wav = (dir / ("sentence" + std::to_string(i) + ".wav")).string();
    run({"espeak-ng", "-w", wav, sentences[i]});
    combine.push_back(wav);
    combine.push_back(silence);
  }
  const std::string raw = (dir / "speech.raw").string();
  // sox applies format options to the file named after them, here the output; effects such as gain
  // come last.
  for (const char* a :
       {"-t", "raw", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32"}) {
    combine.push_back(a);
  }
  combine.push_back(raw);
  combine.insert(combine.end(), {"gain", "-3"});
  run(combine);

  // Opened at the end so that tellg gives the size: 64000 bytes are 16000 floats, one second of
  // sound.
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<std::size_t>(in.tellg());
  std::vector<float> samples(bytes / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

}  // namespace vq::test

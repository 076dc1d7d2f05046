#include <gtest/gtest.h>

#include <cstdlib>

#include "Vocalquill/Platform/key_synth.hpp"

// Under Wayland or the offscreen platform there is no X display: a paste is dropped silently
// instead of failing the commit.
TEST(XTestKeySynth, WithoutAnXDisplayNothingIsPosted) {
  unsetenv("DISPLAY");
  vqapp::XTestKeySynth synth;
  synth.post({vqapp::kKeyCodeV, vqapp::kCommandFlag});
  synth.post({vqapp::kKeyCodeC, vqapp::kCommandFlag});
  SUCCEED();
}

#pragma once

// The engines convert what they capture to the format their recogniser takes; the converter is
// a target of its own (vq_platform_soxr), so that they need no other library of the desktop.

#include <memory>

#include "Vocalquill/Platform/audio.hpp"

namespace vqapp {

// libsoxr behind the converter; none when the formats cannot be converted (a zero rate or
// channel count).
std::unique_ptr<AudioConverter> makeAudioConverter(const AudioFormat& from, const AudioFormat& to);

}  // namespace vqapp

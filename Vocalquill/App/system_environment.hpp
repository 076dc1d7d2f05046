#pragma once

// The coordinator's environment on this desktop: the Linux platform layers, the settings file,
// the key store, the engines and the real core.
//
// VOCALQUILL_AUDIO_CLIP=<file.wav> replaces the microphone by a recorded clip replayed at the
// pace of a device (for machines without a sound card, and for the end-to-end run under Xvfb);
// the clip counts as an authorized microphone.

#include <memory>

#include "Vocalquill/App/desktop_layers.hpp"
#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

// The coordinator's environment on the application's layers.
SessionManagerEnvironment systemEnvironment(std::shared_ptr<Queue> mainQueue,
                                            const DesktopLayers& layers);
// The same on layers of its own (a program that opens no settings window).
SessionManagerEnvironment systemEnvironment(std::shared_ptr<Queue> mainQueue);

}  // namespace vqapp

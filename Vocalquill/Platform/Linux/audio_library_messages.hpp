#pragma once

// The audio libraries under PortAudio (ALSA, JACK) print what they find while probing the
// machine's devices to stderr by default: hundreds of lines per look on a machine without a
// sound server. Routed here, each goes to the log store at debug level instead (never to the
// terminal), in the "speech" category.

namespace vqapp::audio_messages {

// Hands ALSA's and JACK's message functions to the log, for the libraries that are loaded now
// (load PortAudio first); nothing for one that is not. Safe to call again, from any thread.
void routeToLog();

}  // namespace vqapp::audio_messages

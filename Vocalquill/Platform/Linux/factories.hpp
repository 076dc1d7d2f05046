#pragma once

// The Linux desktop's implementations of the platform contracts, as the application builds them
// at start (App/desktop_layers.cpp, which names the few built elsewhere) and the tests of the real
// layers do. Everything else
// reaches a layer through its contract only.

#include <filesystem>
#include <memory>

#include "Vocalquill/Platform/Linux/soxr_audio_converter.hpp"
#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/event_tap.hpp"
#include "Vocalquill/Platform/folder_watch.hpp"
#include "Vocalquill/Platform/keychain.hpp"
#include "Vocalquill/Platform/login_item.hpp"
#include "Vocalquill/Platform/permissions.hpp"
#include "Vocalquill/Platform/speech.hpp"
#include "Vocalquill/Platform/url_opener.hpp"
#include "Vocalquill/Platform/whisper.hpp"

namespace vqapp {

// AT-SPI: trusted means the accessibility bus is enabled (org.a11y.Status.IsEnabled on the
// session bus's org.a11y.Bus); a trust request sets that property, as screen readers do. The
// focused element is looked up on the accessibility bus, from the desktop through the active
// window, and kept only while it stays focused. The lookups run on a thread of the reader's own,
// each call answering with the read that the previous call asked for, so the main thread never
// waits for another application; every D-Bus call has a short time-out (the read of a selection's
// text one that fits its length; a selection over 100,000 characters is not read at all). Focus
// events are followed on that thread's own connection; the switch on the GLib main context that
// the Qt event loop runs. An application is found by the process id of its connection to the
// accessibility bus, among the applications its registry lists, on the same thread.
std::shared_ptr<Accessibility> makeAtspiAccessibility();

// X11: the window manager's _NET_ACTIVE_WINDOW, or without one the input focus, walked up to the
// window that carries WM_CLASS. A connection of its own on $DISPLAY; every read is bounded.
std::shared_ptr<ActiveWindow> makeX11ActiveWindow();

// The machine's microphones through PortAudio. Every instance shares the process's one
// PortAudio, which runs only while a capture engine exists or a look at the devices is under
// way (portaudio_runtime.hpp), so each look reads the devices there are now. canCapture() asks
// `microphoneProbe` (vocalquill-microphone-probe, microphone_probe.hpp) while no capture engine
// exists, so that the audio libraries' plugins stay out of this process; without that program
// it looks here. canCaptureForRecording() does not look when the last look, or the last capture
// start, found the microphone: the recording starts PortAudio here anyway and its start is the
// look (a failed start is counted, and the next answer looks again).
std::shared_ptr<AudioSystem> makePortAudioSystem(std::filesystem::path microphoneProbe = {});

// The X selections CLIPBOARD and PRIMARY on the display of $DISPLAY, held and served by a thread
// of the layer's own, with XTest for the keystrokes and XFixes for the selections' history.
// Reads use a connection of their own, so a selection held by this process (its toolkit's
// windows answer on the main thread) is read like any other. Without an X display nothing is
// read and nothing offered.
std::shared_ptr<Clipboard> makeX11Clipboard();

// XInput 2.1 raw key events from the root window of $DISPLAY, read on the Qt event loop (a
// QCoreApplication must exist); unlike 2.0 they arrive while another client grabs the keyboard.
// Only right-Super changes leave the layer (as key code 54); the Command flag is computed from
// both Super keys, and no other key is looked at beyond its keysym. Without an X display
// (Wayland, offscreen) or without XInput 2.1, start returns false and failure() says which.
std::unique_ptr<EventTap> makeXInputEventTap();

// The desktop's file change notices through Qt (inotify on Linux); used on the Qt main thread.
std::shared_ptr<FolderWatch> makeQtFolderWatch();

// The process's keychain: the Secret Service (secret_service_keychain.hpp) unless a test
// replaced it.
std::shared_ptr<Keychain> systemKeychain();
void setSystemKeychain(std::shared_ptr<Keychain> keychain);

// An autostart entry that starts `executable` (the running program when empty).
std::shared_ptr<LoginItem> makeXdgLoginItem(std::filesystem::path executable = {});

// Linux: the microphone counts as authorized when the audio layer can capture from its default
// input, and as denied when it cannot (there is no permission to refuse; each look looks for a
// device again, AudioSystem::canCapture); there is no system speech recognition, so nothing to
// ask for.
std::shared_ptr<Permissions> makeLinuxPermissions(std::shared_ptr<AudioSystem> audio);

std::shared_ptr<SpeechFramework> makeLinuxSpeechFramework();

// Linux: http, https and file locations go to xdg-open, started without a shell so the location
// reaches it as one argument. A system-settings location has no page on this desktop and is
// only logged. The sound settings are the first of the known sound settings programs found on
// PATH (the desktop's own first: GNOME's or KDE's settings, then PulseAudio's volume control,
// MATE's and Cinnamon's), opened on their input page where they have one.
std::shared_ptr<UrlOpener> makeXdgUrlOpener();

// The Linux recogniser: sherpa-onnx's offline Whisper models, the files pickWhisperModelFiles
// picks taken from the model folder itself. Loading and decoding run on one worker thread shared by
// every recogniser; audio longer than a window is decoded window by window, one result each.
std::shared_ptr<WhisperPlatform> makeSherpaWhisperPlatform(std::shared_ptr<Queue> main);

}  // namespace vqapp

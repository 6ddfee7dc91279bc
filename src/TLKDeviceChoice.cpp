/*
 * Turns command-line flags into device settings in two steps: parseDeviceChoice reads the
 * --audio-device= and --camera= values and rejects any other argument starting with "--", and
 * applyDeviceChoice maps those values onto the options' audio device and camera factory.
 * deviceOptionsFromCommandLine chains both and prints the error with usage on failure.
 */
#include "TLKDeviceChoice.h"

#include <cstdio>
#include <string_view>

#include "Platform/Audio/AlsaAudioDevice.h"
#include "Platform/Camera/V4L2CaptureDevice.h"

namespace tlk {

namespace {

// The text after "kind:" in a name, or `fallback` for the bare kind; none for another kind.
std::optional<std::string> argumentOf(const std::string& name, std::string_view kind, std::string fallback) {
  // Example with kind "alsa": "alsa" gives the fallback, "alsa:front" gives "front", while "alsa:"
  // and "alsaX" give none and so count as another kind.
  if (name == kind) return fallback;
  if (name.size() > kind.size() + 1 && name.starts_with(kind) && name[kind.size()] == ':') {
    return name.substr(kind.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<TLKDeviceChoice> parseDeviceChoice(int argc, const char* const* argv, std::string* error) {
  TLKDeviceChoice choice;
  // Arguments without a leading "--" are skipped, and a repeated flag keeps its last value.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--audio-device=")) {
      choice.audio = arg.substr(15);
    } else if (arg.starts_with("--camera=")) {
      choice.camera = arg.substr(9);
    } else if (arg.starts_with("--")) {
      if (error) *error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
  }
  return choice;
}

bool applyDeviceChoice(const TLKDeviceChoice& choice, TLKitOptions& options, std::string* error) {
  if (auto pcm = argumentOf(choice.audio, "alsa", "default")) {
    options.audioDevices = AlsaAudioDevice::create({.pcmName = *pcm});
  } else if (choice.audio != "virtual") {
    if (error) *error = "unknown audio device \"" + choice.audio + "\": virtual, alsa or alsa:PCM";
    return false;
  }
  if (auto path = argumentOf(choice.camera, "v4l2", "")) {
    // The list is built each time the factory is called: a bare v4l2 enumerates devices, a path
    // opens just that one.
    options.cameras = [path = *path] {
      return path.empty() ? camera::V4L2CaptureDevice::enumerate()
                          : std::vector<std::shared_ptr<camera::CaptureDevice>>{
                                camera::V4L2CaptureDevice::create(path)};
    };
  } else if (choice.camera == "none") {
    options.cameras = [] { return std::vector<std::shared_ptr<camera::CaptureDevice>>{}; };
  } else if (choice.camera != "synthetic") {
    if (error) *error = "unknown camera \"" + choice.camera + "\": synthetic, v4l2, v4l2:/dev/videoN or none";
    return false;
  }
  return true;
}

const char* deviceChoiceUsage() {
  return "  --audio-device=virtual|alsa|alsa:PCM   sound card (default: virtual)\n"
         "  --camera=synthetic|v4l2|v4l2:/dev/videoN|none   camera (default: synthetic)\n";
}

bool deviceOptionsFromCommandLine(int argc, const char* const* argv, TLKitOptions& options) {
  std::string error;
  const auto choice = parseDeviceChoice(argc, argv, &error);
  if (choice && applyDeviceChoice(*choice, options, &error)) return true;
  // argv[0] names the program in the usage line when there is one.
  std::fprintf(stderr, "%s\nusage: %s [options]\n%s", error.c_str(), argc > 0 ? argv[0] : "tlkit",
               deviceChoiceUsage());
  return false;
}

}  // namespace tlk

#pragma once

#include <optional>
#include <string>

#include "TLKit.h"

namespace tlk {

// The sound card and camera a user picked by name:
//   audio  "virtual" (the default: clocked by the service's runtime), "alsa" (ALSA's "default" PCM) or
//          "alsa:PCM" ("alsa:plughw:1,0");
//   camera "synthetic" (the default: a moving test picture), "v4l2" (the cameras found under /dev),
//          "v4l2:/dev/videoN", or "none".
struct TLKDeviceChoice {
  std::string audio = "virtual";
  std::string camera = "synthetic";
};

// Takes --audio-device=NAME and --camera=NAME from a command line; none when another option starting
// with "--" is given, with the reason in `error`.
std::optional<TLKDeviceChoice> parseDeviceChoice(int argc, const char* const* argv, std::string* error);
// Puts the chosen devices into the options (the defaults stay for "virtual" and "synthetic"); false, with
// the reason, for a name it does not know.
bool applyDeviceChoice(const TLKDeviceChoice& choice, TLKitOptions& options, std::string* error);
// The usage lines of the two options.
const char* deviceChoiceUsage();
// Both steps for a program's command line; on a mistake it prints the reason and the usage to standard
// error and returns false.
bool deviceOptionsFromCommandLine(int argc, const char* const* argv, TLKitOptions& options);

}  // namespace tlk

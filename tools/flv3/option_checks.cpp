/*
 * Builds the CLI11 validators that judge option text before a command runs. Each lambda returns an
 * empty string to accept the text, or a message that CLI11 reports as the error. The two numeric
 * checks share FiniteNumber and differ in whether 0 passes.
 */
#include "option_checks.h"

#include <cmath>
#include <string>

namespace flv3 {

namespace {

// The number in text; false when text is no number or not finite.
bool FiniteNumber(const std::string& text, double& value) {
  // A NaN compares false with everything, so the callers' range tests alone would accept it;
  // isfinite turns it away here, along with infinities.
  return CLI::detail::lexical_cast(text, value) && std::isfinite(value);
}

}  // namespace

CLI::Validator TimeInMs() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0.0;
        if (!FiniteNumber(text, value) || value < 0.0) return "'" + text + "' is no time: give milliseconds, 0 or more";
        return {};
      },
      "MS>=0", "TimeInMs");
}

CLI::Validator FrameRate() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0.0;
        if (!FiniteNumber(text, value) || value <= 0.0) return "'" + text + "' is no frame rate: give frames per second above 0";
        return {};
      },
      "FPS>0", "FrameRate");
}

CLI::Validator VideoCodecToWrite() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text == "h263" || text == "h264" || text == "screen") return {};
        if (text == "vp6") {
          return "VP6 cannot be written: the reference host has no VP6 encoder; choose h263, h264 or screen";
        }
        return "'" + text + "' is no codec to encode: choose h263, h264 or screen";
      },
      "{h263,h264,screen}", "VideoCodecToWrite");
}

}  // namespace flv3

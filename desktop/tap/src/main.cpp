/*
 * Opens the standard descriptors before the PulseAudio hardware object exists, then hands both to
 * the program with its arguments.
 */
#include "platform/pulse/pulse_hardware.hpp"
#include "program/standard_descriptors.hpp"
#include "program/tap_program.hpp"

int main(int argc, char** argv) {
  const auto standard = quornvale_tap::program::open_standard_descriptors();
  quornvale_tap::platform::pulse::PulseHardware hardware;
  quornvale_tap::program::run_tap_program(hardware, standard, argc, argv);
}

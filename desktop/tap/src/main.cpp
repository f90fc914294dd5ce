#include "platform/pulse/pulse_hardware.hpp"
#include "program/tap_program.hpp"

int main(int argc, char** argv) {
  quornvale_tap::platform::pulse::PulseHardware hardware;
  quornvale_tap::program::run_tap_program(hardware, argc, argv);
}

// The tap program on the scripted hardware, for tests only.
#include "program/standard_descriptors.hpp"
#include "program/tap_program.hpp"
#include "sim_hardware.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
  const auto standard = quornvale_tap::program::open_standard_descriptors();
  // getenv returns null for an unset variable, and a std::string cannot be built from null. The
  // empty string makes SimHardware go without a script or a log.
  const auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  quornvale_tap::sim::SimHardware hardware(env("QUORNVALE_TAP_SIM_SCRIPT"), env("QUORNVALE_TAP_SIM_LOG"));
  quornvale_tap::program::run_tap_program(hardware, standard, argc, argv);
}

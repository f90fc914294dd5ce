#pragma once

namespace quornvale_tap::program {

// What the program found of its standard descriptors when it started.
struct StandardDescriptors {
  bool output_was_closed = false;
};

// Opens the null device on each of descriptors 0 to 2 that is closed, so that nothing the
// program opens later takes its place (audio and status lines would go into it). Call it before
// anything opens a descriptor.
StandardDescriptors open_standard_descriptors();

}  // namespace quornvale_tap::program

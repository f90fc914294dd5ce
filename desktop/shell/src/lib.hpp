#pragma once

// The desktop program: `run` starts the application and returns only when its event loop ends.
namespace quornvale_desktop_lib {

// Takes the program's arguments, program path first; returns the process's exit status. Exits with status 101 itself when the program cannot start
// or run.
int run(int argc, char** argv);

}  // namespace quornvale_desktop_lib

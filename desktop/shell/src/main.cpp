/*
 * Hands the process's arguments to the library and returns its exit status.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return quornvale_desktop_lib::run(argc, argv); }

#include "lib.hpp"

int main() { return quornvale_desktop_lib::run(); }

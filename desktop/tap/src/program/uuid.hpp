#pragma once

#include <string>

namespace quornvale_tap::program {

// A fresh random (version 4) UUID as 36 characters: upper-case hexadecimal digits in groups of
// 8, 4, 4, 4 and 12, joined by "-".
std::string random_uuid();

}  // namespace quornvale_tap::program

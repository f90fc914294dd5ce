#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Random identifiers and secrets, from the system's cryptographic random source.
namespace quornvale_devservice::ids {

// `bytes` random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);
// A random UUID (version 4) in its usual text form.
std::string new_uuid();
// A one-time sign-in code: 10 upper-case letters and digits, without look-alikes (0/O, 1/I).
std::string new_code();
// The code as people read it: "XXXXX-XXXXX".
std::string show_code(std::string_view code);
// What someone typed, reduced to the code: hyphens and blanks dropped, upper case. Empty when
// the rest is not 10 letters and digits.
std::string read_code(std::string_view typed);
// SHA-256 as lower-case hex; secrets are kept only as their hash.
std::string sha256_hex(std::string_view text);

}  // namespace quornvale_devservice::ids

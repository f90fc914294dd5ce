#pragma once

#include <concepts>
#include <ostream>
#include <string>

namespace quornvale_tap::testing {

// A case of a parameterised test prints as its name, which is what ctest lists. Bring it in with
// `using quornvale_tap::testing::PrintTo;` beside the case types.
template <typename Case>
  requires requires(const Case& c) {
    { c.name } -> std::convertible_to<const char*>;
  }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The test name of a case, for INSTANTIATE_TEST_SUITE_P.
inline constexpr auto name_of = [](const auto& info) { return std::string(info.param.name); };

}  // namespace quornvale_tap::testing

#pragma once

#include "json_nesting.hpp"

// How deep the JSON that clients send may nest: the web service's request bodies and the
// speech-to-text stream's messages alike.
namespace quornvale_devservice {

inline constexpr int kDeepestJson = 32;

}  // namespace quornvale_devservice

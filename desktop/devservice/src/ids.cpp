/*
 * Draws random bytes from OpenSSL and shapes them into hex strings, version 4 UUIDs and sign-in
 * codes, and hashes text with SHA-256. When OpenSSL reports a failure, the helpers throw
 * std::runtime_error, so no caller receives a partly filled value. A code made by new_code
 * survives show_code followed by read_code unchanged.
 */
#include "ids.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>
#include <vector>

namespace quornvale_devservice::ids {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeLength = 10;

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("no random bytes");
  return bytes;
}

std::string hex(const unsigned char* bytes, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string random_hex(std::size_t count) {
  const auto bytes = random_bytes(count);
  return hex(bytes.data(), bytes.size());
}

std::string new_uuid() {
  auto bytes = random_bytes(16);
  // Fixes the version and variant bits: 0xFF in byte 6 becomes 0x4F, and 0xFF in byte 8 becomes
  // 0xBF.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  const auto h = hex(bytes.data(), bytes.size());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string new_code() {
  // 32 letters and digits: a byte's low five bits pick one without bias.
  const auto bytes = random_bytes(kCodeLength);
  std::string code;
  for (const auto b : bytes) code += kCodeAlphabet[b & 0x1F];
  return code;
}

// Needs at least 5 characters; substr throws std::out_of_range on fewer.
std::string show_code(std::string_view code) {
  return std::string(code.substr(0, 5)) + "-" + std::string(code.substr(5));
}

// "abcde-fghjk" gives "ABCDEFGHJK". Only the length and character class are checked, so 0 or O
// passes here though new_code never produces them.
std::string read_code(std::string_view typed) {
  std::string code;
  for (const char c : typed) {
    if (c == '-' || c == ' ') continue;
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return code.size() == kCodeLength ? code : std::string();
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return hex(digest, size);
}

}  // namespace quornvale_devservice::ids

// PIN hashing (argon2id, PHC strings), SHA-256, hex text and the OS random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "api/error.h"

namespace zelmor::api {

// The text of the 500 answered when the random source fails.
inline constexpr std::string_view kRandomFailureText = "csprng disponible";

// `n` bytes from the OS cryptographic random source, or the source's failure text.
std::expected<std::string, std::string> random_bytes(size_t n);

// `n` random bytes as 2n lower-case hex digits (session tokens, API keys); a failing random
// source is the 500 "csprng disponible", so the caller answers instead of dropping the request.
ApiResult<std::string> random_hex(size_t n);

// Makes random_bytes fail while it lives (tests only).
class RandomFailureForTesting {
 public:
  RandomFailureForTesting();
  ~RandomFailureForTesting();
  RandomFailureForTesting(const RandomFailureForTesting&) = delete;
  RandomFailureForTesting& operator=(const RandomFailureForTesting&) = delete;
};

// The PHC text of argon2id (v=19, m=19456, t=2, p=1, 16-byte random salt, 32-byte output) of
// the PIN's bytes as given: 97 characters. Failure: the random source's or argon2's text.
// Takes about 20 ms and 19 MiB.
std::expected<std::string, std::string> hash_pin(std::string_view pin);

// True when `stored` is a PHC argon2 string (any variant and parameters it names) whose output
// matches the PIN; false for anything that does not parse. Constant-time comparison.
bool verify_pin(std::string_view pin, std::string_view stored);

using Sha256 = std::array<uint8_t, 32>;

// SHA-256 of the bytes.
Sha256 sha256_digest(std::string_view bytes);

// Two lower-case hex digits per byte, high half first.
std::string hex_encode(std::span<const uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

}  // namespace zelmor::api

// libargon2 and OpenSSL behind plain functions; their C types stay in this file.
#include "api/credentials.h"

#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>

namespace zelmor::api {

namespace {

constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKib = 19456;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;

std::atomic<int> g_random_failures{0};

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "RAND_bytes failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

std::expected<std::string, std::string> random_bytes(size_t n) {
  if (g_random_failures.load() > 0)
    return std::unexpected(std::string("random source unavailable"));
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return std::unexpected(openssl_error_text());
  }
  return out;
}

ApiResult<std::string> random_hex(size_t n) {
  auto bytes = random_bytes(n);
  if (!bytes) return std::unexpected(ApiError::internal(std::string(kRandomFailureText)));
  return hex_encode(*bytes);
}

RandomFailureForTesting::RandomFailureForTesting() { ++g_random_failures; }
RandomFailureForTesting::~RandomFailureForTesting() { --g_random_failures; }

std::expected<std::string, std::string> hash_pin(std::string_view pin) {
  auto salt = random_bytes(kSaltLen);
  if (!salt) return std::unexpected(salt.error());
  size_t len = argon2_encodedlen(kTimeCost, kMemoryKib, kLanes, kSaltLen, kHashLen, Argon2_id);
  std::string encoded(len, '\0');
  int rc =
      argon2id_hash_encoded(kTimeCost, kMemoryKib, kLanes, pin.data(), pin.size(), salt->data(),
                            salt->size(), kHashLen, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return encoded;
}

bool verify_pin(std::string_view pin, std::string_view stored) {
  argon2_type type;
  if (stored.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (stored.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (stored.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return false;
  }
  // argon2_verify wants a NUL-terminated text; an embedded NUL would cut it short.
  if (stored.find('\0') != std::string_view::npos) return false;
  std::string text(stored);
  return argon2_verify(text.c_str(), pin.data(), pin.size(), type) == ARGON2_OK;
}

Sha256 sha256_digest(std::string_view bytes) {
  Sha256 out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zelmor::api

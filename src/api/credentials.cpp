// libargon2 and OpenSSL behind plain functions; their C types stay in this file.
#include "api/credentials.h"

#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include <atomic>
#include <optional>
#include <vector>

namespace zelmor::api {

namespace {

constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKib = 19456;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;

std::atomic<int> g_random_failures{0};

// Argon2's memory block (19 MiB here) comes straight from the kernel and goes back to it at
// the end of each hash. Taken from malloc it would stay in the calling thread's arena for good
// (the allocator keeps a freed block at the top of a thread's arena, and malloc_trim does not
// release it), so every server thread that ever checked a PIN would hold a hash's memory.
int map_block(uint8_t** memory, size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *memory = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

void unmap_block(uint8_t* memory, size_t bytes) { ::munmap(memory, bytes); }

// A PHC string's fields: $argon2<type>$[v=<version>$]m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>
// with salt and hash in base64 without padding. Without "v=" the version is 0x10.
struct Phc {
  argon2_type type = Argon2_id;
  uint32_t version = ARGON2_VERSION_10;
  uint32_t m_cost = 0;
  uint32_t t_cost = 0;
  uint32_t lanes = 0;
  std::string salt;
  std::string hash;
};

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string to_base64(std::string_view bytes) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : bytes) {
    acc = (acc << 8) | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64[(acc >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += kBase64[(acc << (6 - bits)) & 0x3f];
  return out;
}

// Unpadded base64; refuses other characters, a length of 4n + 1 and leftover bits that are
// not zero (so each byte string has one text).
std::optional<std::string> from_base64(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    size_t v = kBase64.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (bits > 4 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool take(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

bool take_u32(std::string_view& s, uint32_t& out) {
  uint64_t v = 0;
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 10) {
    v = v * 10 + static_cast<uint64_t>(s[n] - '0');
    ++n;
  }
  if (n == 0 || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  s.remove_prefix(n);
  return true;
}

std::optional<Phc> parse_phc(std::string_view s) {
  Phc phc;
  if (take(s, "$argon2id$")) {
    phc.type = Argon2_id;
  } else if (take(s, "$argon2i$")) {
    phc.type = Argon2_i;
  } else if (take(s, "$argon2d$")) {
    phc.type = Argon2_d;
  } else {
    return std::nullopt;
  }
  if (take(s, "v=") && !(take_u32(s, phc.version) && take(s, "$"))) return std::nullopt;
  if (!(take(s, "m=") && take_u32(s, phc.m_cost) && take(s, ",t=") && take_u32(s, phc.t_cost) &&
        take(s, ",p=") && take_u32(s, phc.lanes) && take(s, "$"))) {
    return std::nullopt;
  }
  size_t dollar = s.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  auto salt = from_base64(s.substr(0, dollar));
  auto hash = from_base64(s.substr(dollar + 1));
  if (!salt || !hash) return std::nullopt;
  phc.salt = std::move(*salt);
  phc.hash = std::move(*hash);
  return phc;
}

// The context of one hash of `pin` with `salt` into `out`, its block mapped and unmapped by
// the functions above. Argon2 writes neither the PIN nor the salt (no clearing flags).
argon2_context hash_context(std::string_view pin, std::string& salt, std::vector<uint8_t>& out,
                            const Phc& params) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(pin.data()));
  ctx.pwdlen = static_cast<uint32_t>(pin.size());
  ctx.salt = reinterpret_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost;
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  ctx.version = params.version;
  ctx.allocate_cbk = map_block;
  ctx.free_cbk = unmap_block;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return ctx;
}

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
  Phc params;
  params.version = ARGON2_VERSION_13;
  params.m_cost = kMemoryKib;
  params.t_cost = kTimeCost;
  params.lanes = kLanes;
  std::vector<uint8_t> out(kHashLen);
  argon2_context ctx = hash_context(pin, *salt, out, params);
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return "$argon2id$v=19$m=" + std::to_string(kMemoryKib) + ",t=" + std::to_string(kTimeCost) +
         ",p=" + std::to_string(kLanes) + "$" + to_base64(*salt) + "$" +
         to_base64(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

bool verify_pin(std::string_view pin, std::string_view stored) {
  std::optional<Phc> phc = parse_phc(stored);
  if (!phc || phc->hash.empty()) return false;
  std::vector<uint8_t> out(phc->hash.size());
  argon2_context ctx = hash_context(pin, phc->salt, out, *phc);
  // Computes into `out` and compares it with the stored output in constant time.
  return argon2_verify_ctx(&ctx, phc->hash.data(), phc->type) == ARGON2_OK;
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

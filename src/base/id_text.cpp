// Id and stamp texts.
#include "base/id_text.h"

namespace zelmor::base {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

void write_id_text(const RecordId& id, char* out) {
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[id[i] >> 4];
    *out++ = kHex[id[i] & 0x0f];
  }
}

std::string id_text(const RecordId& id) {
  std::string out(kIdTextSize, '\0');
  write_id_text(id, out.data());
  return out;
}

std::string format_hlc(uint64_t ms, uint16_t counter) {
  std::string out(21, '0');
  for (int i = 15; i >= 0; --i, ms >>= 4) out[static_cast<size_t>(i)] = kHex[ms & 0x0f];
  out[16] = '-';
  for (int i = 20; i >= 17; --i, counter = static_cast<uint16_t>(counter >> 4)) {
    out[static_cast<size_t>(i)] = kHex[counter & 0x0f];
  }
  return out;
}

}  // namespace zelmor::base

// The body entries of the records in sync_records.h, instantiated here once.
#include "wire/sync_records.h"

namespace zelmor::json {

template std::expected<wire::PushReq, DecodeError> decode_json_body<wire::PushReq>(
    std::string_view);

}  // namespace zelmor::json

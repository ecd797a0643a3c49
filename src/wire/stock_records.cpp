// The body entries of the records in stock_records.h, instantiated here once.
#include "wire/stock_records.h"

namespace zelmor::json {

// These definitions match the header's `extern template` declarations one for one; a declaration
// left without its definition shows up only at link time, in the handlers that call it.
template std::expected<wire::AdjustReq, DecodeError> decode_json_body<wire::AdjustReq>(
    std::string_view);
template std::expected<wire::StoreReq, DecodeError> decode_json_body<wire::StoreReq>(
    std::string_view);
template std::expected<wire::CurrentStoreReq, DecodeError> decode_json_body<wire::CurrentStoreReq>(
    std::string_view);
// TransferItemReq needs no entry of its own, being read as an element of `items` within this body.
template std::expected<wire::TransferReq, DecodeError> decode_json_body<wire::TransferReq>(
    std::string_view);
template std::expected<wire::CreateApiKeyReq, DecodeError> decode_json_body<wire::CreateApiKeyReq>(
    std::string_view);
template std::expected<wire::ExtMovementReq, DecodeError> decode_json_body<wire::ExtMovementReq>(
    std::string_view);

}  // namespace zelmor::json

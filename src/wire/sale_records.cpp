// The body entries of the records in sale_records.h, instantiated here once.
#include "wire/sale_records.h"

namespace zelmor::json {

template std::expected<wire::SaleReq, DecodeError> decode_json_body<wire::SaleReq>(
    std::string_view);
template std::expected<wire::ReturnReq, DecodeError> decode_json_body<wire::ReturnReq>(
    std::string_view);
template std::expected<wire::PromoReq, DecodeError> decode_json_body<wire::PromoReq>(
    std::string_view);
template std::expected<wire::NewCustomerReq, DecodeError> decode_json_body<wire::NewCustomerReq>(
    std::string_view);

}  // namespace zelmor::json

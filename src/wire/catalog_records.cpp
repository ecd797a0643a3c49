// The body entries of the records in catalog_records.h, instantiated here once.
#include "wire/catalog_records.h"

namespace zelmor::json {

// Pairs with the header's extern template declaration, which keeps including files from
// instantiating this body themselves; without this definition their calls could fail to link.
template std::expected<wire::ProductReq, DecodeError> decode_json_body<wire::ProductReq>(
    std::string_view);
// The list is only an alias, so this instantiates the reader for std::vector<wire::ComponentReq>
// itself.
template std::expected<wire::ComponentReqList, DecodeError>
    decode_json_body<wire::ComponentReqList>(std::string_view);
template std::expected<wire::AssembleReq, DecodeError> decode_json_body<wire::AssembleReq>(
    std::string_view);
template std::expected<wire::DiscontinueReq, DecodeError> decode_json_body<wire::DiscontinueReq>(
    std::string_view);
template std::expected<wire::CategoryReq, DecodeError> decode_json_body<wire::CategoryReq>(
    std::string_view);
template std::expected<wire::ImportReq, DecodeError> decode_json_body<wire::ImportReq>(
    std::string_view);

}  // namespace zelmor::json

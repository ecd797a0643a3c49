// The body entries of the records in shift_finance_records.h, instantiated here once.
#include "wire/shift_finance_records.h"

namespace zelmor::json {

// The header declares this same specialization `extern template`, so files including it rely on
// the definition here instead of instantiating their own; without this line their calls would fail
// to link.
template std::expected<wire::OpenShiftReq, DecodeError> decode_json_body<wire::OpenShiftReq>(
    std::string_view);
template std::expected<wire::CloseShiftReq, DecodeError> decode_json_body<wire::CloseShiftReq>(
    std::string_view);
template std::expected<wire::FinAccountReq, DecodeError> decode_json_body<wire::FinAccountReq>(
    std::string_view);
template std::expected<wire::FinCategoryReq, DecodeError> decode_json_body<wire::FinCategoryReq>(
    std::string_view);
template std::expected<wire::FinMovementReq, DecodeError> decode_json_body<wire::FinMovementReq>(
    std::string_view);
// The extern declaration and this definition go together: remove both and the callers would
// instantiate the reader implicitly.
template std::expected<wire::FinTransferReq, DecodeError> decode_json_body<wire::FinTransferReq>(
    std::string_view);

}  // namespace zelmor::json

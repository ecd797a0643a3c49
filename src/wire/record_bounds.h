// The bounds of the amounts and quantities a request body carries (base/bounds.h), checked
// once the body has decoded and before its handler runs: the router calls the overload of a
// route's record when there is one, and a refusal answers 400 with its text and writes nothing.
//
//   if (auto text = wire::bounds_refusal(req)) return api::bad_request(std::string(*text));
//
// Each overload looks at every amount ("monto fuera de rango") and quantity ("cantidad fuera de
// rango") of its record, as the handler would take it: a sale line's `qty_milli` when given,
// else `qty` x 1000; an adjustment's `delta_milli` when given, else `delta_units` x 1000; an
// outside movement's the same, its units rounded as the handler rounds them. The sign rules
// of each field stay the handlers'.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zelmor::wire {

struct SaleReq;
struct OpenShiftReq;
struct CloseShiftReq;
struct FinMovementReq;
struct FinTransferReq;
struct ProductReq;
struct ComponentReq;
struct AssembleReq;
struct AdjustReq;
struct TransferReq;
struct ExtMovementReq;

using BoundsRefusal = std::optional<std::string_view>;

BoundsRefusal bounds_refusal(const SaleReq& req);
BoundsRefusal bounds_refusal(const OpenShiftReq& req);
BoundsRefusal bounds_refusal(const CloseShiftReq& req);
BoundsRefusal bounds_refusal(const FinMovementReq& req);
BoundsRefusal bounds_refusal(const FinTransferReq& req);
BoundsRefusal bounds_refusal(const ProductReq& req);
BoundsRefusal bounds_refusal(const std::vector<ComponentReq>& req);
BoundsRefusal bounds_refusal(const AssembleReq& req);
BoundsRefusal bounds_refusal(const AdjustReq& req);
BoundsRefusal bounds_refusal(const TransferReq& req);
BoundsRefusal bounds_refusal(const ExtMovementReq& req);

// A whole count of units (a sale's `qty`, packages to assemble) as thousandths within bounds.
bool units_in_bounds(int64_t units);

}  // namespace zelmor::wire

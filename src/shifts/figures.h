// The money figures of shifts and reports as they are read from the file. A figure that cannot
// be read or summed (SQLite's SUM overflowing, a row of the wrong kind, a failed read) fails
// the request with 500 and a Spanish text: it is never taken for 0, so no shift closes
// "cuadrado" over figures it could not read and no report shows an empty day for a full one.
//
//   auto cash = read_figure(storage::sum_shift_cash_sales(db, ...), "las ventas en efectivo");
//   if (!cash) return std::unexpected(cash.error());
//   FigureSum expected;  expected.add(fondo);  expected.add(*cash);
//   auto total = expected.value("el efectivo esperado");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "api/error.h"
#include "base/checked.h"
#include "storage/storage_error.h"

namespace zelmor::shifts {

// The 500 of a figure named by `what` ("las ventas del turno"), with the cause when known.
inline api::ApiError unreadable_figure(std::string_view what, std::string_view cause = {}) {
  std::string text = "no se pudieron sumar ";
  text += what;
  if (!cause.empty()) {
    text += " (";
    text += cause;
    text += ")";
  }
  return api::ApiError::internal(std::move(text));
}

// The figure a storage read gave, or its failure as the 500 above.
template <typename T>
api::ApiResult<T> read_figure(storage::Result<T> read, std::string_view what) {
  if (!read) return std::unexpected(unreadable_figure(what, read.error().debug_text()));
  return std::move(*read);
}

// A sum of figures that came from the file, kept in 128 bits and narrowed once at the end.
class FigureSum {
 public:
  FigureSum& add(int64_t v) {
    sum_ += v;
    return *this;
  }
  FigureSum& sub(int64_t v) {
    sum_ -= v;
    return *this;
  }
  // The sum, or the 500 above when it leaves 64 bits.
  api::ApiResult<int64_t> value(std::string_view what) const {
    if (auto v = base::narrow_i64(sum_)) return *v;
    return std::unexpected(unreadable_figure(what, "fuera de rango"));
  }

 private:
  base::Int128 sum_ = 0;
};

}  // namespace zelmor::shifts

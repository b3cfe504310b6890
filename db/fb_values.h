// XSQLDA descriptor areas and the text forms of column values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/fb_client.h"

namespace ruv::db {

// An XSQLDA with room for `capacity` columns and a buffer per column.
class Sqlda {
 public:
  explicit Sqlda(int capacity = 1);
  XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage_.data()); }
  const XSQLDA* get() const { return reinterpret_cast<const XSQLDA*>(storage_.data()); }
  int Capacity() const { return get()->sqln; }
  int Count() const { return get()->sqld; }  // columns the server described
  XSQLVAR& Var(int i) { return get()->sqlvar[i]; }
  const XSQLVAR& Var(int i) const { return get()->sqlvar[i]; }
  // Starts over with room for `capacity` columns (after a describe reported more).
  void Reset(int capacity);
  // Gives every described column a data buffer for its type and a null indicator.
  void AllocateBuffers();
  // A data buffer of `size` bytes for column i (for parameters whose type was changed).
  char* Buffer(int i, size_t size);

 private:
  std::vector<std::max_align_t> storage_;
  std::vector<std::vector<std::max_align_t>> buffers_;
  std::vector<short> nulls_;
};

// Text forms (pure functions).
// An exact numeric with its scale: (1250, -2) -> "12.50", (-5, -2) -> "-0.05", (7, 0) -> "7".
std::string FormatScaled(std::int64_t value, int scale);
// ISC_DATE (days since 1858-11-17) -> "YYYY-MM-DD".
std::string FormatDate(std::int32_t iscDate);
// ISC_TIME (1/10000 s since midnight) -> "HH:MM:SS.ffff".
std::string FormatTime(std::uint32_t iscTime);
std::string FormatTimestamp(std::int32_t iscDate, std::uint32_t iscTime);
// A floating-point value in its shortest exact form ("0.1", "1e+20").
std::string FormatDouble(double value);
std::string FormatFloat(float value);
// The text without trailing blanks (CHAR padding).
std::string TrimTrailingBlanks(std::string text);

}  // namespace ruv::db

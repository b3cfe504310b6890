/*
 * Holds an XSQLDA in aligned storage, along with the column buffers and null indicators its
 * entries point into, and turns raw column values into text. Reset comes first, since it drops all
 * buffers; once a describe has filled in the columns, AllocateBuffers sizes a buffer for each
 * through Buffer. The formatting functions share no state with the descriptor.
 */
#include "db/fb_values.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace ruv::db {

Sqlda::Sqlda(int capacity) { Reset(capacity); }

void Sqlda::Reset(int capacity) {
  if (capacity < 1) capacity = 1;
  size_t bytes = XSQLDA_LENGTH(capacity);
  storage_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t),
                  std::max_align_t{});
  std::memset(storage_.data(), 0, storage_.size() * sizeof(std::max_align_t));
  get()->version = SQLDA_VERSION1;
  get()->sqln = static_cast<ISC_SHORT>(capacity);
  buffers_.clear();
  nulls_.clear();
}

char* Sqlda::Buffer(int i, size_t size) {
  // Both vectors grow to full capacity at once: growing nulls_ column by column could move it and
  // leave earlier sqlind pointers dangling.
  if (buffers_.size() < static_cast<size_t>(Capacity())) buffers_.resize(Capacity());
  if (nulls_.size() < static_cast<size_t>(Capacity())) nulls_.resize(Capacity());
  auto& b = buffers_[i];
  b.assign((size + sizeof(std::max_align_t)) / sizeof(std::max_align_t) + 1, std::max_align_t{});
  XSQLVAR& v = Var(i);
  v.sqldata = reinterpret_cast<ISC_SCHAR*>(b.data());
  v.sqlind = &nulls_[i];
  return v.sqldata;
}

void Sqlda::AllocateBuffers() {
  for (int i = 0; i < Count(); ++i) {
    XSQLVAR& v = Var(i);
    size_t size = static_cast<size_t>(v.sqllen);
    // The low bit of sqltype only flags nullability. A VARCHAR's data starts with a two-byte
    // length that sqllen leaves out.
    if ((v.sqltype & ~1) == SQL_VARYING) size += 2;
    Buffer(i, size);
  }
}

std::string FormatScaled(std::int64_t value, int scale) {
  if (scale >= 0) {
    std::string s = std::to_string(value);
    if (value != 0) s.append(static_cast<size_t>(scale), '0');
    return s;
  }
  // Work on the magnitude as unsigned so INT64_MIN formats too.
  bool negative = value < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  size_t places = static_cast<size_t>(-scale);
  // Pads so that a digit stands before the point: (-5, -2) gives "5", then "005", then "0.05", and
  // the sign goes on last.
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, 1, '.');
  return negative ? "-" + digits : digits;
}

namespace {
// Days since 1858-11-17 to a civil date (proleptic Gregorian).
void CivilFromMjd(std::int32_t mjd, int& year, unsigned& month, unsigned& day) {
  // Shift to days since 1970-01-01, then H. Hinnant's civil_from_days.
  std::int64_t z = static_cast<std::int64_t>(mjd) - 40587 + 719468;
  // Rounds down for negative z too, so doe stays within 0..146096.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day last; January and February therefore add one
  // to the year below. MJD 40587 gives y 1969, doy 306, mp 10, hence 1970-01-01.
  unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(y + (month <= 2));
}
}  // namespace

std::string FormatDate(std::int32_t iscDate) {
  int y;
  unsigned m, d;
  CivilFromMjd(iscDate, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  return buf;
}

std::string FormatTime(std::uint32_t iscTime) {
  // 452967890 splits into 45296 s and 7890, giving "12:34:56.7890".
  unsigned fraction = iscTime % 10000;
  unsigned seconds = iscTime / 10000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%04u", seconds / 3600, seconds / 60 % 60,
                seconds % 60, fraction);
  return buf;
}

std::string FormatTimestamp(std::int32_t iscDate, std::uint32_t iscTime) {
  return FormatDate(iscDate) + " " + FormatTime(iscTime);
}

std::string FormatDouble(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars writes no terminating NUL, so r.ptr marks the end.
  return std::string(buf, r.ptr);
}

std::string FormatFloat(float value) {
  char buf[64];
  // Stays in float: widened to double, 0.1f would print as 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string TrimTrailingBlanks(std::string text) {
  size_t end = text.find_last_not_of(' ');
  // All-blank or empty text finds no position and becomes empty.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace ruv::db

// Named settings in the table UserSetting (promenna = name, hodnota = value as text).
//
// The table is neither created here nor assumed to have a key: writing looks the name up
// first and then updates every row of that name or inserts one. Every statement runs in a
// query object of the call's own on the chosen slot's connection; LastError and the current
// slot are never touched. Database errors reach the caller as EZSQLException.
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "db/dm_Firebird.h"

namespace {

constexpr const char* kSelectSetting = "SELECT * FROM UserSetting WHERE promenna=:promenna";

// An integer setting's text: an optionally signed ("+" or "-") decimal number in the 32-bit
// range. Blanks around the number are ignored, so a value typed by hand as " 42" still
// reads; blanks inside it, other bases and trailing text make it invalid.
bool ParseIntegerSetting(const std::string& text, std::int32_t& value) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  auto end = text.find_last_not_of(" \t") + 1;
  const char* first = text.data() + begin;
  const char* last = text.data() + end;
  if (*first == '+') {
    ++first;
    if (first == last || *first == '-') return false;
  }
  std::int32_t parsed = 0;
  auto [ptr, ec] = std::from_chars(first, last, parsed, 10);
  if (ec != std::errc() || ptr != last) return false;
  value = parsed;
  return true;
}

}  // namespace

std::string TFirebird::GetUserSetting(int DBID, const std::string& APromenna,
                                      const std::string& ADefault) {
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) return ADefault;
  TZQuery query(&connection);
  query.SQL.Add(kSelectSetting);
  query.ParamByName("promenna").AsString(APromenna);
  query.Open();
  if (query.Eof()) return ADefault;
  return query.FieldByName("hodnota").AsString();  // NULL reads as ""
}

std::string TFirebird::GetUserSetting(const std::string& APromenna, const std::string& ADefault) {
  return GetUserSetting(0, APromenna, ADefault);
}

std::int32_t TFirebird::GetUserSetting(int DBID, const std::string& APromenna,
                                       std::int32_t ADefault) {
  std::int32_t value = ADefault;
  if (!ParseIntegerSetting(GetUserSetting(DBID, APromenna, std::string()), value))
    return ADefault;
  return value;
}

std::int32_t TFirebird::GetUserSetting(const std::string& APromenna, std::int32_t ADefault) {
  return GetUserSetting(0, APromenna, ADefault);
}

std::int32_t TFirebird::SetUserSetting(int DBID, const std::string& APromenna,
                                       const std::string& AHodnota) {
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) return 1;
  bool stored = false;
  {
    TZQuery lookup(&connection);
    lookup.SQL.Add(kSelectSetting);
    lookup.ParamByName("promenna").AsString(APromenna);
    lookup.Open();
    stored = !lookup.Eof();
  }
  TZQuery write(&connection);
  if (stored) {
    write.SQL.Add("UPDATE UserSetting");
    write.SQL.Add("SET hodnota=:hodnota WHERE promenna=:promenna");
  } else {
    write.SQL.Add("INSERT INTO UserSetting");
    write.SQL.Add("(promenna, hodnota) VALUES (:promenna, :hodnota)");
  }
  write.ParamByName("promenna").AsString(APromenna);
  write.ParamByName("hodnota").AsString(AHodnota);
  write.ExecSQL();
  return 0;
}

std::int32_t TFirebird::SetUserSetting(const std::string& APromenna, const std::string& AHodnota) {
  return SetUserSetting(0, APromenna, AHodnota);
}

std::int32_t TFirebird::SetUserSetting(int DBID, const std::string& APromenna,
                                       std::int32_t AHodnota) {
  return SetUserSetting(DBID, APromenna, std::to_string(AHodnota));
}

std::int32_t TFirebird::SetUserSetting(const std::string& APromenna, std::int32_t AHodnota) {
  return SetUserSetting(0, APromenna, AHodnota);
}

void TFirebird::DelUserSetting(int DBID, const std::string& APromenna) {
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) return;
  TZQuery query(&connection);
  query.SQL.Add("DELETE FROM UserSetting WHERE promenna=:promenna");
  query.ParamByName("promenna").AsString(APromenna);
  query.ExecSQL();
}

void TFirebird::DelUserSetting(const std::string& APromenna) { DelUserSetting(0, APromenna); }

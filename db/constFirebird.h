// Result codes of TFirebird, in blocks of sixteen per operation group, and their texts.
#pragma once

#include <cstdint>
#include <string>

namespace constFirebird {
inline constexpr std::int32_t FB_NO_ERRORS = 0;
inline constexpr std::int32_t FB_DATABASE_NOT_OPENED = 1;
inline constexpr std::int32_t FB_CREATE_DIRECTORY_NOT_CREATED = 0x11;  // 17
inline constexpr std::int32_t FB_CREATE_INVALID_DIRECTORY = 0x12;      // 18
inline constexpr std::int32_t FB_CREATE_DATABASE_NOT_CREATED = 0x13;   // 19
inline constexpr std::int32_t FB_OPEN_LIBRARY_NOT_DEFINED = 0x21;      // 33
inline constexpr std::int32_t FB_OPEN_LIBRARY_NOT_FOUND = 0x22;        // 34
inline constexpr std::int32_t FB_DROP_DATABASE_NOT_FOUND = 0x31;       // 49
inline constexpr std::int32_t FB_DROP_DATABASE_NOT_DELETED = 0x32;     // 50
inline constexpr std::int32_t FB_CREATE_TABLE_NOT_CREATED = 0x41;      // 65
inline constexpr std::int32_t FB_ALTER_TABLE_NOT_EXISTS = 0x42;        // 66
inline constexpr std::int32_t FB_ALTER_TABLE_NOT_ALTERED = 0x43;       // 67
inline constexpr std::int32_t FB_DELETE_TABLE_NOT_DELETED = 0x44;      // 68
inline constexpr std::int32_t FB_CREATE_TRIGGER_NOT_CREATED = 0x51;    // 81
inline constexpr std::int32_t FB_DELETE_TRIGGER_NOT_DELETED = 0x52;    // 82

// The fixed English text of a code; "" for any code not in the table.
std::string ErrorText(std::int32_t code);
}  // namespace constFirebird

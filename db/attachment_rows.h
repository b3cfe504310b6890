// How IsExclusiveAccess judges one row of MON$ATTACHMENTS: which attachments count, and the
// host, address and application name it lists for them. Pure functions; the reverse lookup is
// passed in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/dm_Firebird.h"

namespace ruv::db {

// The host name listed for attachments made on this computer.
inline constexpr const char* kThisComputer = "Tento počítač";
// The RUV-Orbena server service, whose attachments never count.
inline constexpr const char* kOrbenaServerService = "RUVORBENASERVERSERVICE.EXE";

// Characters after which a program path's file name starts. A Windows client reports a path
// with backslashes (and a drive colon). On POSIX builds "/" separates too, because clients on
// such systems (and the server's own tools) report "/usr/bin/isql-fb"-style paths.
#ifdef _WIN32
inline constexpr std::string_view kProgramPathSeparators = "\\:";
#else
inline constexpr std::string_view kProgramPathSeparators = "\\:/";
#endif

// The client program's file name: the whole path upper-cased (UpperCaseUnicode), then the part
// after the last separator ("C:\Programy\ruvkestra.exe" -> "RUVKESTRA.EXE"; "" -> "").
std::string ProgramFileName(std::string_view path,
                            std::string_view separators = kProgramPathSeparators);

// The display name of an upper-case program file name: a RUV application or tool by its own
// name, any other program (the empty name included) as "Aplikace " + the file name.
// Exact, case-sensitive comparison.
std::string ApplicationName(const std::string& fileName);

// The address part of MON$REMOTE_ADDRESS: servers from Firebird 3 on append the client's port
// ("127.0.0.1/50420"), which is cut off; an address without one is returned as it is.
std::string ClientAddress(const std::string& remoteAddress);

// One row of the monitoring query, every column read as text (NULL as "").
struct AttachmentRow {
  std::string databaze;  // MON$ATTACHMENT_NAME
  std::string protokol;  // MON$REMOTE_PROTOCOL
  std::string ipAdresa;  // MON$REMOTE_ADDRESS
  std::string aplikace;  // MON$REMOTE_PROCESS
};

// What the caller of IsExclusiveAccess gave, and the workstation's own address.
struct AttachmentFilter {
  std::string DBName;    // part of the database path; "" matches nothing
  std::string AHostIP;   // the database server's address, put in place of "127.0.0.1"
  std::string ownIP;     // GetIPAddress
  std::string AMimoApp;  // the caller's own upper-case program file name
};

// Reverse resolution of a remote address (GetNameFromIP); may raise.
using HostNameLookup = std::function<std::string(const std::string& address)>;

// The entry to list for the row, or nothing when it does not count:
//  - rows of other databases (DBName not in databaze, case-sensitive; an empty DBName) and the
//    server's own worker attachments (no protocol, address or program: cache writer, garbage
//    collector and the like of Firebird 3 and later) are skipped;
//  - the address is ClientAddress(ipAdresa), with "127.0.0.1" replaced by AHostIP; it is local
//    when it then is "127.0.0.1", "localhost" or ownIP, and the host is kThisComputer;
//  - the caller's own program from this computer and the Orbena service from anywhere are
//    skipped;
//  - a remote attachment that counts gets its host name from lookup (called only then; its
//    failure passes on to the caller).
std::optional<RConnectedUsers> CountedAttachment(const AttachmentRow& row,
                                                 const AttachmentFilter& filter,
                                                 const HostNameLookup& lookup);

}  // namespace ruv::db

/*
 * Turns one monitoring row into a connected-user entry or rejects it. CountedAttachment starts
 * with plain text checks, then settles address, locality and program name with the helpers above
 * it, and asks for a host name only once the row is known to count. Nothing is kept between calls.
 */
#include "db/attachment_rows.h"

#include <algorithm>
#include <array>
#include <utility>

#include "db/unicode_upper.h"

namespace ruv::db {

std::string ProgramFileName(std::string_view path, std::string_view separators) {
  std::string upper = UpperCaseUnicode(path);
  auto cut = upper.find_last_of(separators);
  return cut == std::string::npos ? upper : upper.substr(cut + 1);
}

std::string ApplicationName(const std::string& fileName) {
  struct Known {
    const char* fileName;
    const char* appName;
  };
  // The size must equal the number of entries: a missing one would leave null names, which the
  // loop below must not compare.
  static constexpr std::array<Known, 13> kKnown = {{
      {"DBW4.EXE", "Database Workbench for Firebird"},
      {"RUV-DRAVEL.EXE", "RUV-Dravel"},
      {"RUV_DRAVEL.EXE", "RUV-Dravel"},
      {"RUV-SULMO.EXE", "RUV-Sůlmo"},
      {"SULMO.EXE", "RUV-Sůlmo"},
      {"RUV-SULMO-LITE.EXE", "RUV-Sůlmo Lite"},
      {"SULMOLITE.EXE", "RUV-Sůlmo Lite"},
      {"RUV-KESTRA.EXE", "RUV-Kestra"},
      {"RUVKESTRA.EXE", "RUV-Kestra"},
      {"RUV-PALVIN.EXE", "RUV-Palvin"},
      {"RUVPALVIN.EXE", "RUV-Palvin"},
      {"OFFLINE-RUV.EXE", "Off-line RUV"},
      {"OFFLINERUV2.EXE", "Off-line RUV"},
  }};
  for (const auto& known : kKnown)
    if (fileName == known.fileName) return known.appName;
  return "Aplikace " + fileName;
}

std::string ClientAddress(const std::string& remoteAddress) {
  auto slash = remoteAddress.rfind('/');
  // A trailing slash is caught here because all_of is true for an empty range and would accept it
  // as a port.
  if (slash == std::string::npos || slash + 1 == remoteAddress.size()) return remoteAddress;
  bool port = std::all_of(remoteAddress.begin() + static_cast<std::ptrdiff_t>(slash) + 1,
                          remoteAddress.end(), [](char c) { return c >= '0' && c <= '9'; });
  return port ? remoteAddress.substr(0, slash) : remoteAddress;
}

std::optional<RConnectedUsers> CountedAttachment(const AttachmentRow& row,
                                                 const AttachmentFilter& filter,
                                                 const HostNameLookup& lookup) {
  // An empty name needs its own test, as find would locate it in every string.
  if (filter.DBName.empty() || row.databaze.find(filter.DBName) == std::string::npos)
    return std::nullopt;
  if (row.protokol.empty() && row.ipAdresa.empty() && row.aplikace.empty())
    return std::nullopt;  // the server's own worker attachment

  std::string address = ClientAddress(row.ipAdresa);
  if (address == "127.0.0.1") address = filter.AHostIP;
  const bool local = address == "127.0.0.1" || address == "localhost" || address == filter.ownIP;

  std::string fileName = ProgramFileName(row.aplikace);
  if ((local && fileName == filter.AMimoApp) || fileName == kOrbenaServerService)
    return std::nullopt;

  RConnectedUsers entry;
  entry.HostName = local ? kThisComputer : lookup(address);
  // Moved only after lookup has read it.
  entry.IPAddress = std::move(address);
  entry.AppName = ApplicationName(fileName);
  return entry;
}

}  // namespace ruv::db

// TFirebird: the workstation's address, reverse resolution, and who else uses a database.
#include "db/attachment_rows.h"
#include "db/dm_Firebird.h"
#include "platform/network.h"

// The first IPv4 address of a network adapter in the system's adapter order. Loopback adapters
// are passed over: loopback attachments are recognised by "127.0.0.1" and "localhost" anyway,
// and the address wanted is the one other machines see.
std::string TFirebird::GetIPAddress() {
  for (const auto& address : ruv::platform::LocalAddresses())
    if (address.family == ruv::platform::AddressFamily::IPv4 && !address.loopback)
      return address.address;
  return {};
}

std::string TFirebird::GetNameFromIP(const std::string& IPAddress) {
  if (IPAddress.empty()) return {};
  return ruv::platform::HostNameOfIPv4(IPAddress);
}

bool TFirebird::IsExclusiveAccess(const std::string& AHostIP, const std::string& DBName,
                                  const std::string& AMimoApp) {
  const ruv::db::AttachmentFilter filter{DBName, AHostIP, GetIPAddress(), AMimoApp};
  ConnectedUsers.clear();

  // A fresh attachment, so that the monitoring snapshot is taken now and not reused. The event
  // wait of slot 0 ends with the old attachment and is taken up again on the new one.
  const bool waitingForEvents = Events.Registered();
  Connection.Disconnect();
  Connection.Connect();
  if (waitingForEvents) Events.RegisterEvents();

  TZQuery query(&Connection);
  query.SQL.Add("SELECT MON$ATTACHMENT_NAME AS databaze, MON$REMOTE_PROTOCOL AS protokol,");
  query.SQL.Add("MON$REMOTE_ADDRESS AS ipAdresa, MON$REMOTE_PROCESS AS aplikace");
  query.SQL.Add("FROM MON$ATTACHMENTS");
  query.Open();
  const ruv::db::HostNameLookup lookup = [this](const std::string& address) {
    return GetNameFromIP(address);
  };
  for (; !query.Eof(); query.Next()) {
    const ruv::db::AttachmentRow row{
        query.FieldByName("databaze").AsString(), query.FieldByName("protokol").AsString(),
        query.FieldByName("ipAdresa").AsString(), query.FieldByName("aplikace").AsString()};
    if (auto entry = ruv::db::CountedAttachment(row, filter, lookup))
      ConnectedUsers.push_back(std::move(*entry));
  }
  query.Close();
  return ConnectedUsers.empty();
}

// TFirebird: the slots, their settings, opening and closing.
#include <algorithm>

#include "db/dm_Firebird.h"
#include "platform/files.h"
#include "ruv_build_config.h"

// One list for the whole process, not one per TFirebird: IsExclusiveAccess clears and refills it,
// and destroying any TFirebird empties it.
std::vector<RConnectedUsers> ConnectedUsers;

namespace {
// Changing this number is not enough to add a slot: the component arrays in the constructor and
// the switches in SlotConnection and SlotEvents name each slot by hand.
constexpr int kSlots = 6;

// Accepts 0 to 5. For -1 or 6 the callers fall back to slot 0 instead of failing.
bool ValidSlot(int DBID) { return DBID >= 0 && DBID < kSlots; }
}  // namespace

// Wires the components and fills in default settings without connecting anything. A null services
// pointer is accepted; QueryServiceState then answers 0.
TFirebird::TFirebird(std::shared_ptr<ruv::platform::ServiceManager> services)
    : services_(std::move(services)) {
  // Every component of a slot is bound to that slot's connection; slots 1-5 carry their
  // number as Tag.
  TZConnection* connections[kSlots] = {&Connection,  &Connection1, &Connection2,
                                       &Connection3, &Connection4, &Connection5};
  // The position in each array is the slot number, so the order must match the switches in
  // SlotConnection and SlotEvents.
  TZQuery* threadQueries[kSlots] = {&ThreadQuery,  &ThreadQuery1, &ThreadQuery2,
                                    &ThreadQuery3, &ThreadQuery4, &ThreadQuery5};
  TZIBEventAlerter* alerters[kSlots] = {&Events, &Events1, &Events2, &Events3, &Events4, &Events5};
  for (int slot = 0; slot < kSlots; ++slot) {
    TZConnection& c = *connections[slot];
    c.ControlsCodePage = cCP_UTF16;
    c.Catalog.clear();
    c.TransactIsolationLevel = tiReadCommitted;
    c.Protocol.clear();
    c.HostName.clear();
    c.Database.clear();
    c.User.clear();
    c.Password.clear();
    c.Port = 0;
    c.Tag = slot;
    threadQueries[slot]->Connection = &c;
    threadQueries[slot]->Tag = slot;
    TZIBEventAlerter& e = *alerters[slot];
    e.Connection = &c;
    // Waiting starts only through an explicit RegisterEvents, as CreateTriggerEvent does once it
    // has an event to wait for.
    e.AutoRegister = false;
    e.Tag = slot;
    // The handler captures this, and the queries and alerters hold pointers to member connections,
    // so the object must stay at its address while they are in use.
    e.OnEventAlert = [this](TZIBEventAlerter* sender, const std::string& name, long count,
                            bool& cancel) { EventsEventAlert(sender, name, count, cancel); };
  }
  // These two shared queries stay with slot 0 whichever slot is current.
  TmpQuery.Connection = &Connection;
  Query.Connection = &Connection;
  // Only slot 0 receives these driver properties.
  Connection.Properties.Add("timeout=5");
  Connection.Properties.Add("AutoEncodeStrings=ON");
  Connection.Properties.Add("controls_cp=CP_UTF16");
  DataModuleCreate();
}

// Freeing the components closes their connections (alerters stop before their attachment
// goes, as the members are destroyed in reverse order of declaration).
TFirebird::~TFirebird() { ConnectedUsers.clear(); }

// Works through the ordinary setters by moving the current slot along, so slot 5 is the current
// one when the constructor ends. Code that means another slot must select it or pass a DBID.
void TFirebird::DataModuleCreate() {
  for (int slot = 0; slot < kSlots; ++slot) {
    FirebirdIndex(slot);
    UserName("SYSDBA");
    Password(ruv::build::kDbDefaultPassword);
    CodePage("WIN1250");
    Protocol("firebird-2.5");
    // A host name, even this one, makes CreateDatabase address a server and keeps DropDatabase
    // from removing a file; those two treat only an empty host as a local file.
    HostName("localhost");
    HostPort(3050);
    PageSize(8192);
    Database("");
    FBLibrary("");
  }
}

// --- Settings of the current slot ---------------------------------------------------------

std::int32_t TFirebird::FirebirdIndex() const { return fFirebirdIndex; }
// Stored unchecked: after FirebirdIndex(9) the getter answers 9 while Current() works on slot 0.
void TFirebird::FirebirdIndex(std::int32_t value) { fFirebirdIndex = value; }

// A current slot outside 0-5 can only come from writing FirebirdIndex directly; the settings
// of slot 0 stand in for it, as the component choice does.
TFirebirdSetting& TFirebird::Current() {
  // The range test comes before the cast; a negative index would otherwise turn into a huge
  // unsigned one.
  return fFirebirdSetting[static_cast<size_t>(ValidSlot(fFirebirdIndex) ? fFirebirdIndex : 0)];
}
const TFirebirdSetting& TFirebird::Current() const {
  return fFirebirdSetting[static_cast<size_t>(ValidSlot(fFirebirdIndex) ? fFirebirdIndex : 0)];
}

// Unlike the FirebirdIndex setter this stores a corrected number: MakeCurrent(7) makes slot 0
// current, the same slot SlotConnection(7) picks, so settings and connection stay paired.
void TFirebird::MakeCurrent(int DBID) { fFirebirdIndex = ValidSlot(DBID) ? DBID : 0; }

// Hands the code back so that callers can store and return it in one statement. It goes to the
// slot that is current at that moment.
std::int32_t TFirebird::SetCode(std::int32_t code) {
  Current().LastError = code;
  return code;
}

// The setters change only the stored settings; a connection sees them when ApplySlotSettings
// copies them over. The getters return copies, so a value read here survives later changes to the
// slot.
std::string TFirebird::UserName() const { return Current().UserName; }
void TFirebird::UserName(const std::string& value) { Current().UserName = value; }
std::string TFirebird::Password() const { return Current().Password; }
void TFirebird::Password(const std::string& value) { Current().Password = value; }
std::string TFirebird::CodePage() const { return Current().CodePage; }
void TFirebird::CodePage(const std::string& value) { Current().CodePage = value; }
std::string TFirebird::Protocol() const { return Current().Protocol; }
void TFirebird::Protocol(const std::string& value) { Current().Protocol = value; }
std::string TFirebird::Database() const { return Current().Database; }
void TFirebird::Database(const std::string& value) { Current().Database = value; }
std::string TFirebird::HostName() const { return Current().HostName; }
void TFirebird::HostName(const std::string& value) { Current().HostName = value; }
std::int32_t TFirebird::PageSize() const { return Current().PageSize; }
void TFirebird::PageSize(std::int32_t value) { Current().PageSize = value; }
std::uint16_t TFirebird::HostPort() const { return Current().HostPort; }
void TFirebird::HostPort(std::uint16_t value) { Current().HostPort = value; }
std::int32_t TFirebird::LastError() const { return Current().LastError; }
void TFirebird::LastError(std::int32_t value) { Current().LastError = value; }
std::string TFirebird::FBLibrary() const { return Current().FBLibrary; }
void TFirebird::FBLibrary(const std::string& value) {
  // Written to all slots, unlike the other settings, so every connection loads the client library
  // from the same path.
  for (auto& s : fFirebirdSetting) s.FBLibrary = value;
}
std::string TFirebird::LastErr() const { return constFirebird::ErrorText(Current().LastError); }

const TFirebirdSetting& TFirebird::Setting(int slot) const {
  // No fallback to slot 0 here: at() throws std::out_of_range for 6, and for -1 as well, since the
  // cast makes it a very large number.
  return fFirebirdSetting.at(static_cast<size_t>(slot));
}

// --- Components of a slot -------------------------------------------------------------------

TZConnection& TFirebird::SlotConnection(int DBID) {
  // Slot 0 and every number outside 1-5 share the default branch, so a wrong DBID acts on the main
  // connection.
  switch (DBID) {
    case 1: return Connection1;
    case 2: return Connection2;
    case 3: return Connection3;
    case 4: return Connection4;
    case 5: return Connection5;
    default: return Connection;
  }
}

TZIBEventAlerter& TFirebird::SlotEvents(int DBID) {
  // Must map numbers exactly as SlotConnection does, or a slot's alerter would be paired with
  // another slot's connection.
  switch (DBID) {
    case 1: return Events1;
    case 2: return Events2;
    case 3: return Events3;
    case 4: return Events4;
    case 5: return Events5;
    default: return Events;
  }
}

// The connection is chosen by DBID but the values come from the current slot, so MakeCurrent(DBID)
// has to run first, as OpenDatabase and CreateDatabase do.
void TFirebird::ApplySlotSettings(int DBID) {
  TZConnection& c = SlotConnection(DBID);
  // Disconnected first, so that the next Connect starts with the new values.
  c.Disconnect();
  const TFirebirdSetting& s = Current();
  c.ClientCodepage = s.CodePage;
  c.LibLocation = s.FBLibrary;
  c.HostName = s.HostName;
  c.Port = s.HostPort;
  c.Protocol = s.Protocol;
  c.User = s.UserName;
  c.Password = s.Password;
  c.Database = s.Database;
  // Each statement commits on its own, which the DDL and identifier methods rely on, as they never
  // commit themselves.
  c.AutoCommit = true;
}

// --- Opening and closing ------------------------------------------------------------------

std::int32_t TFirebird::OpenDatabase(int DBID, const std::string& ADatabaseName) {
  MakeCurrent(DBID);
  // Both library checks come before anything is changed: a refusal here leaves the slot's
  // connection open as it was and this overload's database name unstored.
  if (Current().FBLibrary.empty()) return SetCode(constFirebird::FB_OPEN_LIBRARY_NOT_DEFINED);
  if (!ruv::platform::FileExists(Current().FBLibrary))
    return SetCode(constFirebird::FB_OPEN_LIBRARY_NOT_FOUND);
  Current().Database = ADatabaseName;
  // Closes whatever the slot had open, so a failed Connect below leaves the slot closed and not on
  // its previous database.
  ApplySlotSettings(DBID);
  try {
    SlotConnection(DBID).Connect();
    SetCode(constFirebird::FB_NO_ERRORS);
  } catch (...) {
    SetCode(constFirebird::FB_DATABASE_NOT_OPENED);  // the driver's message is not kept
  }
  return Current().LastError;
}

std::int32_t TFirebird::OpenDatabase(int DBID, const std::string& AHost, std::uint16_t APort,
                                     const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  // The values are stored before the library checks of the shorter overload run, so they stay in
  // the slot even when opening fails.
  MakeCurrent(DBID);
  HostName(AHost);
  HostPort(APort);
  UserName(AUserName);
  Password(APassword);
  Database(ADatabaseName);
  // Database() returns a copy, so the argument does not refer to the setting that the called
  // overload assigns.
  return OpenDatabase(DBID, Database());
}

std::int32_t TFirebird::OpenDatabase(int DBID, const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  // Host and port are not given and stay as the slot has them.
  MakeCurrent(DBID);
  UserName(AUserName);
  Password(APassword);
  Database(ADatabaseName);
  return OpenDatabase(DBID, Database());
}

std::int32_t TFirebird::OpenDatabase(int DBID, const std::string& AHost,
                                     const std::string& ADatabaseName) {
  // Two names after DBID mean host, then database; user, password and port stay as the slot has
  // them.
  MakeCurrent(DBID);
  HostName(AHost);
  Database(ADatabaseName);
  return OpenDatabase(DBID, Database());
}

std::int32_t TFirebird::OpenDatabase(const std::string& AHost, std::uint16_t APort,
                                     const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  return OpenDatabase(0, AHost, APort, ADatabaseName, AUserName, APassword);
}

std::int32_t TFirebird::OpenDatabase(const std::string& AHost, const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  // The port is fixed here and replaces any HostPort set on slot 0 before; the overload with host
  // and database alone keeps it.
  return OpenDatabase(0, AHost, 3050, ADatabaseName, AUserName, APassword);
}

std::int32_t TFirebird::OpenDatabase(const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  // Three strings are read as database, user and password, while two strings are read as host and
  // database, so dropping one argument changes the meaning of the first.
  return OpenDatabase(0, ADatabaseName, AUserName, APassword);
}

std::int32_t TFirebird::OpenDatabase(const std::string& AHost, const std::string& ADatabaseName) {
  return OpenDatabase(0, AHost, ADatabaseName);
}

std::int32_t TFirebird::OpenDatabase(const std::string& ADatabaseName) {
  return OpenDatabase(0, ADatabaseName);
}

void TFirebird::CloseDatabase(int DBID) {
  // Leaves the current slot, its settings and LastError alone; closing a closed slot does nothing.
  TZConnection& c = SlotConnection(DBID);
  if (c.Connected()) c.Disconnect();
}

bool TFirebird::IsDatabaseOpen() { return IsDatabaseOpen(0); }
// Asks the connection itself, so the answer does not depend on LastError or on which slot is
// current.
bool TFirebird::IsDatabaseOpen(int DBID) { return SlotConnection(DBID).Connected(); }

bool TFirebird::IsNetworkDatabase() { return IsNetworkDatabase(0); }
bool TFirebird::IsNetworkDatabase(int DBID) {
  // A question with a side effect: DBID becomes the current slot, and later settings and codes go
  // there.
  MakeCurrent(DBID);
  // Judged from the stored setting by exact text, with no connection needed; any other spelling of
  // the host counts as network.
  return HostName() != "localhost";
}

// The shared handler of the six alerters: notifications are accepted and dropped.
void TFirebird::EventsEventAlert(TZIBEventAlerter*, const std::string&, long, bool&) {}

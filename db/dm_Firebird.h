// TFirebird: the database access module. Six independent connection slots (DBID 0-5), one
// settings table and one current slot (FirebirdIndex) on which the setting properties and
// LastError act. Used from one thread only; takes no locks.
//
// Component choice: an operation taking DBID uses the components of slot DBID for 1-5 and
// those of slot 0 for 0 and every other value. Operations that make DBID the current slot
// (OpenDatabase, IsNetworkDatabase, CreateDatabase, DropDatabase) clamp a DBID outside 0-5 to
// slot 0, so the settings table is never indexed outside its six entries.
//
// Properties follow one pattern: Name() reads, Name(value) writes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/ZConnection.h"
#include "db/ZIBEventAlerter.h"
#include "db/ZQuery.h"
#include "db/constFirebird.h"
#include "platform/service_manager.h"
#include "platform/string_list.h"

struct TFirebirdSetting {
  std::string UserName;
  std::string Password;
  std::string CodePage;
  std::int32_t PageSize = 0;
  std::string FBLibrary;
  std::string Protocol;
  std::string Database;
  std::string HostName;
  std::uint16_t HostPort = 0;
  std::int32_t LastError = 0;
  bool TableActive = false;
  bool QueryActive = false;
  bool TmpQueryActive = false;
};

// One attached client, as IsExclusiveAccess lists it.
struct RConnectedUsers {
  std::string HostName;
  std::string IPAddress;
  std::string AppName;
};

// The attached clients counted by the last IsExclusiveAccess, for the whole process.
extern std::vector<RConnectedUsers> ConnectedUsers;

class TFirebird {
 public:
  // The Firebird server service's name in the service control manager.
  static constexpr const char* kServiceName = "FirebirdServerDefaultInstance";

  explicit TFirebird(std::shared_ptr<ruv::platform::ServiceManager> services =
                         ruv::platform::SystemServiceManager());
  ~TFirebird();
  TFirebird(const TFirebird&) = delete;
  TFirebird& operator=(const TFirebird&) = delete;

  // --- Server service check ---------------------------------------------------------------
  // True exactly when the local service kServiceName reports state 4 (running).
  bool IsServiceRunning();

  // --- Settings of the current slot -------------------------------------------------------
  std::int32_t FirebirdIndex() const;
  void FirebirdIndex(std::int32_t value);
  std::string UserName() const;
  void UserName(const std::string& value);
  std::string Password() const;
  void Password(const std::string& value);
  std::string CodePage() const;
  void CodePage(const std::string& value);
  std::string Protocol() const;
  void Protocol(const std::string& value);
  std::string Database() const;
  void Database(const std::string& value);
  std::string HostName() const;
  void HostName(const std::string& value);
  std::int32_t PageSize() const;
  void PageSize(std::int32_t value);
  std::uint16_t HostPort() const;
  void HostPort(std::uint16_t value);
  std::int32_t LastError() const;
  void LastError(std::int32_t value);
  std::string FBLibrary() const;           // the current slot's
  void FBLibrary(const std::string& value);  // all six slots
  std::string LastErr() const;             // text of the current slot's LastError

  // The settings record of a slot (0-5), for reading.
  const TFirebirdSetting& Setting(int slot) const;

  // --- Opening and closing ----------------------------------------------------------------
  std::int32_t OpenDatabase(int DBID, const std::string& AHost, std::uint16_t APort,
                            const std::string& ADatabaseName, const std::string& AUserName,
                            const std::string& APassword);
  std::int32_t OpenDatabase(int DBID, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword);
  std::int32_t OpenDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName);
  std::int32_t OpenDatabase(int DBID, const std::string& ADatabaseName);
  std::int32_t OpenDatabase(const std::string& AHost, std::uint16_t APort,
                            const std::string& ADatabaseName, const std::string& AUserName,
                            const std::string& APassword);
  std::int32_t OpenDatabase(const std::string& AHost, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword);
  std::int32_t OpenDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                            const std::string& APassword);
  std::int32_t OpenDatabase(const std::string& AHost, const std::string& ADatabaseName);
  std::int32_t OpenDatabase(const std::string& ADatabaseName);

  void CloseDatabase(int DBID);
  bool IsDatabaseOpen();
  bool IsDatabaseOpen(int DBID);
  bool IsNetworkDatabase();
  bool IsNetworkDatabase(int DBID);

  // --- Creation and removal ---------------------------------------------------------------
  std::int32_t CreateDatabase(int DBID, const std::string& AHost, std::uint16_t APort,
                              const std::string& ADatabaseName, const std::string& AUserName,
                              const std::string& APassword);
  std::int32_t CreateDatabase(int DBID, const std::string& ADatabaseName,
                              const std::string& AUserName, const std::string& APassword);
  std::int32_t CreateDatabase(int DBID, const std::string& AHost,
                              const std::string& ADatabaseName);
  std::int32_t CreateDatabase(int DBID, const std::string& ADatabaseName);
  std::int32_t CreateDatabase(const std::string& AHost, const std::string& ADatabaseName,
                              const std::string& AUserName, const std::string& APassword);
  std::int32_t CreateDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                              const std::string& APassword);
  std::int32_t CreateDatabase(const std::string& AHost, const std::string& ADatabaseName);
  std::int32_t CreateDatabase(const std::string& ADatabaseName);

  std::int32_t DropDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword);
  std::int32_t DropDatabase(int DBID, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword);
  std::int32_t DropDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName);
  std::int32_t DropDatabase(int DBID, const std::string& ADatabaseName);
  std::int32_t DropDatabase(int DBID);
  std::int32_t DropDatabase(const std::string& AHost, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword);
  std::int32_t DropDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                            const std::string& APassword);
  std::int32_t DropDatabase(const std::string& AHost, const std::string& ADatabaseName);
  std::int32_t DropDatabase(const std::string& ADatabaseName);
  std::int32_t DropDatabase();

  // --- Schema and triggers ----------------------------------------------------------------
  bool TableExists(int DBID, const std::string& ATableName);
  bool TableExists(const std::string& ATableName);
  std::int32_t GetListTables(int DBID, ruv::TStringList& ATableNames);
  std::int32_t GetListTables(ruv::TStringList& ATableNames);
  std::int32_t CreateTable(int DBID, const std::string& ATableName,
                           const std::string& ATableStructure);
  std::int32_t CreateTable(const std::string& ATableName, const std::string& ATableStructure);
  std::int32_t AlterTable(int DBID, const std::string& ATableName,
                          const std::string& ATableStructure);
  std::int32_t AlterTable(const std::string& ATableName, const std::string& ATableStructure);
  std::int32_t DeleteTable(int DBID, const std::string& ATableName);
  std::int32_t DeleteTable(const std::string& ATableName);
  bool TriggerExists(const std::string& ATableName, const std::string& ATrigger);
  std::int32_t GetListTriggers(const std::string& ATableName, ruv::TStringList& ATriggerNames);
  std::int32_t CreateTriggerEvent(const std::string& ATableName, const std::string& ATrigger,
                                  const std::string& ATiming, const std::string& AEvent);
  std::int32_t DeleteTriggerEvent(const std::string& ATableName, const std::string& ATrigger);
  // The shared handler of all six alerters: accepts the notification and does nothing.
  void EventsEventAlert(TZIBEventAlerter* Sender, const std::string& EventName, long EventCount,
                        bool& CancelAlerts);

  // --- Row identifiers and user settings --------------------------------------------------
  std::int32_t GetNextID(int DBID, const std::string& ATableName, std::int32_t AMinPrefix);
  std::int32_t GetNextID(const std::string& ATableName, std::int32_t AMinPrefix);
  std::int32_t ReservedID(int DBID, const std::string& ATableName, std::int32_t AMinPrefix);
  std::int32_t ReservedID(const std::string& ATableName, std::int32_t AMinPrefix);
  std::int32_t GetPrevID(int DBID, const std::string& ATableName);
  std::int32_t GetPrevID(const std::string& ATableName);
  std::string GetUserSetting(int DBID, const std::string& APromenna, const std::string& ADefault);
  std::string GetUserSetting(const std::string& APromenna, const std::string& ADefault);
  std::int32_t GetUserSetting(int DBID, const std::string& APromenna, std::int32_t ADefault);
  std::int32_t GetUserSetting(const std::string& APromenna, std::int32_t ADefault);
  std::int32_t SetUserSetting(int DBID, const std::string& APromenna, const std::string& AHodnota);
  std::int32_t SetUserSetting(const std::string& APromenna, const std::string& AHodnota);
  std::int32_t SetUserSetting(int DBID, const std::string& APromenna, std::int32_t AHodnota);
  std::int32_t SetUserSetting(const std::string& APromenna, std::int32_t AHodnota);
  void DelUserSetting(int DBID, const std::string& APromenna);
  void DelUserSetting(const std::string& APromenna);
  std::int32_t GetFieldIndex(const std::string& ATable, const std::string& AColumn,
                             const std::string& AValue, const std::string& ASort);

  // --- Attachment and host inspection -----------------------------------------------------
  std::string GetIPAddress();
  std::string GetNameFromIP(const std::string& IPAddress);
  bool IsExclusiveAccess(const std::string& AHostIP, const std::string& DBName,
                         const std::string& AMimoApp);

  // --- Components (public, as on a data module) --------------------------------------------
  TZConnection Connection, Connection1, Connection2, Connection3, Connection4, Connection5;
  TZQuery ThreadQuery, ThreadQuery1, ThreadQuery2, ThreadQuery3, ThreadQuery4, ThreadQuery5;
  TZQuery TmpQuery, Query;
  TZIBEventAlerter Events, Events1, Events2, Events3, Events4, Events5;

 private:
  void DataModuleCreate();
  std::uint32_t QueryServiceState(const std::string& AMachine, const std::string& AServiceName);
  void ApplySlotSettings(int DBID);

  // Slot DBID's components (slot 0's for any DBID outside 1-5).
  TZConnection& SlotConnection(int DBID);
  TZIBEventAlerter& SlotEvents(int DBID);
  // The settings record of the current slot, and making DBID current (clamped to 0-5).
  TFirebirdSetting& Current();
  const TFirebirdSetting& Current() const;
  void MakeCurrent(int DBID);
  // Stores a code in the current slot and returns it.
  std::int32_t SetCode(std::int32_t code);

  std::shared_ptr<ruv::platform::ServiceManager> services_;
  std::array<TFirebirdSetting, 6> fFirebirdSetting;
  std::int32_t fFirebirdIndex = 0;
};

// Creation and removal of whole database files on a slot.
//
// Both families make their DBID the current slot, keep what they are given in its settings
// and leave their result code in its LastError. Creation hands a CREATE DATABASE statement
// to the connection (driver property CreateNewDatabase), which executes it and attaches;
// removal deletes a local file and never asks a server.
#include <cctype>
#include <string>

#include "db/dm_Firebird.h"
#include "db/sql_text.h"
#include "platform/file_in_use.h"
#include "platform/files.h"

namespace {

using namespace constFirebird;

// The character set is written into the statement unquoted, so only a plain identifier
// (letters, digits, underscore) may stand there; anything else could change the statement.
bool IsCharacterSetName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) && c < 0x80) && c != '_') return false;
  return true;
}

// The folder of a local database name, and whether it names a folder at all.
//
// A Windows name ("C:\Data\x.fdb") keeps its folder up to the last "\" or ":" and must carry
// at least one "\": a bare file name or a drive-relative name ("C:x.fdb") is refused. On
// POSIX a native name ("/srv/db/x.fdb") also separates at "/", and its folder must be
// absolute; a bare or relative name would land wherever the process happens to run.
struct LocalFolder {
  std::string path;
  bool valid = false;
};

LocalFolder LocalFolderOf(const std::string& name) {
#ifdef _WIN32
  const bool native = false;
#else
  const bool native = !(name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) &&
                        name[1] == ':');
#endif
  const auto cut = name.find_last_of(native ? "\\:/" : "\\:");
  LocalFolder folder;
  if (cut != std::string::npos) folder.path = name.substr(0, cut + 1);
  folder.valid = native ? folder.path.starts_with('/')
                        : folder.path.find('\\') != std::string::npos;
  return folder;
}

// Creates the folder with its missing parents unless it exists.
bool EnsureFolder(const std::string& folder) {
  if (ruv::platform::DirectoryExists(folder)) return true;
#ifndef _WIN32
  // Only drive C has a place here (under the Wine prefix); "D:\..." would otherwise become
  // a folder of that literal name below the working directory.
  if (!ruv::platform::NativePath(folder).is_absolute()) return false;
#endif
  return ruv::platform::ForceDirectories(folder);
}

}  // namespace

std::int32_t TFirebird::CreateDatabase(int DBID, const std::string& ADatabaseName) {
  const std::string database = ADatabaseName;  // may be the slot's own Database
  MakeCurrent(DBID);
  if (Current().HostName.empty()) {
    // A folder that is refused anyway is never created.
    const LocalFolder folder = LocalFolderOf(database);
    if (!folder.valid) return SetCode(FB_CREATE_INVALID_DIRECTORY);
    if (!EnsureFolder(folder.path)) return SetCode(FB_CREATE_DIRECTORY_NOT_CREATED);
  }
  TFirebirdSetting& slot = Current();
  slot.Database = database;
  if (!IsCharacterSetName(slot.CodePage)) return SetCode(FB_CREATE_DATABASE_NOT_CREATED);

  const std::string target = slot.HostName.empty() ? database : slot.HostName + ":" + database;
  const std::string statement = "CREATE DATABASE " + ruv::db::SqlStringLiteral(target) + " USER " +
                                ruv::db::SqlStringLiteral(slot.UserName) + " PASSWORD " +
                                ruv::db::SqlStringLiteral(slot.Password) + " PAGE_SIZE " +
                                std::to_string(slot.PageSize) + " DEFAULT CHARACTER SET " +
                                slot.CodePage;

  ApplySlotSettings(DBID);
  TZConnection& connection = SlotConnection(DBID);
  connection.Properties.Clear();
  connection.Properties.Add("dialect=3");
  connection.Properties.Add("CreateNewDatabase=" + statement);
  try {
    connection.Connect();
    SetCode(FB_NO_ERRORS);
  } catch (const std::exception&) {
    // The driver's message is dropped: the code tells the caller what failed.
    SetCode(FB_CREATE_DATABASE_NOT_CREATED);
  }
  return Current().LastError;
}

std::int32_t TFirebird::CreateDatabase(int DBID, const std::string& AHost, std::uint16_t APort,
                                       const std::string& ADatabaseName,
                                       const std::string& AUserName,
                                       const std::string& APassword) {
  MakeCurrent(DBID);
  TFirebirdSetting& slot = Current();
  slot.HostName = AHost;
  slot.HostPort = APort;
  slot.UserName = AUserName;
  slot.Password = APassword;
  slot.Database = ADatabaseName;
  return CreateDatabase(DBID, slot.Database);
}

std::int32_t TFirebird::CreateDatabase(int DBID, const std::string& ADatabaseName,
                                       const std::string& AUserName,
                                       const std::string& APassword) {
  MakeCurrent(DBID);
  TFirebirdSetting& slot = Current();
  slot.UserName = AUserName;
  slot.Password = APassword;
  slot.Database = ADatabaseName;
  return CreateDatabase(DBID, slot.Database);
}

std::int32_t TFirebird::CreateDatabase(int DBID, const std::string& AHost,
                                       const std::string& ADatabaseName) {
  MakeCurrent(DBID);
  TFirebirdSetting& slot = Current();
  slot.HostName = AHost;
  slot.Database = ADatabaseName;
  return CreateDatabase(DBID, slot.Database);
}

std::int32_t TFirebird::CreateDatabase(const std::string& AHost, const std::string& ADatabaseName,
                                       const std::string& AUserName,
                                       const std::string& APassword) {
  return CreateDatabase(0, AHost, 3050, ADatabaseName, AUserName, APassword);
}

std::int32_t TFirebird::CreateDatabase(const std::string& ADatabaseName,
                                       const std::string& AUserName,
                                       const std::string& APassword) {
  return CreateDatabase(0, ADatabaseName, AUserName, APassword);
}

std::int32_t TFirebird::CreateDatabase(const std::string& AHost,
                                       const std::string& ADatabaseName) {
  return CreateDatabase(0, AHost, ADatabaseName);
}

std::int32_t TFirebird::CreateDatabase(const std::string& ADatabaseName) {
  return CreateDatabase(0, ADatabaseName);
}

std::int32_t TFirebird::DropDatabase(int DBID, const std::string& ADatabaseName) {
  const std::string database = ADatabaseName;  // may be the slot's own Database
  MakeCurrent(DBID);
  SetCode(FB_DROP_DATABASE_NOT_DELETED);
  // Only a local file is removed; a database behind a server name is never touched. A file
  // that an engine still holds open (another slot, another program) stays.
  if (Current().HostName.empty()) {
    SlotConnection(DBID).Disconnect();
    if (ruv::platform::RemoveFileNotInUse(database)) SetCode(FB_NO_ERRORS);
  }
  return Current().LastError;
}

std::int32_t TFirebird::DropDatabase(int DBID, const std::string& AHost,
                                     const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  MakeCurrent(DBID);
  TFirebirdSetting& slot = Current();
  slot.HostName = AHost;
  slot.UserName = AUserName;
  slot.Password = APassword;
  slot.Database = ADatabaseName;
  return DropDatabase(DBID, slot.Database);
}

std::int32_t TFirebird::DropDatabase(int DBID, const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  MakeCurrent(DBID);
  TFirebirdSetting& slot = Current();
  slot.UserName = AUserName;
  slot.Password = APassword;
  slot.Database = ADatabaseName;
  return DropDatabase(DBID, slot.Database);
}

std::int32_t TFirebird::DropDatabase(int DBID, const std::string& AHost,
                                     const std::string& ADatabaseName) {
  MakeCurrent(DBID);
  TFirebirdSetting& slot = Current();
  slot.HostName = AHost;
  slot.Database = ADatabaseName;
  return DropDatabase(DBID, slot.Database);
}

std::int32_t TFirebird::DropDatabase(int DBID) {
  MakeCurrent(DBID);
  return DropDatabase(DBID, Current().Database);
}

std::int32_t TFirebird::DropDatabase(const std::string& AHost, const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  return DropDatabase(0, AHost, ADatabaseName, AUserName, APassword);
}

std::int32_t TFirebird::DropDatabase(const std::string& ADatabaseName,
                                     const std::string& AUserName, const std::string& APassword) {
  return DropDatabase(0, ADatabaseName, AUserName, APassword);
}

std::int32_t TFirebird::DropDatabase(const std::string& AHost, const std::string& ADatabaseName) {
  return DropDatabase(0, AHost, ADatabaseName);
}

std::int32_t TFirebird::DropDatabase(const std::string& ADatabaseName) {
  return DropDatabase(0, ADatabaseName);
}

std::int32_t TFirebird::DropDatabase() { return DropDatabase(0); }

#include "db/fb_client.h"

#include <map>
#include <mutex>

#include "db/ZDbcError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ruv::db {
namespace {

#ifdef _WIN32
using LibraryHandle = HMODULE;

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

LibraryHandle Open(const std::string& path, std::string& error) {
  HMODULE h = LoadLibraryW(Wide(path).c_str());
  if (!h) error = "Windows error " + std::to_string(GetLastError());
  return h;
}
void* Symbol(LibraryHandle h, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(h, name));
}
void Close(LibraryHandle h) { FreeLibrary(h); }
#else
using LibraryHandle = void*;

LibraryHandle Open(const std::string& path, std::string& error) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    error = e ? e : "unknown error";
  }
  return h;
}
void* Symbol(LibraryHandle h, const char* name) { return dlsym(h, name); }
void Close(LibraryHandle h) { dlclose(h); }
#endif

// Binds one entry point, or raises naming it.
template <typename Fn>
void Bind(LibraryHandle h, const std::string& path, const char* name, Fn& target) {
  void* p = Symbol(h, name);
  if (!p) {
    Close(h);
    throw EZSQLException("the Firebird client library " + path + " has no entry point " + name);
  }
  target = reinterpret_cast<Fn>(p);
}

template <typename Fn>
void BindOptional(LibraryHandle h, const char* name, Fn& target) {
  target = reinterpret_cast<Fn>(Symbol(h, name));
}

std::shared_ptr<const FbClient> Load(const std::string& path) {
  if (path.empty()) throw EZSQLException("no Firebird client library given");
  std::string error;
  LibraryHandle h = Open(path, error);
  if (!h) throw EZSQLException("cannot load the Firebird client library " + path + ": " + error);

  auto c = std::make_shared<FbClient>();
  c->path = path;
  Bind(h, path, "isc_attach_database", c->attach_database);
  Bind(h, path, "isc_detach_database", c->detach_database);
  Bind(h, path, "isc_dsql_allocate_statement", c->dsql_allocate_statement);
  Bind(h, path, "isc_dsql_prepare", c->dsql_prepare);
  Bind(h, path, "isc_dsql_describe", c->dsql_describe);
  Bind(h, path, "isc_dsql_describe_bind", c->dsql_describe_bind);
  Bind(h, path, "isc_dsql_execute", c->dsql_execute);
  Bind(h, path, "isc_dsql_execute2", c->dsql_execute2);
  Bind(h, path, "isc_dsql_fetch", c->dsql_fetch);
  Bind(h, path, "isc_dsql_free_statement", c->dsql_free_statement);
  Bind(h, path, "isc_dsql_execute_immediate", c->dsql_execute_immediate);
  Bind(h, path, "isc_dsql_sql_info", c->dsql_sql_info);
  Bind(h, path, "isc_start_transaction", c->start_transaction);
  Bind(h, path, "isc_commit_transaction", c->commit_transaction);
  Bind(h, path, "isc_rollback_transaction", c->rollback_transaction);
  Bind(h, path, "isc_open_blob2", c->open_blob2);
  Bind(h, path, "isc_get_segment", c->get_segment);
  Bind(h, path, "isc_close_blob", c->close_blob);
  Bind(h, path, "isc_create_blob2", c->create_blob2);
  Bind(h, path, "isc_put_segment", c->put_segment);
  Bind(h, path, "isc_cancel_blob", c->cancel_blob);
  Bind(h, path, "isc_event_block", c->event_block);
  Bind(h, path, "isc_que_events", c->que_events);
  Bind(h, path, "isc_cancel_events", c->cancel_events);
  Bind(h, path, "isc_event_counts", c->event_counts);
  Bind(h, path, "isc_free", c->free);
  Bind(h, path, "isc_sqlcode", c->sqlcode);
  Bind(h, path, "isc_vax_integer", c->vax_integer);
  BindOptional(h, "fb_interpret", c->interpret);
  BindOptional(h, "isc_interprete", c->interprete);
  if (!c->interpret && !c->interprete) {
    Close(h);
    throw EZSQLException("the Firebird client library " + path + " has no entry point fb_interpret");
  }
  return c;  // the handle stays open for the life of the process
}

}  // namespace

std::shared_ptr<const FbClient> LoadFbClient(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const FbClient>> loaded;
  std::lock_guard lock(mutex);
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  auto client = Load(path);
  loaded.emplace(path, client);
  return client;
}

}  // namespace ruv::db

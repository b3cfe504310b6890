// The Firebird client library, loaded at run time from a path and bound to the legacy ISC
// entry points that the component layer uses. One loaded library per path, shared by every
// connection that names it and kept for the life of the process (the library starts threads
// of its own that must not outlive its code).
#pragma once

#include <ibase.h>

#include <memory>
#include <string>

namespace ruv::db {

struct FbClient {
  std::string path;

  decltype(&::isc_attach_database) attach_database = nullptr;
  decltype(&::isc_detach_database) detach_database = nullptr;
  decltype(&::isc_dsql_allocate_statement) dsql_allocate_statement = nullptr;
  decltype(&::isc_dsql_prepare) dsql_prepare = nullptr;
  decltype(&::isc_dsql_describe) dsql_describe = nullptr;
  decltype(&::isc_dsql_describe_bind) dsql_describe_bind = nullptr;
  decltype(&::isc_dsql_execute) dsql_execute = nullptr;
  decltype(&::isc_dsql_execute2) dsql_execute2 = nullptr;
  decltype(&::isc_dsql_fetch) dsql_fetch = nullptr;
  decltype(&::isc_dsql_free_statement) dsql_free_statement = nullptr;
  decltype(&::isc_dsql_execute_immediate) dsql_execute_immediate = nullptr;
  decltype(&::isc_dsql_sql_info) dsql_sql_info = nullptr;
  decltype(&::isc_start_transaction) start_transaction = nullptr;
  decltype(&::isc_commit_transaction) commit_transaction = nullptr;
  decltype(&::isc_rollback_transaction) rollback_transaction = nullptr;
  decltype(&::isc_open_blob2) open_blob2 = nullptr;
  decltype(&::isc_get_segment) get_segment = nullptr;
  decltype(&::isc_close_blob) close_blob = nullptr;
  decltype(&::isc_create_blob2) create_blob2 = nullptr;
  decltype(&::isc_put_segment) put_segment = nullptr;
  decltype(&::isc_cancel_blob) cancel_blob = nullptr;
  decltype(&::isc_event_block) event_block = nullptr;
  decltype(&::isc_que_events) que_events = nullptr;
  decltype(&::isc_cancel_events) cancel_events = nullptr;
  decltype(&::isc_event_counts) event_counts = nullptr;
  decltype(&::isc_free) free = nullptr;
  decltype(&::isc_sqlcode) sqlcode = nullptr;
  decltype(&::isc_vax_integer) vax_integer = nullptr;
  decltype(&::fb_interpret) interpret = nullptr;            // null in clients before 2.0
  ISC_LONG (*interprete)(ISC_SCHAR*, ISC_STATUS**) = nullptr;  // fallback for those
};

// The client library at `path`, loaded and bound on first use. Raises EZSQLException when the
// file cannot be loaded as a library ("cannot load the Firebird client library ...: <reason>")
// or lacks an entry point ("... has no entry point isc_xxx"). A failed load is not cached.
std::shared_ptr<const FbClient> LoadFbClient(const std::string& path);

}  // namespace ruv::db

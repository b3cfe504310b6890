/*
 * Loads a Firebird client library at run time and fills a table of function pointers from it, so
 * the program needs no client library to start. LoadFbClient is the way in: it returns the cached
 * table for a path or calls Load, which opens the library, binds each entry point by name and
 * raises if a required one is absent. Outside Windows the file's ELF headers are checked before
 * dlopen maps it. Libraries that load are never closed, because the pointers in the table lead
 * into them.
 */
#include "db/fb_client.h"

#include <map>
#include <mutex>

#include "db/ZDbcError.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.h"
#else
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#endif

namespace ruv::db {
namespace {

#ifdef _WIN32
using LibraryHandle = HMODULE;

LibraryHandle Open(const std::string& path, std::string& error) {
  HMODULE h = LoadLibraryW(ruv::platform::Utf16(path).c_str());
  if (!h) error = "Windows error " + std::to_string(GetLastError());
  return h;
}
void* Symbol(LibraryHandle h, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(h, name));
}
void Close(LibraryHandle h) { FreeLibrary(h); }
#else
using LibraryHandle = void*;

// Why an ELF file of `size` bytes would be cut short for the loader: a segment or the program
// header table reaching past its end. "" when it is whole, or when it is no ELF file at all
// (dlopen says so itself).
template <typename Ehdr, typename Phdr>
std::string ElfTruncation(int fd, std::uint64_t size) {
  // Instantiated for the 32-bit and the 64-bit header layout. A short header or an unexpected
  // entry size gives "", which leaves the verdict to dlopen.
  Ehdr header;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      header.e_phentsize != sizeof(Phdr))
    return "";
  // Widened to 64 bits so that the sum cannot wrap with 32-bit ELF fields. With the table at
  // offset 64 and 9 entries of 56 bytes, it ends at 568, and a shorter file is refused.
  const std::uint64_t tableEnd =
      std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(Phdr);
  if (tableEnd > size) return "the file is truncated (" + std::to_string(size) + " bytes)";
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Phdr ph;
    if (pread(fd, &ph, sizeof ph, static_cast<off_t>(header.e_phoff + i * sizeof(Phdr))) !=
        static_cast<ssize_t>(sizeof ph))
      return "the file cannot be read";
    // Only PT_LOAD segments are mapped. p_filesz counts rather than the size in memory, since the
    // part beyond it is filled with zeros and takes no room in the file. A segment at offset 4096
    // with 8192 bytes ends at 12288, so a file of 10000 bytes is refused.
    if (ph.p_type == PT_LOAD && std::uint64_t{ph.p_offset} + ph.p_filesz > size)
      return "the file is truncated (" + std::to_string(size) + " bytes, a segment ends at " +
             std::to_string(std::uint64_t{ph.p_offset} + ph.p_filesz) + ")";
  }
  return "";
}

// glibc maps a library's segments without comparing them with the file's length, so a
// truncated copy of a library ends the process with SIGBUS inside dlopen. Such a file is
// refused here, with the reason, before dlopen sees it.
std::string Truncation(const std::string& path) {
  // The path is taken literally, whereas dlopen looks a name without a slash up in its search
  // path. Such a name usually does not open here and goes straight on to dlopen.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";  // dlopen gives the reason
  std::string reason;
  struct stat st {};
  unsigned char ident[EI_NIDENT];
  // Only a regular file has a length worth comparing, and only one that begins with the ELF magic
  // has headers to read; anything else leaves reason empty.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      pread(fd, ident, sizeof ident, 0) == static_cast<ssize_t>(sizeof ident) &&
      std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (ident[EI_CLASS] == ELFCLASS64) reason = ElfTruncation<Elf64_Ehdr, Elf64_Phdr>(fd, size);
    if (ident[EI_CLASS] == ELFCLASS32) reason = ElfTruncation<Elf32_Ehdr, Elf32_Phdr>(fd, size);
  }
  ::close(fd);
  return reason;
}

LibraryHandle Open(const std::string& path, std::string& error) {
  error = Truncation(path);
  if (!error.empty()) return nullptr;
  // RTLD_NOW makes unresolved symbols fail here, where the error can be reported, and not at some
  // later call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of
  // libraries loaded afterwards.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror clears its message when read, so it is called once and the result kept; it may also
    // return null.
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
    // Closing makes the pointers bound so far useless, but the throw also discards the half-filled
    // table in Load, so nobody can call them.
    Close(h);
    throw EZSQLException("the Firebird client library " + path + " has no entry point " + name);
  }
  target = reinterpret_cast<Fn>(p);
}

template <typename Fn>
void BindOptional(LibraryHandle h, const char* name, Fn& target) {
  // A missing entry point leaves the target null, so a caller has to test it before use.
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
  // Either function can turn a status vector into text, so one of the two is enough; without both,
  // errors could not be explained and the library is refused.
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
  // Held through the load as well, so two threads asking for the same path cannot load it twice; a
  // request for another path waits meanwhile.
  std::lock_guard lock(mutex);
  // The key is the path as written, so two spellings of one file get two tables.
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  auto client = Load(path);
  // Reached only when Load succeeded. A failure is not remembered, and the next call with that
  // path tries again.
  loaded.emplace(path, client);
  return client;
}

}  // namespace ruv::db

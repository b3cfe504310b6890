// Conversion between UTF-8 in memory and a connection's Firebird character set.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ruv::db {

// The system converter's name of a Firebird character set ("WIN1250" -> "WINDOWS-1250",
// "UTF8" -> "UTF-8"); "" for NONE, OCTETS and an empty name, which are passed through as bytes,
// and for UTF8 and UNICODE_FSS, which are already UTF-8. Names are matched case-insensitively;
// an unknown name is returned as it stands (the converter may know it).
std::string ConverterName(const std::string& firebirdCharset);

class Charset {
 public:
  // Raises EZSQLException when the character set is not known to the system's converter.
  explicit Charset(const std::string& firebirdCharset);
  ~Charset();
  Charset(const Charset&) = delete;
  Charset& operator=(const Charset&) = delete;

  const std::string& Name() const { return firebird_; }
  bool Converts() const { return !converter_.empty(); }

  // UTF-8 to the connection character set. Raises EZSQLException for a character that the
  // character set cannot represent or for text that is not valid UTF-8: nothing is silently
  // replaced on the way to the database.
  std::string ToServer(std::string_view utf8) const;
  // The connection character set to UTF-8; a byte sequence the set does not define reads as
  // U+FFFD, so reading never fails.
  std::string FromServer(std::string_view bytes) const;

 private:
  std::string firebird_;
  std::string converter_;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  mutable std::mutex mutex_;
};

}  // namespace ruv::db

// Named parameters: ":name" in a statement's text becomes the positional marker "?".
#pragma once

#include <string>
#include <vector>

namespace ruv::db {

struct RewrittenSql {
  std::string text;                // the statement as the server gets it
  std::vector<std::string> names;  // one per "?", in order, upper-cased; a name may repeat
};

// Rewrites ":name" (a letter or '_' after the colon, then letters, digits, '_' and '$') to
// "?" outside string literals ('...' with '' inside), quoted identifiers ("..."), and
// comments (-- to the line end, /* ... */). A trailing ";" (after trailing blanks) is dropped.
// Two kinds of statement keep their colons, because there they name PSQL variables:
//   - DDL (starting with CREATE, ALTER, RECREATE, DECLARE, DROP, COMMENT, GRANT, REVOKE,
//     SET): the server takes no parameters there;
//   - EXECUTE BLOCK: only its parameter list, before the first AS, is rewritten.
RewrittenSql RewriteNamedParams(const std::string& sql);

}  // namespace ruv::db

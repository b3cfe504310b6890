/*
 * Maps a TFirebird result code to its fixed English text by a plain switch, with no state.
 */
#include "db/constFirebird.h"

namespace constFirebird {

std::string ErrorText(std::int32_t code) {
  switch (code) {
    // Success has a text as well, so a non-empty result does not by itself mean an error.
    case FB_NO_ERRORS: return "No Errors";
    case FB_DATABASE_NOT_OPENED: return "Database not opened";
    case FB_CREATE_DIRECTORY_NOT_CREATED: return "Create Database: Directory not created";
    case FB_CREATE_INVALID_DIRECTORY: return "Create Database: Invalid directory";
    case FB_CREATE_DATABASE_NOT_CREATED: return "Create Database: Database not created";
    case FB_OPEN_LIBRARY_NOT_DEFINED: return "Open Database: Library not defined";
    case FB_OPEN_LIBRARY_NOT_FOUND: return "Open Database: Library not found";
    case FB_DROP_DATABASE_NOT_FOUND: return "Drop Database: Database not found";
    case FB_DROP_DATABASE_NOT_DELETED: return "Drop Database: Database not deleted";
    case FB_CREATE_TABLE_NOT_CREATED: return "Create Table: Table not created";
    case FB_ALTER_TABLE_NOT_EXISTS: return "Alter Table: Table not exists";
    case FB_ALTER_TABLE_NOT_ALTERED: return "Alter Table: Table not altered";
    case FB_DELETE_TABLE_NOT_DELETED: return "Delete Table: Table not deleted";
    case FB_CREATE_TRIGGER_NOT_CREATED: return "Create Trigger: Trigger not created";
    case FB_DELETE_TRIGGER_NOT_DELETED: return "Delete Trigger: Trigger not deleted";
    // A constant added to the header without a case here ends up in this branch, just as an
    // unassigned value such as 0x14 (20) does, and reads as an empty text.
    default: return "";
  }
}

}  // namespace constFirebird

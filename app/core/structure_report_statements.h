// The four catalogue statements of the structure report, line by line as they are sent. The
// lines are joined by line breaks; leading blanks are part of the text. The same lines every
// time keep the text identical, so the prepared statement of the per-table query is reused.
#pragma once

#include <array>
#include <string_view>

namespace ruv::app {

// One recorded setting of UserSetting; parameter promenna.
inline constexpr std::array<std::string_view, 1> kRecordedSettingStatement = {
    "SELECT * FROM UserSetting WHERE promenna=:promenna",
};

// The station identifiers cut from the jobs' protocol numbers.
inline constexpr std::array<std::string_view, 4> kStationsStatement = {
    "SELECT DISTINCT CASE WHEN SUBSTRING(protocolNumber FROM 8 FOR 1)='-'",
    "THEN SUBSTRING(protocolNumber FROM 4 FOR 4)",
    "ELSE SUBSTRING(protocolNumber FROM 4 FOR 6)",
    "END AS stanice FROM jobs",
};

// The persistent user tables, by name.
inline constexpr std::array<std::string_view, 4> kTablesStatement = {
    "SELECT a.RDB$RELATION_NAME AS tabulka",
    "FROM RDB$RELATIONS a",
    "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$RELATION_TYPE = 0",
    "ORDER BY tabulka ASC",
};

// The columns of one table, by column name; parameter TABLE_NAME.
inline constexpr std::array<std::string_view, 46> kTableColumnsStatement = {
    "SELECT",
    "  RF.RDB$FIELD_NAME AS FIELD_NAME,",
    "  CASE F.RDB$FIELD_TYPE",
    "    WHEN 7 THEN",
    "      CASE F.RDB$FIELD_SUB_TYPE",
    "        WHEN 0 THEN 'SMALLINT'",
    "        WHEN 1 THEN 'NUMERIC(' || F.RDB$FIELD_PRECISION || ', ' || (-F.RDB$FIELD_SCALE) || ')'",
    "        WHEN 2 THEN 'DECIMAL'",
    "      END",
    "    WHEN 8 THEN",
    "      CASE F.RDB$FIELD_SUB_TYPE",
    "        WHEN 0 THEN 'INTEGER'",
    "        WHEN 1 THEN 'NUMERIC('  || F.RDB$FIELD_PRECISION || ', ' || (-F.RDB$FIELD_SCALE) || ')'",
    "        WHEN 2 THEN 'DECIMAL'",
    "      END",
    "    WHEN 9 THEN 'QUAD'",
    "    WHEN 10 THEN 'FLOAT'",
    "    WHEN 12 THEN 'DATE'",
    "    WHEN 13 THEN 'TIME'",
    "    WHEN 14 THEN 'CHAR(' || (TRUNC(F.RDB$FIELD_LENGTH / CH.RDB$BYTES_PER_CHARACTER)) || ') '",
    "    WHEN 16 THEN",
    "      CASE F.RDB$FIELD_SUB_TYPE",
    "        WHEN 0 THEN 'BIGINT'",
    "        WHEN 1 THEN 'NUMERIC(' || F.RDB$FIELD_PRECISION || ', ' || (-F.RDB$FIELD_SCALE) || ')'",
    "        WHEN 2 THEN 'DECIMAL'",
    "      END",
    "    WHEN 27 THEN 'DOUBLE'",
    "    WHEN 35 THEN 'TIMESTAMP'",
    "    WHEN 37 THEN 'VARCHAR(' || (TRUNC(F.RDB$FIELD_LENGTH / CH.RDB$BYTES_PER_CHARACTER)) || ')'",
    "    WHEN 40 THEN 'CSTRING(' || (TRUNC(F.RDB$FIELD_LENGTH / CH.RDB$BYTES_PER_CHARACTER)) || ')'",
    "    WHEN 45 THEN 'BLOB_ID'",
    "    WHEN 261 THEN 'BLOB SUB_TYPE ' || F.RDB$FIELD_SUB_TYPE",
    "    ELSE 'RDB$FIELD_TYPE: ' || F.RDB$FIELD_TYPE || '?'",
    "  END AS FIELD_TYPE,",
    "  IIF(COALESCE(RF.RDB$NULL_FLAG, 0) = 0, NULL, 'NOT NULL') AS FIELD_NULL,",
    "  CH.RDB$CHARACTER_SET_NAME AS FIELD_CHARSET,",
    "  DCO.RDB$COLLATION_NAME AS FIELD_COLLATION,",
    "  COALESCE(RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE) AS FIELD_DEFAULT,",
    "  F.RDB$VALIDATION_SOURCE AS FIELD_CHECK,",
    "  RF.RDB$DESCRIPTION AS FIELD_DESCRIPTION",
    "FROM RDB$RELATION_FIELDS RF",
    "JOIN RDB$FIELDS F ON (F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE)",
    "LEFT OUTER JOIN RDB$CHARACTER_SETS CH ON (CH.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID)",
    "LEFT OUTER JOIN RDB$COLLATIONS DCO ON ((DCO.RDB$COLLATION_ID = F.RDB$COLLATION_ID) AND (DCO.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID))",
    "WHERE (RF.RDB$RELATION_NAME = :TABLE_NAME) AND (COALESCE(RF.RDB$SYSTEM_FLAG, 0) = 0)",
    "ORDER BY RF.RDB$FIELD_NAME;",
};

}  // namespace ruv::app

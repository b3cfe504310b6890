# Sourced after common.sh by demo-database and bench-report: the dedicated demo login, the
# databases it owns on the local server, and the setup file that points the wizard at one.
# The login's password is generated once and kept in a file only its user can read; SYSDBA's
# password is only read (to create the login), never changed or written anywhere.

RUV_DEMO_USER=RUVDEMO
RUV_DEMO_DIR=/var/tmp/ruv-struktura-demo
RUV_DEMO_CLIENT=/usr/lib/x86_64-linux-gnu/libfbclient.so.2
RUV_DEMO_PASSWORD_FILE=${XDG_CONFIG_HOME:-$HOME/.config}/ruv-struktura/demo-login

# Prints the demo login's password, generating it on first use.
demo_password() {
  if [ ! -s "$RUV_DEMO_PASSWORD_FILE" ]; then
    (
      umask 077
      mkdir -p "$(dirname "$RUV_DEMO_PASSWORD_FILE")"
      od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$RUV_DEMO_PASSWORD_FILE.new"
      mv "$RUV_DEMO_PASSWORD_FILE.new" "$RUV_DEMO_PASSWORD_FILE"
    )
  fi
  cat "$RUV_DEMO_PASSWORD_FILE"
}

# isql reading its script from stdin, so that passwords never stand on a command line.
demo_isql() {
  isql-fb -q -b 2>&1
}

# The folder of the demo databases: the server (user firebird) writes it.
demo_folder() {
  as_root mkdir -p "$RUV_DEMO_DIR"
  as_root chown firebird:firebird "$RUV_DEMO_DIR"
  as_root chmod 0770 "$RUV_DEMO_DIR"
}

demo_database_exists() {
  as_root test -f "$RUV_DEMO_DIR/$1"
}

# True when the demo login can attach to the database file $1 (in the demo folder).
demo_can_connect() {
  demo_database_exists "$1" || return 1
  printf "CONNECT 'localhost/3050:%s' USER '%s' PASSWORD '%s';\nSELECT 1 FROM RDB\$DATABASE;\n" \
    "$RUV_DEMO_DIR/$1" "$RUV_DEMO_USER" "$(demo_password)" | demo_isql >/dev/null
}

# Creates the demo login (or sets its password to the kept one) and lets it create databases.
# Runs as SYSDBA in a scratch database, since user management needs an attachment.
ensure_demo_login() {
  local scratch="$RUV_DEMO_DIR/login-$$.fdb" output
  if ! output=$(demo_isql <<SQL
CREATE DATABASE 'localhost/3050:$scratch' USER 'SYSDBA' PASSWORD '$(fb_sysdba_password)';
CREATE OR ALTER USER $RUV_DEMO_USER PASSWORD '$(demo_password)';
GRANT CREATE DATABASE TO USER $RUV_DEMO_USER;
COMMIT;
DROP DATABASE;
SQL
  ); then
    as_root rm -f "$scratch"
    echo "creating the demo login failed: $output" >&2
    return 1
  fi
}

# Creates database file $1 in the demo folder, owned by the demo login, in WIN1250, and runs the
# SQL script on stdin in it (UTF-8 text). A failed script leaves no database behind.
create_demo_database() {
  local path="$RUV_DEMO_DIR/$1" output
  if ! output=$({
    printf "SET NAMES UTF8;\n"
    printf "CREATE DATABASE 'localhost/3050:%s' USER '%s' PASSWORD '%s'\n" \
      "$path" "$RUV_DEMO_USER" "$(demo_password)"
    printf "  PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;\n"
    cat
    printf "COMMIT;\n"
  } | demo_isql); then
    as_root rm -f "$path"
    echo "creating $path failed: $output" >&2
    return 1
  fi
}

# Makes sure the login can reach database $1, creating it from the script that generator $2
# prints when it is missing.
ensure_demo_database() {
  local name=$1 generator=$2
  demo_folder
  if demo_can_connect "$name"; then return 0; fi
  ensure_demo_login
  if ! demo_database_exists "$name"; then
    "$generator" | create_demo_database "$name"
  fi
  demo_can_connect "$name" || { echo "cannot attach to $RUV_DEMO_DIR/$name" >&2; return 1; }
}

# Writes the wizard's setup file at $1 (mode 0600: the format holds the password as it is)
# pointing at database file $2 of the demo folder.
write_setup_xml() {
  local target=$1 name=$2
  mkdir -p "$(dirname "$target")"
  (
    umask 077
    cat >"$target.new" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<nastaveni>
  <databaze>
    <fbClient>$RUV_DEMO_CLIENT</fbClient>
    <host>localhost</host>
    <port>3050</port>
    <dbPath>$RUV_DEMO_DIR/</dbPath>
    <dbName>$name</dbName>
    <uzivatel>$RUV_DEMO_USER</uzivatel>
    <heslo>$(demo_password)</heslo>
  </databaze>
</nastaveni>
XML
    chmod 0600 "$target.new"
    mv "$target.new" "$target"
  )
}

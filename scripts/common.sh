# Shared by the scripts: project paths and running a command as root.
RUV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUV_BUILD_DIR=${RUV_BUILD_DIR:-$RUV_ROOT/build}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The SYSDBA password that Debian's package chose for the local server.
fb_sysdba_password() {
  as_root sh -c '. /etc/firebird/3.0/SYSDBA.password && printf %s "$ISC_PASSWORD"'
}

# Starts the local Firebird 3 server unless its guardian already runs.
start_firebird() {
  if ! pidof fbguard >/dev/null 2>&1; then
    as_root /etc/init.d/firebird3.0 start >/dev/null
  fi
  for _ in $(seq 1 50); do
    if pidof firebird >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "Firebird server did not start" >&2
  return 1
}

configure_build() {
  cmake -S "$RUV_ROOT" -B "$RUV_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRUV_WERROR=ON "$@" >/dev/null
  cmake --build "$RUV_BUILD_DIR"
}

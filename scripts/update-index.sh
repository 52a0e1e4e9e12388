#!/usr/bin/env bash
# Rebuilds the installation's indexes: runs app/korvalis index beside this
# script, passing its arguments (--skip-dump) through, and ends with the
# program's exit code.
#
# When the configuration is to be exported, the settings name a 1C user but hold
# no password, KORVALIS_1C_PASSWORD is not set and a terminal is attached, the
# password is asked for without echo and handed to the program alone through
# KORVALIS_1C_PASSWORD. An empty answer leaves the settings as they are. The
# password is never written anywhere or printed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
program=$here/app/korvalis
[ -x "$program" ] || { echo "Не найдена программа $program. Запустите install.sh." >&2; exit 1; }

skip_dump=0
for a in "$@"; do [ "$a" = --skip-dump ] && skip_dump=1; done

# The settings file the program will read (the same order of look-up).
settings=
if [ -n "${KORVALIS_SETTINGS:-}" ] && [ -f "$KORVALIS_SETTINGS" ]; then settings=$KORVALIS_SETTINGS
elif [ -f "$here/settings.json" ]; then settings=$here/settings.json
elif [ -f "$here/app/settings.json" ]; then settings=$here/app/settings.json
fi

# Succeeds when the export will want a password that the settings lack.
# Without python3 the settings cannot be read here, so the question is asked.
needs_password() {
  command -v python3 > /dev/null || return 0
  python3 - "$settings" <<'PY'
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8-sig") as f:
        onec = json.load(f).get("onec") or {}
    ask = onec.get("mode") != "manual" and bool(onec.get("user")) and not onec.get("password")
except Exception:
    ask = False  # the program itself reports a broken settings file
sys.exit(0 if ask else 1)
PY
}

if [ "$skip_dump" = 0 ] && [ -z "${KORVALIS_1C_PASSWORD+set}" ] && [ -n "$settings" ] && [ -t 0 ] &&
   needs_password; then
  IFS= read -r -s -p "Пароль пользователя 1С (не отображается): " password
  echo >&2
  if [ -n "$password" ]; then
    KORVALIS_1C_PASSWORD=$password exec "$program" index "$@"
  fi
fi
exec "$program" index "$@"

#!/usr/bin/env bash
# Installs Korvalis into a folder: app/ with the program, data/ and logs/,
# update-index.sh, and settings.json made from settings.example.json when there
# is none yet. An existing settings.json is never changed.
#
#   install.sh [--target DIR] [--program FILE] [--exe 1CV8] [--user NAME]
#              [--file FOLDER | --server SERVER --base NAME] [--bsl-ls JAR]
#              [--schedule HH:MM] [--autostart]
#
# --schedule writes the systemd user units korvalis-update.service and
# korvalis-update.timer, which run update-index.sh every day at that time
# (output in logs/update-index.log); --autostart writes korvalis-studio.service,
# the studio started with the user's session (output in logs/studio.log). They
# go to ${XDG_CONFIG_HOME:-~/.config}/systemd/user and are enabled when the
# user's systemd answers; uninstall.sh removes them.
#
# The installation folder is the folder of this script unless --target names
# another; the program comes from app/korvalis beside this script. Missing
# answers are asked for when a terminal is attached; without one they come from
# KORVALIS_INSTALL_DIR, KORVALIS_1CV8, KORVALIS_1C_USER, KORVALIS_1C_FILE,
# KORVALIS_1C_SERVER, KORVALIS_1C_BASE and KORVALIS_BSL_LS. The 1C password is
# not asked for here: update-index.sh asks for it when the export needs it.
set -euo pipefail

kit=$(cd "$(dirname "$0")" && pwd)
target=${KORVALIS_INSTALL_DIR:-$kit}
program=$kit/app/korvalis
exe=${KORVALIS_1CV8:-}
user=${KORVALIS_1C_USER:-}
file=${KORVALIS_1C_FILE:-}
server=${KORVALIS_1C_SERVER:-}
base=${KORVALIS_1C_BASE:-}
bsl=${KORVALIS_BSL_LS:-}
schedule=
autostart=0

fail() { echo "$*" >&2; exit 1; }
usage() { sed -n '7,9s/^#   //p' "$0"; }

while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --autostart) autostart=1; shift ;;
    --target|--program|--exe|--user|--file|--server|--base|--bsl-ls|--schedule)
      [ $# -ge 2 ] || { echo "Не указано значение параметра $1." >&2; usage >&2; exit 2; }
      case "$1" in
        --target) target=$2 ;; --program) program=$2 ;; --exe) exe=$2 ;; --user) user=$2 ;;
        --file) file=$2 ;; --server) server=$2 ;; --base) base=$2 ;; --bsl-ls) bsl=$2 ;; --schedule) schedule=$2 ;;
      esac
      shift 2 ;;
    *) echo "Неизвестный параметр: $1" >&2; usage >&2; exit 2 ;;
  esac
done

if [ -n "$schedule" ]; then
  [[ "$schedule" =~ ^([01]?[0-9]|2[0-3]):[0-5][0-9]$ ]] || fail "Время --schedule задаётся как ЧЧ:ММ, например 03:00."
fi

example=$kit/settings.example.json
[ -f "$example" ] || fail "Не найден $example рядом с install.sh."
[ -x "$program" ] || fail "Не найдена программа $program."

# The newest platform under /opt/1cv8 (/opt/1cv8/x86_64/8.3.24.1467/1cv8), if any.
newest_1cv8() {
  local p
  for p in /opt/1cv8/*/*/1cv8; do
    if [ -x "$p" ]; then printf '%s\t%s\n' "$(basename "$(dirname "$p")")" "$p"; fi
  done | sort -V | tail -n 1 | cut -f2
}

# ask PROMPT DEFAULT: the answer read from the terminal, DEFAULT for an empty one.
ask() {
  local answer
  if [ -n "$2" ]; then read -r -p "$1 [$2]: " answer; else read -r -p "$1: " answer; fi
  printf '%s' "${answer:-$2}"
}

# A JSON string literal (values are checked for control characters first).
json_string() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}

mkdir -p "$target"
target=$(cd "$target" && pwd)
mkdir -p "$target/app" "$target/data" "$target/logs"

# The program is replaced in one step, so a running copy keeps its file.
if ! [ "$program" -ef "$target/app/korvalis" ]; then
  cp "$program" "$target/app/korvalis.new"
  chmod +x "$target/app/korvalis.new"
  mv -f "$target/app/korvalis.new" "$target/app/korvalis"
fi
for f in update-index.sh uninstall.sh settings.example.json; do
  if [ -f "$kit/$f" ] && ! [ "$kit/$f" -ef "$target/$f" ]; then cp "$kit/$f" "$target/$f"; fi
done
chmod +x "$target/update-index.sh" "$target/uninstall.sh" 2>/dev/null || true

settings=$target/settings.json
if [ -e "$settings" ]; then
  echo "Файл $settings уже есть, он оставлен без изменений."
else
  [ -n "$exe" ] || exe=$(newest_1cv8)
  if [ -t 0 ]; then
    exe=$(ask "Путь к 1cv8" "$exe")
    if [ -z "$file" ] && [ -z "$base" ]; then
      server=$(ask "Сервер 1С (Enter — файловая база)" "$server")
      if [ -n "$server" ]; then base=$(ask "Имя базы на сервере" "$base")
      else file=$(ask "Папка файловой базы" "$file"); fi
    fi
    user=$(ask "Пользователь 1С (Enter — без пользователя)" "$user")
    bsl=$(ask "Путь к BSL Language Server (.jar; Enter — не использовать)" "$bsl")
  fi

  for v in "$exe" "$server" "$base" "$file" "$user" "$bsl"; do
    case "$v" in *[[:cntrl:]]*) fail "Недопустимый символ в значении: $v" ;; esac
  done
  onec=()
  [ -n "$exe" ] && onec+=("\"exe\": $(json_string "$exe")")
  if [ -n "$server" ] && [ -n "$base" ]; then
    onec+=("\"server\": $(json_string "$server")" "\"base\": $(json_string "$base")")
  elif [ -n "$file" ]; then
    onec+=("\"file\": $(json_string "$file")")
  fi
  [ -n "$user" ] && onec+=("\"user\": $(json_string "$user")")
  onec+=("\"mode\": \"auto\"")

  # The example's top-level members, one per line, come before "onec".
  bsl_line="  \"bsl_ls_path\": $(json_string "$bsl"),"
  {
    echo "{"
    sed -n '2,/^  "onec": {/p' "$example" | sed '$d' |
      while IFS= read -r line; do
        case "$line" in '  "bsl_ls_path":'*) printf '%s\n' "$bsl_line" ;; *) printf '%s\n' "$line" ;; esac
      done
    echo "  \"onec\": {"
    for ((i = 0; i < ${#onec[@]}; i++)); do
      if [ $((i + 1)) -lt ${#onec[@]} ]; then echo "    ${onec[i]},"; else echo "    ${onec[i]}"; fi
    done
    echo "  }"
    echo "}"
  } > "$settings.new"
  mv "$settings.new" "$settings"
  echo "Создан $settings."
fi

# A value for a unit file: systemd expands "%" specifiers everywhere and, in
# a command line, "$" variables and "\" escapes, which a path may hold.
unit_value() { local v=${1//%/%%}; printf '%s' "$v"; }
unit_word() {
  local v=${1//%/%%}
  v=${v//\\/\\\\}
  v=${v//\"/\\\"}
  v=${v//\$/\$\$}
  printf '"%s"' "$v"
}
units=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user
written=()
# write_unit NAME: the unit NAME from standard input, into the user's units.
write_unit() {
  mkdir -p "$units"
  cat > "$units/$1.new"
  mv -f "$units/$1.new" "$units/$1"
  written+=("$1")
}
if [ -n "$schedule" ]; then
  at=$(printf '%02d:%02d' "$((10#${schedule%%:*}))" "$((10#${schedule##*:}))")
  write_unit korvalis-update.service <<UNIT
[Unit]
Description=Korvalis: выгрузка конфигурации 1С и перестроение индексов ($(unit_value "$target"))

[Service]
Type=oneshot
WorkingDirectory=$(unit_value "$target")
# KORVALIS_1C_PASSWORD=... here, for a 1C user with a password (the timer
# cannot ask for it); keep the file readable by its owner alone.
EnvironmentFile=-$(unit_value "$target/update-index.env")
ExecStart=$(unit_word "$target/update-index.sh")
StandardOutput=append:$(unit_value "$target/logs/update-index.log")
StandardError=append:$(unit_value "$target/logs/update-index.log")
UNIT
  write_unit korvalis-update.timer <<UNIT
[Unit]
Description=Korvalis: обновление индексов каждый день в $at

[Timer]
OnCalendar=*-*-* $at:00
Persistent=true

[Install]
WantedBy=timers.target
UNIT
fi
if [ "$autostart" = 1 ]; then
  write_unit korvalis-studio.service <<UNIT
[Unit]
Description=Korvalis: студия ($(unit_value "$target"))

[Service]
WorkingDirectory=$(unit_value "$target")
ExecStart=$(unit_word "$target/app/korvalis") serve
StandardOutput=append:$(unit_value "$target/logs/studio.log")
StandardError=append:$(unit_value "$target/logs/studio.log")
Restart=on-failure
RestartSec=10

[Install]
WantedBy=default.target
UNIT
fi
if [ ${#written[@]} -gt 0 ]; then
  enable=()
  [ -n "$schedule" ] && enable+=(korvalis-update.timer)
  [ "$autostart" = 1 ] && enable+=(korvalis-studio.service)
  echo "Записаны юниты systemd: ${written[*]} (в $units)."
  if command -v systemctl > /dev/null && systemctl --user daemon-reload 2> /dev/null; then
    systemctl --user enable --now "${enable[@]}"
    echo "Включены: ${enable[*]}."
  else
    echo "systemd пользователя недоступен: включите их в сеансе пользователя командой"
    echo "  systemctl --user daemon-reload && systemctl --user enable --now ${enable[*]}"
  fi
  if [ -n "$schedule" ]; then
    echo "Обновление по таймеру не может спросить пароль пользователя 1С. Если он есть, запишите строку"
    echo "KORVALIS_1C_PASSWORD=пароль в $target/update-index.env (chmod 600: пароль хранится открытым текстом)"
    echo "или задайте onec.password в settings.json."
  fi
fi

echo "Установка готова: $target"
echo "Дальше:"
echo "  \"$target/update-index.sh\" — выгрузить конфигурацию и построить индексы"
echo "  \"$target/app/korvalis\" serve — запустить студию"
echo "  \"$target/app/korvalis\" doctor — проверить установку"

#!/usr/bin/env bash
# Installs Korvalis into a folder: app/ with the program, data/ and logs/,
# update-index.sh, and settings.json made from settings.example.json when there
# is none yet. An existing settings.json is never changed.
#
#   install.sh [--target DIR] [--program FILE] [--exe 1CV8] [--user NAME]
#              [--file FOLDER | --server SERVER --base NAME] [--bsl-ls JAR]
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

fail() { echo "$*" >&2; exit 1; }
usage() { sed -n '7,8s/^#   //p' "$0"; }

while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --target|--program|--exe|--user|--file|--server|--base|--bsl-ls)
      [ $# -ge 2 ] || { echo "Не указано значение параметра $1." >&2; usage >&2; exit 2; }
      case "$1" in
        --target) target=$2 ;; --program) program=$2 ;; --exe) exe=$2 ;; --user) user=$2 ;;
        --file) file=$2 ;; --server) server=$2 ;; --base) base=$2 ;; --bsl-ls) bsl=$2 ;;
      esac
      shift 2 ;;
    *) echo "Неизвестный параметр: $1" >&2; usage >&2; exit 2 ;;
  esac
done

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
for f in update-index.sh settings.example.json; do
  if [ -f "$kit/$f" ] && ! [ "$kit/$f" -ef "$target/$f" ]; then cp "$kit/$f" "$target/$f"; fi
done
chmod +x "$target/update-index.sh" 2>/dev/null || true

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

echo "Установка готова: $target"
echo "Дальше:"
echo "  $target/update-index.sh — выгрузить конфигурацию и построить индексы"
echo "  $target/app/korvalis serve — запустить студию"
echo "  $target/app/korvalis doctor — проверить установку"

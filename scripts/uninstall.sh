#!/usr/bin/env bash
# Removes what install.sh set up for an installation: the systemd user units
# korvalis-update.service and korvalis-update.timer (--schedule) and
# korvalis-studio.service (--autostart), stopped and disabled first; with
# --remove-folders also its folders app, data, logs and the export's src,
# src.new and src.old.
#
#   uninstall.sh [--target DIR] [--remove-folders]
#
# The installation folder is the folder of this script unless --target names
# another. settings.json and the scripts stay; folders that settings.json
# places outside the installation folder are not touched.
set -euo pipefail

target=$(cd "$(dirname "$0")" && pwd)
remove_folders=0
fail() { echo "$*" >&2; exit 1; }
usage() { sed -n '8s/^#   //p' "$0"; }

while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --remove-folders) remove_folders=1; shift ;;
    --target)
      [ $# -ge 2 ] || { echo "Не указано значение параметра $1." >&2; usage >&2; exit 2; }
      target=$2; shift 2 ;;
    *) echo "Неизвестный параметр: $1" >&2; usage >&2; exit 2 ;;
  esac
done
[ -d "$target" ] || fail "Не найдена папка установки $target."
target=$(cd "$target" && pwd)

units=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user
present=()
for u in korvalis-studio.service korvalis-update.timer korvalis-update.service; do
  [ -f "$units/$u" ] && present+=("$u")
done
if [ ${#present[@]} -gt 0 ]; then
  if command -v systemctl > /dev/null && systemctl --user daemon-reload 2> /dev/null; then
    systemctl --user disable --now "${present[@]}" 2> /dev/null || true
  fi
  for u in "${present[@]}"; do rm -f "$units/$u"; echo "Удалён юнит $u."; done
  if command -v systemctl > /dev/null; then systemctl --user daemon-reload 2> /dev/null || true; fi
fi

if [ "$remove_folders" = 1 ]; then
  for d in app data logs src src.new src.old; do
    [ -e "$target/$d" ] || continue
    rm -rf "${target:?}/$d" || fail "Не удалось удалить $target/$d."
    echo "Удалена папка $target/$d."
  done
  echo "Оставлены settings.json и скрипты в $target: удалите папку вручную, если они больше не нужны."
else
  echo "Папки установки оставлены. Удалить и их: \"$target/uninstall.sh\" --remove-folders"
fi

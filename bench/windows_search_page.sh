#!/usr/bin/env bash
# The first page of a search in the Linux build's studio and in the Windows
# build's under Wine, on one export: how many of its hits both pages share.
#   bench/windows_search_page.sh [EXPORT] [QUERY...]
# Both builds index EXPORT (without it the corpus ssl31) with
# index --skip-dump, both studios start, and each QUERY (by default a few
# common words of BSL code) is asked of /api/search; a hit is the module's
# path (separators read as "/"), and the page is the studio's first, of at
# most 60 modules. The code index numbers modules in the order its listing
# meets them, and the search breaks ties of rank by that number, so two
# builds that list a folder in different orders give pages that differ.
# LINUX_EXE and WINDOWS_EXE name other builds of the program (an older
# commit's, say); by default BUILD's korvalis and WINDOWS_BUILD's korvalis.exe.
# Prints per query the shared hits of the page's, then the sums; no
# pass/fail.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
lin_exe="${LINUX_EXE:-$build/korvalis}"
win_exe="${WINDOWS_EXE:-$windows_build/korvalis.exe}"
[ -f "$win_exe" ] || { echo "нет $win_exe: сначала make windows" >&2; exit 1; }
export_dir=$(export_or_corpus "${1:-}")
export_dir=$(cd "$export_dir" && pwd)
shift || true
queries=("$@")
[ ${#queries[@]} -gt 0 ] || queries=(Запрос Выполнить Результат Параметры Сообщить СтрНайти ЗначениеЗаполнено Справочники)

lport=$(free_port); wport=$(free_port)
windows_pair "$export_dir"
sed -i "s/}\$/, \"port\": $lport}/" "$work/lin/settings.json"
sed -i "s/}\$/, \"port\": $wport}/" "$work/win/settings.json"
KORVALIS_SETTINGS="$work/lin/settings.json" "$lin_exe" index --skip-dump > /dev/null
KORVALIS_SETTINGS="$(winpath "$work/win/settings.json")" "${wine[@]}" "$win_exe" index --skip-dump > /dev/null

KORVALIS_SETTINGS="$work/lin/settings.json" "$lin_exe" serve > "$work/lin.log" 2>&1 &
lpid=$!
KORVALIS_SETTINGS="$(winpath "$work/win/settings.json")" "${wine[@]}" "$win_exe" serve > "$work/win.log" 2>&1 &
wpid=$!
trap 'kill $lpid $wpid 2>/dev/null; wait $lpid $wpid 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$lport" "$wport" "${queries[@]}" <<'PY'
import json, socket, sys, time, urllib.parse, urllib.request
lport, wport, queries = sys.argv[1], sys.argv[2], sys.argv[3:]
for port in (lport, wport):
    for _ in range(300):
        try:
            socket.create_connection(("127.0.0.1", int(port)), 1).close()
            break
        except OSError:
            time.sleep(0.2)
def page(port, q):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/search?q={urllib.parse.quote(q)}", timeout=120) as r:
        return [hit["path"].replace("\\", "/") for hit in json.load(r)]
shared_all = total_all = same_order = 0
for q in queries:
    a, b = page(lport, q), page(wport, q)
    shared = len(set(a) & set(b))
    shared_all += shared
    total_all += max(len(a), len(b))
    same_order += a == b
    print(f"{q:20} общих {shared} из {max(len(a), len(b))}" + (", порядок тот же" if a == b else ""))
print(f"всего: общих {shared_all} из {total_all}; страниц в том же порядке: {same_order} из {len(queries)}")
PY

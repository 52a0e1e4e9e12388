#!/usr/bin/env bash
# The export's listing and the index rebuild over an export whose folders
# form one chain: the demo export with a chain of D folders (1000, 12000 and
# 18000 unless given) under CommonModules. Prints per depth the listing of
# CommonModules alone (the hidden __listing command, as the rebuild's parts
# run it): its time, peak memory and file size; then the whole rebuild's
# time and peak memory (the largest of its processes, /usr/bin/time -v) and
# exit code (1: the folders below the depth cap are named as skipped).
#   bench/deep_chain.sh [D...]        BUILD=folder picks another build
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib.sh"

depths=("$@")
[ ${#depths[@]} -gt 0 ] || depths=(1000 12000 18000)
printf "%8s | %9s %8s %12s | %9s %8s %4s\n" "глубина" "список, с" "пик, МБ" "файл, КБ" "сборка, с" "пик, МБ" "код"
for depth in "${depths[@]}"; do
  inst="$work/inst-$depth"
  mkdir -p "$inst"
  cp -r "$here/examples/demo" "$inst/src"
  # A path longer than the system's limit: made one folder at a time.
  python3 - "$inst/src/CommonModules" "$depth" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for _ in range(int(sys.argv[2])):
    os.mkdir("d", dir_fd=fd)
    nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = nxt
with open(os.open("Module.bsl", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "w") as f:
    f.write("Процедура Глубоко()\nКонецПроцедуры\n")
PY
  echo '{"onec": {"mode": "manual"}}' > "$inst/settings.json"
  mkdir -p "$inst/data"
  # The folders to list: CommonModules alone, in the listing file's form
  # (base/listing.cpp).
  python3 - "$inst/folders" <<'PY'
import struct, sys
name = "CommonModules".encode()
with open(sys.argv[1], "wb") as f:
    f.write(b"korvalis listing 2\n" + struct.pack("=BQqiBI", 1, 0, 0, 0, 0, len(name)) + name)
PY
  /usr/bin/time -v "$build/korvalis" __listing --root "$inst/src" --folders "$inst/folders" --out "$inst/listing" \
    > /dev/null 2> "$inst/list-time"
  code=0
  KORVALIS_SETTINGS="$inst/settings.json" /usr/bin/time -v "$build/korvalis" index --skip-dump \
    > /dev/null 2> "$inst/time" || code=$?
  printf "%8s | %9s %8s %12s | %9s %8s %4s\n" "$depth" "$(seconds "$inst/list-time")" \
    "$(( $(peak_kb "$inst/list-time") / 1024 ))" "$(( $(stat -c %s "$inst/listing") / 1024 ))" \
    "$(seconds "$inst/time")" "$(( $(peak_kb "$inst/time") / 1024 ))" "$code"
  rm -rf "$inst"
done

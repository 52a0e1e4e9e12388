#!/usr/bin/env bash
# /api/module of a module with N procedures (1,000,000 unless given): the
# answer's size and time alone, the studio's peak memory (VmHWM) after one
# answer and after ten asked at once, beside the same of a module of 100
# procedures (the ratio: what one more module's worth of answers costs).
#   bench/module_answer.sh [N]        BUILD=folder picks another build
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"

count="${1:-1000000}"
src="$work/src"
mkdir -p "$src"
cp -r "$here/examples/demo/." "$src/"
python3 - "$src" "$count" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for name, k in (("Много", n), ("Мало", 100)):
    folder = os.path.join(root, "CommonModules", name, "Ext")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Module.bsl"), "w", encoding="utf-8") as f:
        for i in range(k):
            f.write(f"Процедура П{i}()\nКонецПроцедуры\n")
PY
install_studio "$src"
id_of() {
  curl -s "http://127.0.0.1:$port/api/resolve?path=CommonModules/$1/Ext/Module.bsl" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])'
}
many=$(id_of "Много") few=$(id_of "Мало")
before=$(peak_rss_kb)
size_few=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port/api/module?id=$few")
read -r size_many time_many < <(curl -s -o /dev/null -w '%{size_download} %{time_total}\n' \
  "http://127.0.0.1:$port/api/module?id=$many")
one=$(peak_rss_kb)
for _ in $(seq 10); do curl -s -o /dev/null "http://127.0.0.1:$port/api/module?id=$many" & done
wait $(jobs -p | grep -v "^$server_pid$") 2> /dev/null || true
ten=$(peak_rss_kb)
echo "процедур в модуле: $count"
echo "ответ /api/module: $size_many байт за $time_many с (модуль из 100 процедур: $size_few байт)"
echo "пик памяти студии, МБ: до $((before / 1024)), после одного ответа $((one / 1024)), после десяти сразу $((ten / 1024))"
awk -v a="$((one - before))" -v s="$size_many" 'BEGIN { if (s > 0) printf "прирост пика за один ответ: %.2f размера ответа\n", a * 1024 / s }'

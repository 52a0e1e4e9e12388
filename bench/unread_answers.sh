#!/usr/bin/env bash
# The studio under clients that ask for a large answer and never read it:
# one module of N declarations (400000 unless given, about 27 MB of
# /api/module answer), C clients (10) asking for it and reading nothing for
# S seconds (15), with request_seconds R (5). Prints the studio's threads
# and resident memory: the most while they wait, at the end, and the peak.
#   bench/unread_answers.sh [N] [C] [S] [R]        BUILD=folder picks another build
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"

count="${1:-400000}" clients="${2:-10}" hold="${3:-15}" limit="${4:-5}"
mkdir -p "$work/src/CommonModules/Большой/Ext"
echo '<x/>' > "$work/src/Configuration.xml"
python3 - "$work/src/CommonModules/Большой/Ext/Module.bsl" "$count" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[2])): f.write(f"Процедура П{i}()\nКонецПроцедуры\n")
PY
install_studio "$work/src" "\"request_seconds\": $limit"
size=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port/api/module?id=1")
echo "ответ /api/module: $size байт; клиентов: $clients; держат: $hold с; request_seconds: $limit"
python3 - "$port" "$clients" "$hold" <<'PY' &
import socket, sys, time
port, clients, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
held = []
for _ in range(clients):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET /api/module?id=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
    held.append(s)
time.sleep(hold)
PY
crowd=$!
most_tasks=0 most_rss=0
while kill -0 "$crowd" 2>/dev/null; do
  t=$(tasks) r=$(awk '$1 == "VmRSS:" {print $2}' "/proc/$server_pid/status")
  [ "$t" -gt "$most_tasks" ] && most_tasks=$t
  [ "$r" -gt "$most_rss" ] && most_rss=$r
  sleep 0.5
done
echo "потоков: больше всего $most_tasks, в конце $(tasks)"
echo "память, КБ: больше всего $most_rss, в конце $(awk '$1 == "VmRSS:" {print $2}' "/proc/$server_pid/status"), пик $(peak_rss_kb)"

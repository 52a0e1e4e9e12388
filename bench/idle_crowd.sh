#!/usr/bin/env bash
# Requests beside a crowd that holds connections open: N sockets (2000
# unless given), half of them silent, half sending one byte of a request
# head every second, opened on the demo installation with a password set.
# Prints the time of R requests (5 unless given) signed in and not, each
# after the crowd is in place: the median and the longest, in seconds.
#   bench/idle_crowd.sh [N] [R]        BUILD=folder picks another build
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"

count="${1:-2000}" rounds="${2:-5}"
install_studio "$here/examples/demo" '"password": "p"'
python3 - "$port" "$count" <<'PY' &
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
crowd = []
for i in range(count):
    try:
        crowd.append(socket.create_connection(("127.0.0.1", port)))
    except OSError:
        break
head = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
end = time.time() + 600
k = 0
while time.time() < end:
    for s in crowd[1::2]:
        try:
            s.send(head[k % len(head):k % len(head) + 1])
        except OSError:
            pass
    k += 1
    time.sleep(1)
PY
crowd=$!
trap 'kill $crowd 2>/dev/null; stop_studio; rm -rf "$work"' EXIT
sleep 3
measure() {  # curl options...
  for _ in $(seq "$rounds"); do
    curl -s -o /dev/null --max-time 120 -w '%{time_total}\n' "$@" "http://127.0.0.1:$port/api/status" || echo 120
  done
}
for who in "со входом" "без входа"; do
  if [ "$who" = "со входом" ]; then times=$(measure -u studio:p); else times=$(measure); fi
  echo "$who при $count соединениях: медиана $(echo "$times" | median) с, дольше всех $(echo "$times" | sort -g | tail -1) с"
done

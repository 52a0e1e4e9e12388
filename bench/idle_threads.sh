#!/usr/bin/env bash
# The studio's threads under a crowd of idle connections: N connections
# (300 unless given) opened on the demo installation and left silent; prints
# the studio's thread count before, after one second of the crowd, and
# after the crowd has gone.
#   bench/idle_threads.sh [N]        BUILD=folder picks another build
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"

count="${1:-300}"
install_studio "$here/examples/demo"
echo "потоков до: $(tasks)"
python3 - "$port" "$count" "$server_pid" <<'PY' &
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
crowd = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
time.sleep(3)
PY
crowd=$!
sleep 1
echo "потоков при $count простаивающих соединениях: $(tasks)"
wait "$crowd"
sleep 0.5
echo "потоков после: $(tasks)"

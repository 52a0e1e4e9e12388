#!/usr/bin/env bash
# Password guessing against the studio: C clients (8 unless given) send
# wrong Basic credentials from 127.0.0.1 for S seconds (20), each waiting
# for its 401 before the next guess. Prints guesses answered per second,
# and the wait for the right password sent meanwhile.
#   bench/guesses.sh [C] [S]        BUILD=folder picks another build
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"

clients="${1:-8}" seconds="${2:-20}"
install_studio "$here/examples/demo" '"password": "p"'
python3 - "$port" "$clients" "$seconds" <<'PY'
import base64, socket, sys, threading, time
port, clients, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
def ask(password):
    auth = base64.b64encode(f"studio:{password}".encode()).decode()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET /api/status HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic {auth}\r\n\r\n".encode())
    data = b""
    while chunk := s.recv(65536): data += chunk
    s.close()
    return data.split(b" ", 2)[1]
counts = [0] * clients
end = time.time() + seconds
def guess(k):
    n = 0
    while time.time() < end:
        ask(f"guess{k}-{n}")
        n += 1
        counts[k] += 1
threads = [threading.Thread(target=guess, args=(k,)) for k in range(clients)]
for t in threads: t.start()
time.sleep(seconds / 2)
t0 = time.time()
status = ask("p").decode()
right = time.time() - t0
for t in threads: t.join()
print(f"неверных паролей за {seconds:.0f} с: {sum(counts)}, в секунду: {sum(counts) / seconds:.1f}")
print(f"верный пароль посреди подбора: {status} за {right * 1000:.0f} мс")
PY

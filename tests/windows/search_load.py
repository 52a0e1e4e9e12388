# Clients searching the studio without pause, for the rebuild under load
# (e2e.sh swap-load, bench/swap_load.sh):
#   search_load.py PORT CLIENTS STOP OUT
# CLIENTS threads each ask /api/search on 127.0.0.1:PORT with a few words in
# turn, the next request as soon as the last is answered, until the file
# STOP exists; then "REQUESTS FAILED" goes into OUT. A request fails when
# its answer is anything but 200, or it gets none.
import http.client
import os
import sys
import threading
import time
import urllib.parse

port, clients, stop, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
WORDS = ["Процедура", "Запрос", "Справочники", "Сообщить", "товар", "Выполнить", "Новый", "КонецЕсли"]
made = [0] * clients
failed = [0] * clients


def run(k):
    i = k
    while not os.path.exists(stop):
        q = urllib.parse.quote(WORDS[i % len(WORDS)])
        i += 1
        ok = False
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            c.request("GET", "/api/search?q=" + q)
            r = c.getresponse()
            r.read()
            ok = r.status == 200
            c.close()
        except Exception:
            time.sleep(0.05)
        made[k] += 1
        failed[k] += 0 if ok else 1


threads = [threading.Thread(target=run, args=(k,)) for k in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
with open(out, "w") as f:
    f.write("%d %d\n" % (sum(made), sum(failed)))

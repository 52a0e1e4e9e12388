#!/usr/bin/env python3
"""Sends the studio's GET and POST requests to two running studios, the Linux
build's and the Windows build's, over the same demo data, and holds the
answers against each other.

    same_answers.py LINUX_PORT WINDOWS_PORT

Every route of the studio's table is asked, with its usual parameters and
with the ones it refuses; the status, the content type and the body must be
the same. Bodies are JSON read in the same form as same_rows.py reads rows:
a backslash in a string is read as "/", Wine's drive Z: is the Linux root,
and module numbers ("id", "module_id"), which follow the order of the walk,
are left out; a module is asked for by the number and the path each studio
gave it. The page's ETag and Content-Encoding must be the same as well
(its gzip variant is asked for too, and compared byte for byte). A draft's saved name carries the time and a random part, and a
refused connection the milliseconds it took: those are read as "N".
Prints one line per request; exits 1 on a difference.
"""
import json
import re
import sys
import urllib.error
import urllib.parse
import urllib.request


def ask(port, method, path, body=None, headers=None):
    data = None if body is None else json.dumps(body, ensure_ascii=False).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method, headers=headers or {})
    if data is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def same_form(v):
    if isinstance(v, dict):
        return {k: same_form(x) for k, x in v.items() if k not in ("id", "module_id")}
    if isinstance(v, list):
        return [same_form(x) for x in v]
    if isinstance(v, str):
        v = v.replace("\\", "/")
        v = re.sub(r"after \d+ ms", "after N ms", v)
        return v[2:] if v.startswith("Z:/") else v
    return v


def body_form(content_type, raw, path):
    if not raw:  # a HEAD's answer, a 304
        return raw
    if content_type and content_type.startswith("application/json"):
        value = same_form(json.loads(raw))
        if path == "/api/draft" and isinstance(value, dict) and "path" in value:
            value["path"] = re.sub(r"\d{8}_\d{6}_[0-9a-f]+\.md$", "N.md", value["path"].rsplit("/", 1)[-1])
        return value
    if content_type and content_type.startswith("application/x-ndjson"):
        return [same_form(json.loads(line)) for line in raw.decode().splitlines() if line.strip()]
    return raw


def q(text):
    return urllib.parse.quote(text)


def main(linux_port, windows_port):
    ports = {"Linux": linux_port, "Windows": windows_port}
    # A module of the demo, by the number and the path each studio gave it.
    ids, paths = {}, {}
    for side, port in ports.items():
        status, _, raw = ask(port, "GET", "/api/object?category=Catalogs&name=" + q("Контрагенты"))
        modules = json.loads(raw) if status == 200 else []
        ids[side] = modules[0]["id"] if modules else 0
        paths[side] = q(modules[0]["path"]) if modules else ""
    requests = [
        ("GET", "/", None),
        ("GET", "/", None, {"Accept-Encoding": "gzip"}),
        ("HEAD", "/", None),
        ("HEAD", "/api/status", None),
        ("GET", "/api/status", None),
        ("GET", "/api/categories", None),
        ("GET", "/api/tree?category=Catalogs", None),
        ("GET", "/api/tree?category=Catalogs&q=" + q("контр"), None),
        ("GET", "/api/tree?category=Catalogs&offset=-1", None),
        ("GET", "/api/object?category=Catalogs&name=" + q("Контрагенты"), None),
        ("GET", "/api/object?category=Catalogs&name=" + q("НетТакого"), None),
        ("GET", "/api/search?q=" + q("ЗаполнитьЗначенияСвойств"), None),
        ("GET", "/api/search?q=" + q("заказ"), None),
        ("GET", "/api/search?q=", None),
        ("GET", "/api/module?id={id}", None),
        ("GET", "/api/module?id=999999", None),
        ("GET", "/api/resolve?path=" + q("Catalogs/Контрагенты/Ext/ObjectModule.bsl"), None),
        ("GET", "/api/resolve?path=" + q("Catalogs/Нет/Ext/ObjectModule.bsl"), None),
        ("GET", "/api/deps?q=" + q("Контрагенты"), None),
        ("GET", "/api/mentions?path={path}", None),
        ("GET", "/api/meta?category=Catalogs&name=" + q("Контрагенты"), None),
        ("GET", "/api/meta?category=Catalogs&name=" + q("НетТакого"), None),
        ("GET", "/api/models", None),
        ("GET", "/api/branding", None),
        ("GET", "/api/features", None),
        ("GET", "/api/no-such-route", None),
        ("POST", "/api/ask", {"question": "Как заполняется заказ покупателя?", "model": "qwen2.5-coder:7b"}),
        ("POST", "/api/ask", {"question": ""}),
        ("POST", "/api/ask_stream", {"question": "Что делает модуль?", "model": "qwen2.5-coder:7b", "ids": []}),
        ("POST", "/api/draft", {"title": "Черновик ответа", "question": "Вопрос", "answer": "Ответ", "sources": []}),
        ("POST", "/api/draft", {"title": ""}),
        ("POST", "/api/extension_stream", {"module_id": 0}),
        ("POST", "/api/extension_save", {"code": ""}),
    ]
    failed = False
    for method, path, body, *headers in requests:
        answers = {}
        for side, port in ports.items():
            target = path.replace("{id}", str(ids[side])).replace("{path}", paths[side])
            status, head, raw = ask(port, method, target, body, *headers)
            ctype = head.get("Content-Type")
            answers[side] = (status, ctype, head.get("Content-Encoding"), head.get("ETag"),
                             body_form(ctype, raw, path.split("?")[0]))
        if answers["Linux"] == answers["Windows"]:
            print(f"{method} {path}{' ' + str(headers[0]) if headers else ''}: {answers['Linux'][0]}, the same")
        else:
            failed = True
            print(f"{method} {path}: differs")
            for side, a in answers.items():
                print(f"  {side}: {str(a)[:400]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]), int(sys.argv[2])))

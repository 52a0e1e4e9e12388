#!/usr/bin/env python3
"""Copies a configuration export and plants faults at random call sites.

    plant-faults.py SOURCE DIR MANIFEST [--seed S] [--per-kind K]

DIR becomes a copy of SOURCE (files hard-linked, the changed ones written
anew) with K faults of each kind, at most one per module file, and MANIFEST
a JSON array of the findings `korvalis check` must add, sorted:
[{"rule", "path", "line", "col"}]. Lines and columns are 1-based, columns in
code points; no fault moves a line.

  renamed     М.Имя(  ->  М.ИмяПереименован(                       KV001 at Имя
  export      Функция Имя(…) Экспорт  ->  without Экспорт            KV002 at each М.Имя(
  added       М.Имя(А, Б)  ->  М.Имя(А, Б, Неопределено)           KV003 at Имя
  removed     М.Имя(А, Б)  ->  М.Имя(А)  (Б had no default)         KV004 at Имя
  client      &НаКлиенте Процедура П()  ->  … П() С.Метод();        KV005 at Метод
              with С a common module available on the server only
  collection  Справочники.Имя.  ->  Справочники.ИмяПереименован.    KV007 at Справочники

Sites are taken only where the fault is certain by plain reading: the
qualifier is a common module's name and never a name of the module itself
(no assignment, parameter, variable or loop of that name in the file, no form
module), no preprocessor instruction in the file, the call on one line with
plain arguments.
"""
import argparse
import json
import os
import random
import re
import shutil
import sys

NAME = r"[\w]+"
DECL = re.compile(r"^\s*(?:Асинх\s+)?(Процедура|Функция)\s+(\w+)\s*\(([^()\"]*)\)\s*(Экспорт)?\s*(//.*)?$",
                  re.IGNORECASE)


def read(path):
    with open(path, encoding="utf-8-sig") as f:
        return f.read()


def code_part(line, in_string):
    """The line with strings and comments blanked (same length), and whether
    it ends inside a string."""
    out = []
    i = 0
    s = line
    if in_string:
        stripped = s.lstrip()
        if not stripped.startswith("|"):
            in_string = False
    while i < len(s):
        c = s[i]
        if in_string:
            out.append(" ")
            if c == '"':
                if i + 1 < len(s) and s[i + 1] == '"':
                    out.append(" ")
                    i += 2
                    continue
                in_string = False
            i += 1
            continue
        if c == '"':
            in_string = True
            out.append(" ")
        elif s.startswith("//", i):
            out.append(" " * (len(s) - i))
            break
        else:
            out.append(c)
        i += 1
    return "".join(out), in_string


def code_lines(text):
    lines = text.split("\n")
    out = []
    in_string = False
    for line in lines:
        code, in_string = code_part(line, in_string)
        out.append(code)
    return lines, out


def common_modules(root):
    mods = {}
    folder = os.path.join(root, "CommonModules")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".xml"):
            continue
        xml = read(os.path.join(folder, name))
        flags = {f: f"<{f}>true</{f}>" in xml for f in
                 ("ClientManagedApplication", "Server", "ServerCall", "ExternalConnection", "ClientOrdinaryApplication",
                  "Global")}
        module = os.path.join(folder, name[:-4], "Ext", "Module.bsl")
        if os.path.exists(module):
            mods[name[:-4]] = {"flags": flags, "path": module}
    return mods


def declarations(path):
    """name -> list of (line index, params text, exported) of one-line headers;
    all declarations of the name, so that twice-declared names are seen."""
    out = {}
    lines = read(path).split("\n")
    for i, line in enumerate(lines):
        m = re.match(r"^\s*(?:Асинх\s+)?(?:Процедура|Функция)\s+(\w+)\s*\(", line, re.IGNORECASE)
        if not m:
            continue
        d = DECL.match(line)
        out.setdefault(m.group(1).lower(), []).append(
            (i, d.group(3) if d else None, bool(d and d.group(4)), d is not None))
    return out


def params_of(text):
    text = text.strip()
    if not text:
        return []
    return [p.strip() for p in text.split(",")]


def has_conditionals(text):
    return re.search(r"(?im)^\s*#\s*(Если|If)\b", text) is not None


_code_cache = {}


def cached_code_lines(path, text):
    if path not in _code_cache:
        _code_cache[path] = code_lines(text)
    return _code_cache[path]


def module_files(root):
    for dirpath, _, files in os.walk(root):
        for f in files:
            if f.endswith(".bsl"):
                yield os.path.join(dirpath, f)


def col_of(line, byte_index):
    return len(line[:byte_index]) + 1


def local_names(text):
    """Names a module may use for itself: assignment targets, parameters,
    variables, loop variables (lower case)."""
    names = set(m.group(1).lower() for m in re.finditer(r"(?:^|[;\s])(\w+)\s*=(?!=)", text))
    for m in re.finditer(r"(?:Процедура|Функция)\s+\w+\s*\(([^)]*)\)", text, re.IGNORECASE):
        for p in m.group(1).split(","):
            p = re.sub(r"(?i)^\s*Знач\s+", "", p).split("=")[0].strip()
            if p:
                names.add(p.lower())
    for m in re.finditer(r"(?i)\bПерем\s+([^;]*);", text):
        names.update(n.strip().lower() for n in re.split(r"[,\s]+", m.group(1)) if n.strip())
    for m in re.finditer(r"(?i)\bДля\s+(?:Каждого\s+)?(\w+)", text):
        names.add(m.group(1).lower())
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("dir")
    ap.add_argument("manifest")
    ap.add_argument("--seed", type=int, default=35)
    ap.add_argument("--per-kind", type=int, default=5)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    src = os.path.abspath(a.source)

    mods = common_modules(src)
    by_lower = {k.lower(): k for k in mods}
    decls = {k: declarations(v["path"]) for k, v in mods.items()}
    files = sorted(module_files(src))
    texts = {f: read(f) for f in files}
    call_re = re.compile(r"(?<![\w.])(" + NAME + r")\s*\.\s*(" + NAME + r")\s*\(")

    # Every plain call site of a common module's method.
    sites = []
    name_uses = {}  # lower name -> count of "Имя(" anywhere in code
    for f in files:
        text = texts[f]
        form = f.endswith(os.path.join("Form", "Module.bsl"))
        pre = has_conditionals(text)
        locals_ = local_names(text)
        lines, code = cached_code_lines(f, text)
        for i, c in enumerate(code):
            for m in re.finditer(r"(?<![\w])(\w+)\s*\(", c):
                name_uses[m.group(1).lower()] = name_uses.get(m.group(1).lower(), 0) + 1
            for m in call_re.finditer(c):
                q, n = m.group(1), m.group(2)
                if q.lower() not in by_lower:
                    continue
                certain = not form and not pre and q.lower() not in locals_
                close = c.find(")", m.end())
                args = c[m.end():close] if close >= 0 else None
                sites.append({"file": f, "line": i, "q": by_lower[q.lower()], "name": n, "start": m.start(2),
                              "end": m.end(), "close": close, "args": args, "certain": certain})

    planted = []
    used_files = set()
    changes = {}  # file -> list of lines

    def lines_of(f):
        if f not in changes:
            changes[f] = texts[f].split("\n")
        return changes[f]

    def expect(rule, f, line, col):
        planted.append({"rule": rule, "path": os.path.relpath(f, src).replace(os.sep, "/"), "line": line + 1,
                        "col": col})

    def signature(q, name):
        d = decls[q].get(name.lower())
        if not d or len(d) != 1 or not d[0][3]:
            return None
        return d[0]

    certain_sites = [s for s in sites if s["certain"]]
    rnd.shuffle(certain_sites)

    def take(kind, pred, apply):
        n = 0
        for s in certain_sites:
            if n >= a.per_kind:
                break
            if s["file"] in used_files or not pred(s):
                continue
            apply(s)
            used_files.add(s["file"])
            n += 1

    # KV001: the called name renamed.
    def rename(s):
        ls = lines_of(s["file"])
        line = ls[s["line"]]
        ls[s["line"]] = line[:s["start"]] + s["name"] + "Переименован" + line[s["start"] + len(s["name"]):]
        expect("KV001", s["file"], s["line"], col_of(line, s["start"]))
    take("renamed", lambda s: signature(s["q"], s["name"]) and signature(s["q"], s["name"])[2], rename)

    def simple_args(s):
        return s["args"] is not None and s["close"] >= 0 and not re.search(r"[(\"\[]", s["args"])

    # KV003: one argument more than the parameters.
    def add_arg(s):
        ls = lines_of(s["file"])
        line = ls[s["line"]]
        extra = ", Неопределено" if s["args"].strip() else "Неопределено"
        ls[s["line"]] = line[:s["close"]] + extra + line[s["close"]:]
        expect("KV003", s["file"], s["line"], col_of(line, s["start"]))

    def full_call(s):
        sig = signature(s["q"], s["name"])
        if not sig or not sig[2] or not simple_args(s):
            return False
        return len(params_of(s["args"])) == len(params_of(sig[1]))
    take("added", full_call, add_arg)

    # KV004: the last argument left out where its parameter has no default.
    def remove_arg(s):
        ls = lines_of(s["file"])
        line = ls[s["line"]]
        args = params_of(s["args"])
        kept = ", ".join(args[:-1])
        start = s["end"]
        ls[s["line"]] = line[:start] + kept + line[s["close"]:]
        expect("KV004", s["file"], s["line"], col_of(line, s["start"]))

    def last_required(s):
        if not full_call(s):
            return False
        ps = params_of(signature(s["q"], s["name"])[1])
        return ps and "=" not in ps[-1] and all(x.strip() for x in params_of(s["args"]))
    take("removed", last_required, remove_arg)

    # KV007: a collection member renamed.
    coll = re.compile(r"(?<![\w.])(Справочники|Документы|РегистрыСведений|Перечисления)\s*\.\s*(\w+)\s*\.")
    coll_sites = []
    for f in files:
        text = texts[f]
        if f in used_files:
            continue
        locals_ = local_names(text)
        lines, code = cached_code_lines(f, text)
        for i, c in enumerate(code):
            for m in coll.finditer(c):
                if m.group(1).lower() not in locals_:
                    coll_sites.append((f, i, m))
    rnd.shuffle(coll_sites)
    n = 0
    for f, i, m in coll_sites:
        if n >= a.per_kind:
            break
        if f in used_files:
            continue
        ls = lines_of(f)
        line = ls[i]
        ls[i] = line[:m.end(2)] + "Переименован" + line[m.end(2):]
        expect("KV007", f, i, col_of(line, m.start(1)))
        used_files.add(f)
        n += 1

    # KV005: a client method of a form calls a server-only module, on its
    # header's line.
    server_only = []
    for q, v in mods.items():
        fl = v["flags"]
        if fl["Server"] and not fl["ClientManagedApplication"] and not fl["ServerCall"]:
            for name, ds in decls[q].items():
                if len(ds) == 1 and ds[0][3] and ds[0][2] and not params_of(ds[0][1]):
                    header = read(v["path"]).split("\n")[ds[0][0]]
                    real = re.search(r"(?:Процедура|Функция)\s+(\w+)", header, re.IGNORECASE).group(1)
                    server_only.append((q, real))
    server_only.sort()
    forms = [f for f in files if f.endswith(os.path.join("Form", "Module.bsl")) and f not in used_files]
    rnd.shuffle(forms)
    n = 0
    for f in forms:
        if n >= a.per_kind or not server_only:
            break
        text = texts[f]
        if has_conditionals(text):
            continue
        lines = text.split("\n")
        for i in range(1, len(lines)):
            if lines[i - 1].strip() != "&НаКлиенте":
                continue
            m = re.match(r"^(Процедура|Функция)\s+\w+\s*\([^()\"]*\)\s*$", lines[i])
            if not m:
                continue
            q, name = server_only[rnd.randrange(len(server_only))]
            form_xml = os.path.join(os.path.dirname(os.path.dirname(f)), "Form.xml")
            if os.path.exists(form_xml) and f'name="{q}"' in read(form_xml):
                break
            if q.lower() in local_names(text):
                break
            ls = lines_of(f)
            ls[i] = lines[i] + " " + q + "." + name + "();"
            expect("KV005", f, i, len(lines[i]) + 1 + len(q) + 1 + 1)
            used_files.add(f)
            n += 1
            break

    # KV002: Экспорт taken from a method called in its own module and from
    # other modules only as М.Имя( at certain sites.
    by_target = {}
    for s in sites:
        by_target.setdefault((s["q"], s["name"].lower()), []).append(s)
    candidates = []
    for (q, lname), ss in sorted(by_target.items()):
        sig = signature(q, lname)
        if not sig or not sig[2] or mods[q]["path"] in used_files:
            continue
        if any(not s["certain"] or s["file"] in used_files or s["file"] == mods[q]["path"] for s in ss):
            continue
        # every "Имя(" of the export is one of these sites or inside the module itself
        own = texts[mods[q]["path"]]
        _, own_code = cached_code_lines(mods[q]["path"], own)
        own_calls = sum(len(re.findall(r"(?<![\w])" + re.escape(lname) + r"\s*\(", c.lower())) for c in own_code)
        if own_calls < 2:  # the declaration and one call at least
            continue
        if name_uses.get(lname, 0) != len(ss) + own_calls:
            continue
        # named nowhere in a string or XML (a handler, a callback)
        candidates.append((q, lname, ss))
    rnd.shuffle(candidates)
    n = 0
    for q, lname, ss in candidates:
        if n >= a.per_kind:
            break
        if any(s["file"] in used_files for s in ss) or mods[q]["path"] in used_files:
            continue
        path = mods[q]["path"]
        sig = signature(q, lname)
        ls = lines_of(path)
        ls[sig[0]] = re.sub(r"\s*Экспорт", "", ls[sig[0]], count=1, flags=re.IGNORECASE)
        used_files.add(path)
        for s in ss:
            line = texts[s["file"]].split("\n")[s["line"]]
            expect("KV002", s["file"], s["line"], col_of(line, s["start"]))
            used_files.add(s["file"])
        n += 1

    if os.path.exists(a.dir):
        shutil.rmtree(a.dir)
    shutil.copytree(src, a.dir, copy_function=os.link)
    for f, ls in changes.items():
        dst = os.path.join(a.dir, os.path.relpath(f, src))
        os.unlink(dst)
        with open(dst, "w", encoding="utf-8-sig", newline="") as out:
            out.write("\n".join(ls))
    planted.sort(key=lambda p: (p["path"], p["line"], p["col"], p["rule"]))
    with open(a.manifest, "w", encoding="utf-8") as out:
        json.dump(planted, out, ensure_ascii=False, indent=1)
    kinds = {}
    for p in planted:
        kinds[p["rule"]] = kinds.get(p["rule"], 0) + 1
    print(" ".join(f"{k}: {v}" for k, v in sorted(kinds.items())))


if __name__ == "__main__":
    main()

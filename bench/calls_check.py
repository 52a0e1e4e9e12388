#!/usr/bin/env python3
"""Counts the calls of exported methods of common modules over an export by
the call index's rules, written again here without the program's code, and
holds the count against the index that `korvalis __indexer index` built.

    calls_check.py EXPORT INDEX [COUNT]

Takes the COUNT (10) exported methods of common modules that this count
finds called most often and prints for each its calls here and in the
index, and whether the two sets of (path, line, column) are equal.

The rules, as the index documents them:
- a module's text is decoded (UTF-8 with or without its mark, UTF-16 by its
  mark), CR LF and CR become LF, and it is split at LF;
- a declaration starts a line: blanks, Процедура / Функция / Procedure /
  Function in any case, white space (line breaks count), the name, optional
  white space, "(";
- a method is exported when Экспорт / Export follows the ")" that closes its
  parameter list (gathered from its keyword's line until a "(" is seen and
  the "(" outnumber the ")" no more; strings are skipped when the list is
  walked);
- each line is blanked: a string ("" inside it stays inside) and "//" with
  the rest of the line become blanks; a line starts outside a string;
- a call is a name followed on its line by blanks and "(", not right after
  "&" or "#", not a reserved word, not a declaration's name, not right after
  Новый / New (which may end the last line above that holds anything);
- its qualifier is the words before it joined by dots, blanks around a dot
  allowed; a chain that starts at something other than a word qualifies it
  so that it reaches nothing;
- a call reaches: without qualifier the first method of that name in its own
  module, else the exported one of the first common module with Global set
  by path; with one word Q the exported method of CommonModules/Q; with K.O,
  K a collection word or its export folder, the exported method of
  {folder}/O/Ext/ManagerModule.bsl.
"""
import os
import re
import sqlite3
import sys
from collections import defaultdict

NAME_CHAR = r"[\w\u0400-\u04FF]"
NAME = re.compile(NAME_CHAR + "+")
DECL = re.compile(r"^[^\S\n]*(Процедура|Функция|Procedure|Function)\s+(" + NAME_CHAR + r"+)\s*\(",
                  re.IGNORECASE | re.MULTILINE)
EXPORT = re.compile(r"\s*(Экспорт|Export)(?!" + NAME_CHAR + ")", re.IGNORECASE)

RESERVED = {w.casefold() for w in """
Процедура КонецПроцедуры Функция КонецФункции ИначеЕсли Если Тогда Иначе КонецЕсли Для Каждого Из По Пока
Цикл КонецЦикла Прервать Продолжить Возврат Попытка Исключение ВызватьИсключение КонецПопытки Перем Знач
Экспорт Новый Выполнить Асинх Ждать Истина Ложь Неопределено NULL И ИЛИ НЕ Перейти ДобавитьОбработчик
УдалитьОбработчик Procedure EndProcedure Function EndFunction If Then ElsIf Else EndIf For Each In To While
Do EndDo Break Continue Return Try Except Raise EndTry Var Val Export New Execute Async Await True False
Undefined And Or Not Goto AddHandler RemoveHandler""".split()}

KINDS = {  # collection word -> export folder
    "Справочники": "Catalogs", "Документы": "Documents", "РегистрыСведений": "InformationRegisters",
    "РегистрыНакопления": "AccumulationRegisters", "РегистрыБухгалтерии": "AccountingRegisters",
    "РегистрыРасчета": "CalculationRegisters", "Перечисления": "Enums",
    "ПланыВидовХарактеристик": "ChartsOfCharacteristicTypes", "ПланыСчетов": "ChartsOfAccounts",
    "ПланыВидовРасчета": "ChartsOfCalculationTypes", "БизнесПроцессы": "BusinessProcesses", "Задачи": "Tasks",
    "ПланыОбмена": "ExchangePlans", "Обработки": "DataProcessors", "Отчеты": "Reports",
}
FOLDER_OF = {}
for word, folder in KINDS.items():
    FOLDER_OF[word.casefold()] = folder
    FOLDER_OF[folder.casefold()] = folder


def decode(raw):
    if raw.startswith(b"\xff\xfe"):
        text = raw[2:].decode("utf-16-le", "replace")
    elif raw.startswith(b"\xfe\xff"):
        text = raw[2:].decode("utf-16-be", "replace")
    else:
        if raw.startswith(b"\xef\xbb\xbf"):
            raw = raw[3:]
        text = raw.decode("utf-8", "replace")
    return text.replace("\r\n", "\n").replace("\r", "\n")


def blank(line):
    out, in_string, i = list(line), False, 0
    while i < len(line):
        c = line[i]
        if c == '"':
            if in_string and i + 1 < len(line) and line[i + 1] == '"':
                out[i] = out[i + 1] = " "
                i += 2
                continue
            in_string = not in_string
            out[i] = " "
        elif in_string:
            out[i] = " "
        elif line.startswith("//", i):
            out[i:] = " " * (len(line) - i)
            break
        i += 1
    return "".join(out)


def declarations(text):
    """(name, line, exported, name offset in the text) of each declaration."""
    lines = text.split("\n")
    found = []
    pos = 0
    while True:
        m = DECL.search(text, pos)
        if not m:
            break
        line = text.count("\n", 0, m.start()) + 1
        found.append((m.group(2), line, exported(lines, line), m.start(2)))
        nl = text.find("\n", m.end())
        if nl < 0:
            break
        pos = nl + 1
    return found


def exported(lines, line):
    k = line
    g = lines[k - 1]
    while ("(" not in g or g.count("(") > g.count(")")) and k < len(lines):
        g += "\n" + lines[k]
        k += 1
    i = g.find("(")
    if i < 0:
        return False
    depth, in_string = 0, False
    for j in range(i + 1, len(g)):
        c = g[j]
        if c == '"':
            in_string = not in_string
        elif not in_string and c == "(":
            depth += 1
        elif not in_string and c == ")":
            if depth == 0:
                return EXPORT.match(g, j + 1) is not None
            depth -= 1
    return False


def last_word_is_new(blanked):
    m = re.search("(" + NAME_CHAR + r"+)[ \t]*$", blanked)
    return bool(m) and m.group(1).casefold() in ("новый", "new")


def calls(text, decl_offsets):
    """(line, col, qualifier words or None for an open chain, name) of each call."""
    lines = text.split("\n")
    starts, at = [], 0
    for l in lines:
        starts.append(at)
        at += len(l) + 1
    blanked = [None] * len(lines)

    def b(n):
        if blanked[n] is None:
            blanked[n] = blank(lines[n])
        return blanked[n]

    out = []
    for n, raw in enumerate(lines):
        if "(" not in raw:
            continue
        s = b(n)
        for m in NAME.finditer(s):
            rest = s[m.end():]
            if not rest.lstrip(" \t").startswith("("):
                continue
            start, name = m.start(), m.group(0)
            if start > 0 and s[start - 1] in "&#":
                continue
            if starts[n] + start in decl_offsets:
                continue
            before = s[:start].rstrip(" \t")
            if before:
                if last_word_is_new(before):
                    continue
            else:
                k = n - 1
                while k >= 0 and not b(k).strip(" \t"):
                    k -= 1
                if k >= 0 and last_word_is_new(b(k)):
                    continue
            if name.casefold() in RESERVED:
                continue
            words, i, open_chain = [], start, False
            while True:
                j = len(s[:i].rstrip(" \t"))
                if j == 0 or s[j - 1] != ".":
                    break
                e = len(s[:j - 1].rstrip(" \t"))
                w = re.search(NAME_CHAR + "+$", s[:e])
                if not w:
                    open_chain = True
                    break
                words.insert(0, w.group(0))
                i = w.start()
            out.append((n + 1, start + 1, None if open_chain else words, name))
    return out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: calls_check.py EXPORT INDEX [COUNT]")
    root, index = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) == 4 else 10

    modules = {}  # relative path (with "/") -> (text, declarations)
    for folder, _, files in os.walk(root):
        for f in files:
            if f.lower().endswith(".bsl"):
                full = os.path.join(folder, f)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                text = decode(open(full, "rb").read())
                modules[rel] = (text, declarations(text))

    def first_exported(path, folded):
        for name, line, exp, _ in modules[path][1]:
            if exp and name.casefold() == folded:
                return line
        return None

    common = {}  # folded Q -> path of its module
    global_paths = []
    for rel in modules:
        parts = rel.split("/")
        if len(parts) == 4 and parts[0] == "CommonModules" and parts[2] == "Ext" and parts[3].lower() == "module.bsl":
            common[parts[1].casefold()] = rel
            xml = os.path.join(root, "CommonModules", parts[1] + ".xml")
            if os.path.exists(xml) and re.search(r"<Global>\s*true\s*</Global>", decode(open(xml, "rb").read())):
                global_paths.append(rel)
    global_paths.sort(key=lambda p: p.replace("/", os.sep).encode("utf-8"))
    managers = {}
    for rel in modules:
        parts = rel.split("/")
        if len(parts) == 4 and parts[2] == "Ext" and parts[3].lower() == "managermodule.bsl" and parts[0] in KINDS.values():
            managers[(parts[0], parts[1].casefold())] = rel

    usages = defaultdict(set)  # (path, line) of a method -> {(path, line, col)}
    for rel, (text, decls) in modules.items():
        local = {}
        for name, line, _, _ in decls:
            local.setdefault(name.casefold(), line)
        offsets = {o for _, _, _, o in decls}
        for line, col, words, name in calls(text, offsets):
            folded = name.casefold()
            target = None
            if words is None:
                pass
            elif not words:
                if folded in local:
                    target = (rel, local[folded])
                else:
                    for g in global_paths:
                        t = first_exported(g, folded)
                        if t:
                            target = (g, t)
                            break
            elif len(words) == 1:
                path = common.get(words[0].casefold())
                if path and first_exported(path, folded):
                    target = (path, first_exported(path, folded))
            elif len(words) == 2 and words[0].casefold() in FOLDER_OF:
                path = managers.get((FOLDER_OF[words[0].casefold()], words[1].casefold()))
                if path and first_exported(path, folded):
                    target = (path, first_exported(path, folded))
            if target:
                usages[target].add((rel, line, col))

    exported_common = [t for t in usages if t[0] in common.values()]
    exported_common.sort(key=lambda t: -len(usages[t]))
    db = sqlite3.connect(f"file:{index}?mode=ro", uri=True)
    to_native = lambda p: p.replace("/", os.sep)
    equal_all = True
    print(f"экспорт: {root}, модулей: {len(modules)}, вызовов, дошедших до метода: "
          f"{sum(len(v) for v in usages.values())}")
    print(f"{'метод':<70} {'здесь':>7} {'индекс':>7}  совпадают")
    for path, line in exported_common[:count]:
        name = next(n for n, l, _, _ in modules[path][1] if l == line)
        rows = db.execute(
            "SELECT m.path, c.line, c.col FROM calls c JOIN modules m ON m.id = c.module_id "
            "JOIN modules t ON t.id = c.target_module WHERE t.path = ? AND c.target_line = ?",
            (to_native(path), line)).fetchall()
        theirs = {(p.replace(os.sep, "/"), l, c) for p, l, c in rows}
        same = theirs == usages[(path, line)]
        equal_all &= same
        label = path.split("/")[1] + "." + name
        print(f"{label:<70} {len(usages[(path, line)]):>7} {len(theirs):>7}  {'да' if same else 'НЕТ'}")
        if not same:
            for extra in sorted(theirs - usages[(path, line)])[:5]:
                print("    только в индексе:", extra)
            for missing in sorted(usages[(path, line)] - theirs)[:5]:
                print("    только здесь:    ", missing)
    print("итог:", "все совпадают" if equal_all else "есть расхождения")


if __name__ == "__main__":
    main()

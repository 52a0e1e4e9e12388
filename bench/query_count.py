#!/usr/bin/env python3
"""Counts the table references of the query texts of an export on its own,
without the program, and holds them against dependencies.sqlite3.

    bench/query_count.py EXPORT DEPENDENCIES_DB

A query text: a string literal (continued on lines that start with "|", ""
a quote) whose first word is ВЫБРАТЬ/SELECT, УНИЧТОЖИТЬ/DROP or a clause
word a fragment starts with. In it, after cutting "//" comments and the
query's own "…" strings, every "ТипТаблицы . Имя" not after a "." or "&"
is one reference, kept when the export holds the object. Prints the totals
of both counts and every object whose counts differ.
"""
import os
import re
import sqlite3
import sys
import unicodedata

TYPES = {
    "справочник": ("Справочники", "Catalogs"), "catalog": ("Справочники", "Catalogs"),
    "документ": ("Документы", "Documents"), "document": ("Документы", "Documents"),
    "регистрсведений": ("РегистрыСведений", "InformationRegisters"),
    "informationregister": ("РегистрыСведений", "InformationRegisters"),
    "регистрнакопления": ("РегистрыНакопления", "AccumulationRegisters"),
    "accumulationregister": ("РегистрыНакопления", "AccumulationRegisters"),
    "регистрбухгалтерии": ("РегистрыБухгалтерии", "AccountingRegisters"),
    "accountingregister": ("РегистрыБухгалтерии", "AccountingRegisters"),
    "регистррасчета": ("РегистрыРасчета", "CalculationRegisters"),
    "calculationregister": ("РегистрыРасчета", "CalculationRegisters"),
    "плансчетов": ("ПланыСчетов", "ChartsOfAccounts"), "chartofaccounts": ("ПланыСчетов", "ChartsOfAccounts"),
    "планвидовхарактеристик": ("ПланыВидовХарактеристик", "ChartsOfCharacteristicTypes"),
    "chartofcharacteristictypes": ("ПланыВидовХарактеристик", "ChartsOfCharacteristicTypes"),
    "планвидоврасчета": ("ПланыВидовРасчета", "ChartsOfCalculationTypes"),
    "chartofcalculationtypes": ("ПланыВидовРасчета", "ChartsOfCalculationTypes"),
    "перечисление": ("Перечисления", "Enums"), "enum": ("Перечисления", "Enums"),
    "бизнеспроцесс": ("БизнесПроцессы", "BusinessProcesses"), "businessprocess": ("БизнесПроцессы", "BusinessProcesses"),
    "задача": ("Задачи", "Tasks"), "task": ("Задачи", "Tasks"),
    "планобмена": ("ПланыОбмена", "ExchangePlans"), "exchangeplan": ("ПланыОбмена", "ExchangePlans"),
}
STARTS = {w.casefold() for w in (
    "ВЫБРАТЬ SELECT УНИЧТОЖИТЬ DROP ОБЪЕДИНИТЬ UNION ИЗ FROM ГДЕ WHERE СОЕДИНЕНИЕ JOIN ЛЕВОЕ LEFT ПРАВОЕ RIGHT "
    "ПОЛНОЕ FULL ВНУТРЕННЕЕ INNER СГРУППИРОВАТЬ GROUP УПОРЯДОЧИТЬ ORDER ИМЕЮЩИЕ HAVING ПОМЕСТИТЬ INTO ИТОГИ TOTALS"
).split()}
WORD = r"[^\W]+"
TABLE = re.compile(r"(?<![\w.&])(" + "|".join(TYPES) + r")\s*\.\s*(" + WORD + ")", re.IGNORECASE)
FIRST = re.compile(r"^(?:\s|//[^\n]*)*(" + WORD + ")")


def literals(text):
    """The values of the string literals of a module's text."""
    lines = text.split("\n")
    out = []
    n = 0
    while n < len(lines):
        line = lines[n]
        i = 0
        while i < len(line):
            c = line[i]
            if c == "/" and line.startswith("//", i):
                break
            if c != '"':
                i += 1
                continue
            value, i = [], i + 1
            while True:
                if i >= len(line):
                    # Open at the end: goes on at a later line starting with "|".
                    k = n + 1
                    while k < len(lines) and (not lines[k].strip() or lines[k].strip().startswith("//")):
                        k += 1
                    if k < len(lines) and lines[k].lstrip(" \t\u00a0").startswith("|"):
                        value.append("\n")
                        n = k
                        line = lines[n]
                        i = line.index("|") + 1
                        continue
                    break
                if line[i] == '"':
                    if line.startswith('""', i):
                        value.append('"')
                        i += 2
                        continue
                    i += 1
                    break
                value.append(line[i])
                i += 1
            out.append("".join(value))
        n += 1
    return out


def objects(root):
    held = set()
    for kind, folder in set(TYPES.values()):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for entry in os.listdir(path):
            name = entry[:-4] if entry.lower().endswith(".xml") else entry
            held.add((kind, name.casefold()))
    return held


def independent(root):
    held = objects(root)
    counts, texts = {}, 0
    for folder, _, files in os.walk(root):
        for f in files:
            if not f.lower().endswith(".bsl"):
                continue
            with open(os.path.join(folder, f), encoding="utf-8-sig", errors="replace") as h:
                text = h.read().replace("\r\n", "\n").replace("\r", "\n")
            for value in literals(text):
                m = FIRST.match(value)
                if not m or m.group(1).casefold() not in STARTS:
                    continue
                texts += 1
                bare = re.sub(r'//[^\n]*|"(?:[^"]|"")*"', " ", value)
                for t in TABLE.finditer(bare):
                    key = (TYPES[t.group(1).casefold()][0], t.group(2).casefold())
                    if key in held:
                        counts[key] = counts.get(key, 0) + 1
    return counts, texts


def stored(db):
    con = sqlite3.connect(db)
    con.create_function("fold", 1, lambda s: s.casefold())
    rows = con.execute("SELECT kind, fold(object_name), COUNT(*) FROM query_refs WHERE field = '' GROUP BY 1, 2")
    return {(k, n): c for k, n, c in rows}


def main():
    root, db = sys.argv[1], sys.argv[2]
    mine, texts = independent(root)
    theirs = stored(db)
    print(f"текстов запросов: {texts}")
    print(f"ссылок на таблицы: независимый подсчёт {sum(mine.values())}, query_refs {sum(theirs.values())}")
    print(f"объектов: независимый подсчёт {len(mine)}, query_refs {len(theirs)}")
    differ = sorted(k for k in set(mine) | set(theirs) if mine.get(k, 0) != theirs.get(k, 0))
    for k in differ:
        print(f"  расходится: {k[0]}.{k[1]}: {mine.get(k, 0)} против {theirs.get(k, 0)}")
    print(f"объектов с расхождением: {len(differ)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

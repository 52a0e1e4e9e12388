#!/usr/bin/env python3
"""Plants faults into the query texts of a copy of an export: tables and
fields renamed (a letter added), chosen evenly over query_refs, and writes
the planted places, one "PATH<TAB>LINE<TAB>COL<TAB>RULE" a line.

    bench/query_plant.py EXPORT_COPY DEPENDENCIES_DB METADATA_DB COUNT > planted.tsv

A table: a source of an object (Справочник.Имя КАК …), its name gets "Х"
(KV101 expected at the type word). A field: Алиас.Поле of an object's own
table (no part) whose object the metadata holds, the field gets "Х" (KV102
expected at the field). No two plants share a line, and no field is planted
in a module whose table is.
"""
import os
import re
import sqlite3
import sys

FOLDERS = {
    "Справочники": "Catalogs", "Документы": "Documents", "РегистрыСведений": "InformationRegisters",
    "РегистрыНакопления": "AccumulationRegisters", "РегистрыБухгалтерии": "AccountingRegisters",
    "РегистрыРасчета": "CalculationRegisters", "ПланыСчетов": "ChartsOfAccounts",
    "ПланыВидовХарактеристик": "ChartsOfCharacteristicTypes", "ПланыВидовРасчета": "ChartsOfCalculationTypes",
    "Перечисления": "Enums", "БизнесПроцессы": "BusinessProcesses", "Задачи": "Tasks", "ПланыОбмена": "ExchangePlans",
}


def evenly(rows, count):
    if len(rows) <= count:
        return rows
    step = len(rows) / count
    return [rows[int(k * step)] for k in range(count)]


def main():
    root, deps, meta, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    d = sqlite3.connect(deps)
    m = sqlite3.connect(meta)
    held = {(c, n.casefold()) for c, n in m.execute("SELECT category, name FROM objects")}
    # Lines that hold exactly one reference of the kind chosen, so that the
    # plant is the line's only change.
    tables = d.execute(
        "SELECT module, line, col FROM query_refs WHERE field = '' AND part = '' GROUP BY module, line "
        "HAVING COUNT(*) = 1 ORDER BY module, line").fetchall()
    fields = [r for r in d.execute(
        "SELECT module, line, col, kind, object_name FROM query_refs WHERE field <> '' AND part = '' "
        "GROUP BY module, line HAVING COUNT(*) = 1 ORDER BY module, line").fetchall()
        if (FOLDERS.get(r[3]), r[4].casefold()) in held]
    planted = [(p, l, c, "KV101") for p, l, c in evenly(tables, count)]
    # A renamed table leaves its fields without an object: no field is
    # planted in a module where a table is.
    renamed = {p for p, _, _, _ in planted}
    planted += [(p, l, c, "KV102") for p, l, c, _, _ in evenly([f for f in fields if f[0] not in renamed], count)]
    by_file = {}
    for p, l, c, rule in planted:
        by_file.setdefault(p, []).append((l, c, rule))
    for path, places in by_file.items():
        full = os.path.join(root, path)
        with open(full, encoding="utf-8-sig", newline="") as h:
            lines = h.read().split("\n")
        for line, col, rule in places:
            text = lines[line - 1]
            chars = list(text)
            at = col - 1
            # A table: past "Тип . Имя"; a field: past its name.
            pattern = r"\w+\s*\.\s*\w+" if rule == "KV101" else r"\w+"
            match = re.match(pattern, "".join(chars[at:]))
            if not match:
                continue
            end = at + len(match.group(0))
            lines[line - 1] = "".join(chars[:end]) + "Х" + "".join(chars[end:])
            print(f"{path}\t{line}\t{col}\t{rule}")
        with open(full, "w", encoding="utf-8", newline="") as h:
            h.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())

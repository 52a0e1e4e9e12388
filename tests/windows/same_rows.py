#!/usr/bin/env python3
"""Holds the databases of one data folder against another's, table by table.

    same_rows.py LINUX_DATA WINDOWS_DATA

For each of index.sqlite3, dependencies.sqlite3 and metadata.sqlite3: the
same tables, and in each table the same rows, in any order: the order of a
folder's listing differs between the systems, and the code index numbers
its modules in the order the walk meets them, so a module is named by its
path instead of its number (modules.id left out, module_id and
target_module read as the module's path, a trigram's list of module
numbers as the list of their paths, and its segment masks as pairs of
those paths and masks). Module ids are compared on their own: each build must give a path the same
number. Module paths are written with the system's separator,
so a backslash in a Windows value is read as "/" first, and an absolute
path on Wine's drive Z: as the Linux path it is:
    Catalogs\\Контрагенты\\Ext\\ObjectModule.bsl  ~  Catalogs/Контрагенты/Ext/ObjectModule.bsl
    Z:\\tmp\\src                                 ~  /tmp/src
The internal tables of full-text indexes (name_data, name_idx, ...) hold
the same rows in a byte form of their own and are compared through their
virtual table instead. Prints one line per table; exits 1 on a difference.
"""
import sqlite3
import sys

DATABASES = ("index.sqlite3", "dependencies.sqlite3", "metadata.sqlite3")
SHADOW = ("_data", "_idx", "_content", "_docsize", "_config")


def tables(db):
    rows = db.execute("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
    found = {name: sql or "" for name, sql in rows}
    virtual = [n for n, sql in found.items() if sql.upper().startswith("CREATE VIRTUAL TABLE")]
    return sorted(n for n in found if not any(n == v + s for v in virtual for s in SHADOW))


# The code index numbers its modules; every column that holds such a number
# is read as the module's path, and modules.id itself is left out. The time
# of the build is left out too.
MODULE_COLUMNS = ("module_id", "target_module")
LEFT_OUT = {
    ("metadata.sqlite3", "meta"): "SELECT key, value FROM meta WHERE key <> 'built'",
}


def select(db, name, table):
    if (name, table) in LEFT_OUT:
        return LEFT_OUT[(name, table)]
    if name != "index.sqlite3":
        return f'SELECT * FROM "{table}"'
    columns = []
    for _, column, *_ in db.execute(f'PRAGMA table_info("{table}")'):
        if table == "modules" and column == "id":
            continue
        if column in MODULE_COLUMNS:
            columns.append(f'(SELECT path FROM modules m WHERE m.id = t."{column}")')
        else:
            columns.append(f't."{column}"')
    return f'SELECT {", ".join(columns)} FROM "{table}" t'


def same_form(v):
    if not isinstance(v, str):
        return v
    v = v.replace("\\", "/")
    return v[2:] if v.startswith("Z:/") else v


def varints(blob):
    """The values of unsigned LEB128 varints one after another
    (03 01 A8 02 -> 3, 1, 300)."""
    out, value, shift = [], 0, 0
    for byte in blob:
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            out.append(value)
            value, shift = 0, 0
    return out


def module_ids(blob):
    """The ids of a trigram's module list: ascending, each written as its
    difference from the one before (3, 4, 300 -> 03 01 A8 02)."""
    ids, last = [], 0
    for d in varints(blob):
        last += d
        ids.append(last)
    return ids


def module_list(paths, blob):
    """The paths of a trigram's module list."""
    return tuple(sorted(same_form(paths.get(i, f"#{i}")) for i in module_ids(blob)))


def module_masks(paths, lists, trigram, blob):
    """A trigram's segment masks, one varint beside each module of its list
    in module_trigrams, as pairs of the module's path and its mask."""
    ids = module_ids(lists.get(trigram, b""))
    masks = varints(blob)
    if len(masks) != len(ids):
        return ("masks", len(masks), "modules", len(ids))
    return tuple(sorted((same_form(paths.get(i, f"#{i}")), m) for i, m in zip(ids, masks)))


def rows(db, name, table):
    sql = select(db, name, table)
    found = [tuple(same_form(v) for v in row) for row in db.execute(sql)]
    if name == "index.sqlite3" and table in ("module_trigrams", "segment_masks"):
        paths = dict(db.execute("SELECT id, path FROM modules"))
    if (name, table) == ("index.sqlite3", "module_trigrams"):
        found = [(trigram, module_list(paths, blob)) for trigram, blob in found]
    if (name, table) == ("index.sqlite3", "segment_masks"):
        lists = dict(db.execute("SELECT trigram, modules FROM module_trigrams"))
        found = [(trigram, module_masks(paths, lists, trigram, blob)) for trigram, blob in found]
    return sorted(found, key=repr)


def main(linux_dir, windows_dir):
    failed = False
    for name in DATABASES:
        a = sqlite3.connect(f"file:{linux_dir}/{name}?mode=ro", uri=True)
        b = sqlite3.connect(f"file:{windows_dir}/{name}?mode=ro", uri=True)
        ta, tb = tables(a), tables(b)
        if ta != tb:
            print(f"{name}: tables differ: {ta} / {tb}")
            failed = True
            continue
        for t in ta:
            ra, rb = rows(a, name, t), rows(b, name, t)
            if ra == rb:
                print(f"{name} {t}: {len(ra)} rows, the same")
                continue
            failed = True
            first = next((i for i, (x, y) in enumerate(zip(ra, rb)) if x != y), min(len(ra), len(rb)))
            print(f"{name} {t}: {len(ra)} rows on Linux, {len(rb)} on Windows; first difference at row {first}:")
            print("  Linux:  ", repr(ra[first])[:300] if first < len(ra) else "-")
            print("  Windows:", repr(rb[first])[:300] if first < len(rb) else "-")
    # Both builds list an export in name order, so they number its modules
    # alike: the same id for the same path, and the same first page of a search.
    a = sqlite3.connect(f"file:{linux_dir}/index.sqlite3?mode=ro", uri=True)
    b = sqlite3.connect(f"file:{windows_dir}/index.sqlite3?mode=ro", uri=True)
    ids_a = [(i, same_form(p)) for i, p in a.execute("SELECT id, path FROM modules ORDER BY id")]
    ids_b = [(i, same_form(p)) for i, p in b.execute("SELECT id, path FROM modules ORDER BY id")]
    if ids_a == ids_b:
        print(f"index.sqlite3 modules: {len(ids_a)} ids, the same paths")
    else:
        failed = True
        first = next((i for i, (x, y) in enumerate(zip(ids_a, ids_b)) if x != y), min(len(ids_a), len(ids_b)))
        print(f"index.sqlite3 modules: ids differ first at {first}:",
              ids_a[first] if first < len(ids_a) else "-", "/", ids_b[first] if first < len(ids_b) else "-")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))

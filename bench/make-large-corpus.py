#!/usr/bin/env python3
"""Builds a synthetic export of N copies of a real configuration export.

    make-large-corpus.py N SOURCE DIR

Copy 1 is the source as it is; copy k (k >= 2) has every top-level object
renamed X -> X + "Копия{k}" in folder and file names and in every text (XML
descriptions and BSL modules), word by word, so names, paths and references
stay distinct between copies and consistent inside each. Configuration.xml
lists the objects of every copy.
"""
import os
import re
import shutil
import sys

WORD = re.compile(r"\w+")


def object_names(configuration_xml):
    text = open(configuration_xml, encoding="utf-8-sig").read()
    block = text[text.index("<ChildObjects>"):text.index("</ChildObjects>")]
    return set(re.findall(r"<\w+>([^<]+)</\w+>", block)), text


def rename_text(text, mapping):
    return WORD.sub(lambda m: mapping.get(m.group(0), m.group(0)), text)


def copy_tree(src, dst, mapping):
    for root, dirs, files in os.walk(src):
        rel = os.path.relpath(root, src)
        parts = [] if rel == "." else rel.split(os.sep)
        target_dir = os.path.join(dst, *[rename_name(p, mapping) for p in parts])
        os.makedirs(target_dir, exist_ok=True)
        for name in files:
            if rel == "." and name == "Configuration.xml":
                continue
            source = os.path.join(root, name)
            target = os.path.join(target_dir, rename_name(name, mapping))
            if name.lower().endswith((".bsl", ".xml", ".txt", ".html")):
                raw = open(source, "rb").read()
                try:
                    text = raw.decode("utf-8")
                except UnicodeDecodeError:
                    shutil.copyfile(source, target)
                    continue
                open(target, "wb").write(rename_text(text, mapping).encode("utf-8"))
            else:
                shutil.copyfile(source, target)


def rename_name(name, mapping):
    stem, dot, ext = name.partition(".")
    return mapping.get(stem, stem) + dot + ext


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make-large-corpus.py N SOURCE DIR")
    n, src, dst = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    names, configuration = object_names(os.path.join(src, "Configuration.xml"))
    os.makedirs(dst, exist_ok=True)
    head = configuration[:configuration.index("</ChildObjects>")]
    tail = configuration[configuration.index("</ChildObjects>"):]
    block = configuration[configuration.index("<ChildObjects>") + len("<ChildObjects>"):
                          configuration.index("</ChildObjects>")]
    extra = []
    for k in range(1, n + 1):
        mapping = {} if k == 1 else {name: name + "Копия" + str(k) for name in names}
        copy_tree(src, dst, mapping)
        if k > 1:
            extra.append(rename_text(block, mapping))
        print(f"копия {k} из {n} готова", flush=True)
    with open(os.path.join(dst, "Configuration.xml"), "w", encoding="utf-8-sig") as f:
        f.write(head + "".join(extra) + tail)


if __name__ == "__main__":
    main()

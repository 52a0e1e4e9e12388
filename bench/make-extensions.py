#!/usr/bin/env python3
"""Extension exports over a configuration export, for bench/extensions.sh.

   make-extensions.py EXPORT TARGET [EVERY] [COUNT]

Writes COUNT (3) extensions under TARGET, each a folder of its name with
Configuration.xml, as the Designer's -AllExtensions leaves them. Every
EVERY-th (20) object with modules of EXPORT is adopted by one of them in
turn: its description with <ObjectBelonging>Adopted</ObjectBelonging>, and
each of its modules with every method intercepted, &Перед for procedures
and &Вместо for functions, the method's own text under the extension's
name, so the extensions' share of the modules and of their text is close
to 1/EVERY. Prints the share."""
import os
import re
import sys

export, target = sys.argv[1], sys.argv[2]
every = int(sys.argv[3]) if len(sys.argv) > 3 else 20
count = int(sys.argv[4]) if len(sys.argv) > 4 else 3
DECL = re.compile(r'^[ \t]*(Процедура|Функция|Procedure|Function)[ \t]+([\w\u0400-\u04FF]+)[ \t]*\(', re.M | re.I)
HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<MetaDataObject xmlns="http://v8.1c.ru/8.3/MDClasses" '
        'xmlns:v8="http://v8.1c.ru/8.1/data/core" version="2.20">\n')

objects = []
for category in sorted(os.listdir(export)):
    folder = os.path.join(export, category)
    if not os.path.isdir(folder) or category == 'Ext':
        continue
    for name in sorted(os.listdir(folder)):
        if os.path.isdir(os.path.join(folder, name)) and os.path.isfile(os.path.join(folder, name + '.xml')):
            objects.append((category, name))

names = ['Расширение%d' % (k + 1) for k in range(count)]
for k, n in enumerate(names):
    os.makedirs(os.path.join(target, n), exist_ok=True)
    with open(os.path.join(target, n, 'Configuration.xml'), 'w', encoding='utf-8') as f:
        f.write(HEAD + '<Configuration><Properties><ObjectBelonging>Adopted</ObjectBelonging><Name>%s</Name>'
                '<ConfigurationExtensionPurpose>Customization</ConfigurationExtensionPurpose>'
                '<NamePrefix>Р%d_</NamePrefix><Version>1.0</Version></Properties></Configuration></MetaDataObject>\n'
                % (n, k + 1))

base_modules = base_bytes = ext_modules = ext_bytes = 0
for i, (category, name) in enumerate(objects):
    chosen = i % every == 0
    ext = names[(i // every) % count]
    for root, _, files in os.walk(os.path.join(export, category, name)):
        for file in files:
            if not file.endswith('.bsl'):
                continue
            full = os.path.join(root, file)
            text = open(full, encoding='utf-8-sig', errors='replace').read()
            base_modules += 1
            base_bytes += len(text.encode('utf-8'))
            if not chosen:
                continue
            out = []
            for m in DECL.finditer(text):
                kind, method = m.group(1), m.group(2)
                start = text.rfind('\n', 0, m.start()) + 1
                end = text.find('\n', m.end())
                annotation = '&Вместо' if kind.lower() in ('функция', 'function') else '&Перед'
                line = text[start:end if end >= 0 else len(text)]
                out.append('%s("%s")\n%s\n' % (annotation, method, line.replace(method, 'Р_' + method, 1)))
                close = 'КонецФункции' if kind.lower() in ('функция', 'function') else 'КонецПроцедуры'
                out.append('\t// перехват\n%s\n\n' % close)
            body = ''.join(out)
            relative = os.path.relpath(full, export)
            there = os.path.join(target, ext, relative)
            os.makedirs(os.path.dirname(there), exist_ok=True)
            with open(there, 'w', encoding='utf-8') as f:
                f.write(body)
            ext_modules += 1
            ext_bytes += len(body.encode('utf-8'))
    if chosen:
        xml = open(os.path.join(export, category, name + '.xml'), encoding='utf-8-sig', errors='replace').read()
        xml = re.sub(r'<Properties>', '<Properties><ObjectBelonging>Adopted</ObjectBelonging>', xml, count=1)
        os.makedirs(os.path.join(target, ext, category), exist_ok=True)
        with open(os.path.join(target, ext, category, name + '.xml'), 'w', encoding='utf-8') as f:
            f.write(xml)

print('%d %d %d %d' % (base_modules, base_bytes, ext_modules, ext_bytes))

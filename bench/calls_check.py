#!/usr/bin/env python3
"""Counts the calls of an export by the call index's rules, written again
here without the program's code, and holds the count against the index that
`korvalis __indexer index` built.

    calls_check.py EXPORT INDEX [COUNT]

Prints three comparisons, each with its counts, "да" when the two sets are
equal and "НЕТ" with the first differences when not:
  1. for each of the COUNT (10) exported methods of common modules that this
     count finds called most often, the set of its callers (path, line,
     column), calls of every kind;
  2. every call made on a module named by a string and every callback
     (path, line, column, kind, the target's path and line);
  3. every handler the XML binds (path, line, kind, the target's path and line).

The rules, as the index documents them:
- a module's text is decoded (UTF-8 with or without its mark, UTF-16 by its
  mark), CR LF and CR become LF, and it is split at LF;
- tokens: a line whose first non-blank is "#" is one preprocessor token;
  "//" to the line's end is a comment; "&" and the word right after it an
  annotation; '…' on one line a date; a string "…" ("" inside it is a
  quote) still open at its line's end goes on at the next line whose first
  non-blank is "|", lines of blanks or of only a comment between belonging
  to it; with no such line it ends with its own line; words are name
  characters not starting with a digit;
- a declaration: optional blanks and Асинх / Async first on a line, then
  the keyword Процедура / Функция / Procedure / Function (any case), its
  name and "(", line breaks allowed between them; it is exported when
  Экспорт / Export follows the ")" closing its parameter list on the line of
  that ")"; its body runs to КонецПроцедуры / КонецФункции or to the next
  declaration;
- a call is a word followed on its line by "(", not a declaration's name,
  not a reserved word, not right after Новый / New (comments between
  allowed), not right after "&" or "#"; its qualifier is the words joined by
  dots before it on its line; a chain that starts at something other than a
  word, or whose dot stands on an earlier line, is open;
- a statement-level assignment is a word first on its line, or after ";" or
  Тогда Иначе Цикл Попытка Исключение (Then Else Do Try Except), then "=";
- a call reaches: without qualifier the first method of that name in its own
  module, else the exported one of the first common module with Global set
  by path; ОбщийМодуль("Имя").Метод( and В.Метод( after the nearest
  statement-level assignment to В in its method being В = [Q.]ОбщийМодуль("Имя")
  (then ";", the line's end, a comment or an end of block) the exported
  Метод of CommonModules/Имя when that module exists (module_by_name); with
  one word Q otherwise the exported method of CommonModules/Q; with K.O, K a
  collection word or its export folder, the exported method of
  {folder}/O/Ext/ManagerModule.bsl;
- callbacks, at the first letter of the name in the string:
  Новый ОписаниеОповещения("Имя", Цель , or ) with Цель ЭтотОбъект / ЭтаФорма
  the first declaration of Имя in the module, with Цель a variable assigned
  ОбщийМодуль("М") as above the exported Имя of М, with Цель neither a
  parameter nor assigned the exported Имя of CommonModules/Цель;
  ПодключитьОбработчикОжидания("Имя" (unqualified or on ЭтотОбъект / ЭтаФорма)
  the first declaration of Имя in the module; only those that reach a method;
- the XML: event subscriptions' <Handler> and scheduled jobs' <MethodName>
  (CommonModule.М.Метод) the exported Метод of CommonModules/М; a form's and
  its elements' <Event> and its commands' <Action> the first declaration in
  the form's Ext/Form/Module.bsl; HTTP services' <Handler> and web services'
  <ProcedureName> the first declaration in the service's Ext/Module.bsl.
"""
import bisect
import os
import re
import sqlite3
import sys
from collections import defaultdict

WORD, NUMBER, STRING, DATE, COMMENT, PREPROCESSOR, ANNOTATION, PUNCT = range(8)

TOKEN = re.compile(r"""
    (?P<blank>\s+)
  | (?P<comment>//.*)
  | (?P<string>"(?:[^"]|"")*+")
  | (?P<open>")
  | (?P<date>'[^']*'?)
  | (?P<word>[^\W\d]\w*)
  | (?P<number>\d+(?:\.\d+)?)
  | (?P<annotation>&[^\W\d]\w*)
  | (?P<punct><>|<=|>=|.)
""", re.VERBOSE)
KIND_OF = {"comment": COMMENT, "string": STRING, "date": DATE, "word": WORD, "number": NUMBER,
           "annotation": ANNOTATION, "punct": PUNCT}
NAME_VALUE = re.compile(r"\w+")


def folded_set(words):
    return {w.casefold() for w in words.split()}


RESERVED = folded_set("""
Процедура КонецПроцедуры Функция КонецФункции ИначеЕсли Если Тогда Иначе КонецЕсли Для Каждого Из По Пока
Цикл КонецЦикла Прервать Продолжить Возврат Попытка Исключение ВызватьИсключение КонецПопытки Перем Знач
Экспорт Новый Выполнить Асинх Ждать Истина Ложь Неопределено NULL И ИЛИ НЕ Перейти ДобавитьОбработчик
УдалитьОбработчик Procedure EndProcedure Function EndFunction If Then ElsIf Else EndIf For Each In To While
Do EndDo Break Continue Return Try Except Raise EndTry Var Val Export New Execute Async Await True False
Undefined And Or Not Goto AddHandler RemoveHandler""")
KEYWORDS = folded_set("Процедура Функция Procedure Function")
ASYNC = folded_set("Асинх Async")
EXPORT = folded_set("Экспорт Export")
ENDS = folded_set("КонецПроцедуры КонецФункции EndProcedure EndFunction")
NEW = folded_set("Новый New")
BY_VALUE = folded_set("Знач Val")
STATEMENT_STARTERS = folded_set("Тогда Иначе Цикл Попытка Исключение Then Else Do Try Except")
BLOCK_ENDS = folded_set("КонецЕсли Иначе ИначеЕсли КонецЦикла КонецПопытки Исключение "
                        "EndIf Else ElsIf EndDo EndTry Except")
COMMON_MODULE = folded_set("ОбщийМодуль CommonModule")
NOTIFY = folded_set("ОписаниеОповещения NotifyDescription CallbackDescription")
THIS = folded_set("ЭтотОбъект ThisObject ЭтаФорма ThisForm")
IDLE = folded_set("ПодключитьОбработчикОжидания AttachIdleHandler")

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


def string_close(line, at):
    """The index after the quote closing a string whose text starts at `at`, or -1."""
    while True:
        q = line.find('"', at)
        if q < 0:
            return -1
        if q + 1 < len(line) and line[q + 1] == '"':
            at = q + 2
            continue
        return q + 1


class Module:
    """A module's tokens: parallel lists of kind, text, line, column (1-based,
    code points) and the line a token ends on."""

    def __init__(self, text):
        self.lines = text.split("\n")
        self.kind, self.text, self.line, self.col, self.end_line = [], [], [], [], []
        self.tokenize()
        self.read_methods()

    def add(self, kind, text, line, col, end_line):
        self.kind.append(kind)
        self.text.append(text)
        self.line.append(line)
        self.col.append(col)
        self.end_line.append(end_line)

    def tokenize(self):
        lines, n = self.lines, 0
        while n < len(lines):
            s = lines[n]
            stripped = s.lstrip()
            if stripped.startswith("#"):
                self.add(PREPROCESSOR, stripped, n + 1, len(s) - len(stripped) + 1, n + 1)
                n += 1
                continue
            pos = 0
            next_n = n + 1
            while pos < len(s):
                m = TOKEN.match(s, pos)
                group = m.lastgroup
                if group == "blank":
                    pos = m.end()
                    continue
                if group != "open":
                    self.add(KIND_OF[group], m.group(), n + 1, pos + 1, n + 1)
                    pos = m.end()
                    continue
                # A string open at its line's end: follow its continuation lines.
                begin_line, begin_col, parts = n, pos, [s[pos:]]
                cur, at = n, len(s)
                while True:
                    k = cur + 1
                    while k < len(lines) and (not lines[k].strip() or lines[k].lstrip().startswith("//")):
                        k += 1
                    if k < len(lines) and lines[k].lstrip().startswith("|"):
                        t = lines[k]
                        bar = len(t) - len(t.lstrip()) + 1
                        parts.extend(lines[cur + 1:k])
                        cur = k
                        close = string_close(t, bar)
                        if close >= 0:
                            parts.append(t[:close])
                            at = close
                            break
                        parts.append(t)
                        at = len(t)
                        continue
                    break
                self.add(STRING, "\n".join(parts), begin_line + 1, begin_col + 1, cur + 1)
                if cur == n:
                    pos = len(s)
                else:
                    # Go on tokenizing the rest of the line where the string closed.
                    n, s, pos = cur, lines[cur], at
                    next_n = cur + 1
            n = next_n

    def first_on_line(self, i):
        return not self.lines[self.line[i] - 1][:self.col[i] - 1].strip()

    def is_punct(self, i, c):
        return 0 <= i < len(self.kind) and self.kind[i] == PUNCT and self.text[i] == c

    def is_word(self, i, words=None):
        return 0 <= i < len(self.kind) and self.kind[i] == WORD and (words is None or self.text[i].casefold() in words)

    def next_code(self, i):
        i += 1
        while i < len(self.kind) and self.kind[i] == COMMENT:
            i += 1
        return i

    def prev_code(self, i):
        i -= 1
        while i >= 0 and self.kind[i] == COMMENT:
            i -= 1
        return i

    def name_string(self, i):
        """The value of a one-line string token whose content is a name."""
        if not (0 <= i < len(self.kind)) or self.kind[i] != STRING or self.end_line[i] != self.line[i]:
            return None
        value = self.text[i][1:-1].replace('""', '"') if self.text[i].endswith('"') and len(self.text[i]) > 1 else None
        return value if value is not None and NAME_VALUE.fullmatch(value) else None

    def read_methods(self):
        """Declarations: (name, line, exported, name token, start token, end token, parameters)."""
        self.methods = []
        kind, text = self.kind, self.text
        for i in range(len(kind)):
            if kind[i] != WORD or text[i].casefold() not in KEYWORDS:
                continue
            start = i
            if self.first_on_line(i):
                pass
            elif self.is_word(i - 1, ASYNC) and self.line[i - 1] == self.line[i] and self.first_on_line(i - 1):
                start = i - 1
            else:
                continue
            if not self.is_word(i + 1) or not self.is_punct(i + 2, "("):
                continue
            depth, j = 0, i + 2
            params, expect_name = [], True
            while j < len(kind):
                if kind[j] == PUNCT and text[j] in "([":
                    depth += 1
                elif kind[j] == PUNCT and text[j] in ")]":
                    depth -= 1
                    if depth == 0:
                        break
                elif depth == 1 and kind[j] == PUNCT and text[j] == ",":
                    expect_name = True
                elif depth == 1 and expect_name and kind[j] == WORD and text[j].casefold() not in BY_VALUE:
                    params.append(text[j].casefold())
                    expect_name = False
                j += 1
            k = j + 1
            exported = j < len(kind) and self.is_word(k, EXPORT) and self.line[k] == self.line[j]
            self.methods.append([text[i + 1], self.line[i], exported, i + 1, start, None, set(params)])
        for n, m in enumerate(self.methods):
            limit = self.methods[n + 1][4] if n + 1 < len(self.methods) else len(kind)
            end = limit
            for j in range(m[3], limit):
                if kind[j] == WORD and text[j].casefold() in ENDS:
                    end = j
                    break
            m[5] = end
        self.method_starts = [m[4] for m in self.methods]

    def method_of(self, i):
        n = bisect.bisect_right(self.method_starts, i) - 1
        if n >= 0 and i <= self.methods[n][5]:
            return n
        return -1

    def read_assignments(self):
        """Statement-level assignments: folded name -> [(token, method)] in text order."""
        self.assignments = defaultdict(list)
        kind, text = self.kind, self.text
        for i in range(len(kind)):
            if kind[i] != WORD or not self.is_punct(i + 1, "="):
                continue
            p = self.prev_code(i)
            if not (self.first_on_line(i) or self.is_punct(p, ";") or self.is_word(p, STATEMENT_STARTERS)):
                continue
            self.assignments[text[i].casefold()].append(i)

    def assignment_before(self, folded, before, method):
        found = None
        for i in self.assignments.get(folded, ()):
            if i >= before:
                break
            if self.method_of(i) == method:
                found = i
        return found

    def common_module_value(self, target):
        """For an assignment at token `target`: the name in В = [Q.]ОбщийМодуль("Имя") and nothing more."""
        i = target + 2
        if self.is_word(i) and self.is_punct(i + 1, ".") and self.is_word(i + 2, COMMON_MODULE):
            i += 2
        if not (self.is_word(i, COMMON_MODULE) and self.is_punct(i + 1, "(") and self.is_punct(i + 3, ")")):
            return None
        name = self.name_string(i + 2)
        if name is None:
            return None
        after = i + 4
        if after >= len(self.kind):
            return name
        if (self.is_punct(after, ";") or self.line[after] != self.line[i + 3] or self.kind[after] == COMMENT
                or self.is_word(after, BLOCK_ENDS)):
            return name
        return None

    def open_of(self, close):
        depth = 0
        for j in range(close, -1, -1):
            if self.kind[j] == PUNCT and self.text[j] in ")]":
                depth += 1
            elif self.kind[j] == PUNCT and self.text[j] in "([":
                depth -= 1
                if depth == 0:
                    return j
        return -1

    def calls(self):
        """(token, words or None for an open chain, the ")" a chain starts after or None)."""
        decl_names = {m[3] for m in self.methods}
        kind, text, line = self.kind, self.text, self.line
        out = []
        for i in range(len(kind)):
            if kind[i] != WORD or not self.is_punct(i + 1, "(") or line[i + 1] != line[i]:
                continue
            if i in decl_names or text[i].casefold() in RESERVED:
                continue
            p = self.prev_code(i)
            if self.is_word(p, NEW):
                continue
            if (self.is_punct(i - 1, "&") or self.is_punct(i - 1, "#")) and line[i - 1] == line[i]:
                continue
            words, at, after = [], i, None
            while True:
                d = self.prev_code(at)
                if not self.is_punct(d, "."):
                    break
                if line[d] != line[i]:
                    words = None
                    break
                w = self.prev_code(d)
                if self.is_word(w) and line[w] == line[i]:
                    words.insert(0, text[w])
                    at = w
                    continue
                if self.is_punct(w, ")") or self.is_punct(w, "]"):
                    after = w
                words = None
                break
            out.append((i, words, after))
        return out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: calls_check.py EXPORT INDEX [COUNT]")
    root, index = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) == 4 else 10

    modules = {}  # relative path (with "/") -> Module
    xmls = []
    for folder, _, files in os.walk(root):
        for f in files:
            full = os.path.join(folder, f)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if f.lower().endswith(".bsl"):
                modules[rel] = Module(decode(open(full, "rb").read()))
            elif f.lower().endswith(".xml"):
                xmls.append(rel)

    def first_declared(path, folded, exported_only):
        if path not in modules:
            return None
        for name, line, exp, *_ in modules[path].methods:
            if (exp or not exported_only) and name.casefold() == folded:
                return line
        return None

    def target_in(path, folded, exported_only=True):
        line = first_declared(path, folded, exported_only)
        return (path, line) if line else None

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
    kinds = {}  # (path, line, col) -> (kind, target path, target line)
    for rel, mod in modules.items():
        mod.read_assignments()
        local = {}
        for name, line, *_ in mod.methods:
            local.setdefault(name.casefold(), line)

        def via_assignment(word, before, method):
            """The common module's path when the nearest assignment to `word` names one."""
            a = mod.assignment_before(word.casefold(), before, method)
            if a is None:
                return None, False
            name = mod.common_module_value(a)
            return (common.get(name.casefold()) if name else None), True

        for i, words, after in mod.calls():
            name, line, col = mod.text[i], mod.line[i], mod.col[i]
            folded = name.casefold()
            target, kind = None, None
            method = mod.method_of(i)
            if words is None:
                if after is not None and mod.is_punct(after, ")"):
                    o = mod.open_of(after)
                    if o == after - 2 and mod.is_word(o - 1, COMMON_MODULE):
                        named = mod.name_string(after - 1)
                        if named and named.casefold() in common:
                            kind = "module_by_name"
                            target = target_in(common[named.casefold()], folded)
            elif not words:
                if folded in local:
                    target = (rel, local[folded])
                else:
                    for g in global_paths:
                        target = target_in(g, folded)
                        if target:
                            break
            elif len(words) == 1:
                path, _ = via_assignment(words[0], i, method)
                if path:
                    kind = "module_by_name"
                    target = target_in(path, folded)
                elif words[0].casefold() in common:
                    target = target_in(common[words[0].casefold()], folded)
            elif len(words) == 2 and words[0].casefold() in FOLDER_OF:
                path = managers.get((FOLDER_OF[words[0].casefold()], words[1].casefold()))
                if path:
                    target = target_in(path, folded)
            if target:
                usages[target].add((rel, line, col))
            if kind:
                kinds[(rel, line, col)] = (kind,) + (target or (None, None))
            # ПодключитьОбработчикОжидания("Имя", …)
            if folded in IDLE and (words == [] or (words and len(words) == 1 and words[0].casefold() in THIS)):
                s = mod.next_code(i + 1)
                named = mod.name_string(s)
                if named:
                    t = target_in(rel, named.casefold(), False)
                    if t:
                        place = (rel, mod.line[s], mod.col[s] + 1)
                        usages[t].add(place)
                        kinds[place] = ("callback",) + t
        # Новый ОписаниеОповещения("Имя", Цель …)
        for i in range(len(mod.kind)):
            if not mod.is_word(i, NEW):
                continue
            t = mod.next_code(i)
            if not mod.is_word(t, NOTIFY):
                continue
            o = mod.next_code(t)
            s = mod.next_code(o)
            c = mod.next_code(s)
            w = mod.next_code(c)
            e = mod.next_code(w)
            named = mod.name_string(s)
            if not (mod.is_punct(o, "(") and named and mod.is_punct(c, ",") and mod.is_word(w)
                    and (mod.is_punct(e, ",") or mod.is_punct(e, ")"))):
                continue
            who = mod.text[w].casefold()
            method = mod.method_of(w)
            target = None
            if who in THIS:
                target = target_in(rel, named.casefold(), False)
            else:
                path, assigned = via_assignment(who, w, method)
                if path:
                    target = target_in(path, named.casefold())
                elif not assigned and (method < 0 or who not in mod.methods[method][6]) and who in common:
                    target = target_in(common[who], named.casefold())
            if target:
                place = (rel, mod.line[s], mod.col[s] + 1)
                usages[target].add(place)
                kinds[place] = ("callback",) + target

    bindings = platform_calls(root, xmls, modules, common, target_in)

    db = sqlite3.connect(f"file:{index}?mode=ro", uri=True)
    to_native = lambda p: p.replace("/", os.sep)
    from_native = lambda p: p.replace(os.sep, "/") if p is not None else None
    all_equal = True
    print(f"экспорт: {root}, модулей: {len(modules)}, вызовов, дошедших до метода: "
          f"{sum(len(v) for v in usages.values())}")

    print(f"\n1. вызывающие самых вызываемых экспортных методов общих модулей")
    exported_common = [t for t in usages if t[0] in common.values()]
    exported_common.sort(key=lambda t: (-len(usages[t]), t))
    print(f"{'метод':<70} {'здесь':>7} {'индекс':>7}  совпадают")
    for path, line in exported_common[:count]:
        name = next(m[0] for m in modules[path].methods if m[1] == line)
        rows = db.execute(
            "SELECT m.path, c.line, c.col FROM calls c JOIN modules m ON m.id = c.module_id "
            "JOIN modules t ON t.id = c.target_module WHERE t.path = ? AND c.target_line = ?",
            (to_native(path), line)).fetchall()
        theirs = {(from_native(p), l, c) for p, l, c in rows}
        same = theirs == usages[(path, line)]
        all_equal &= same
        label = path.split("/")[1] + "." + name
        print(f"{label:<70} {len(usages[(path, line)]):>7} {len(theirs):>7}  {'да' if same else 'НЕТ'}")
        if not same:
            differences(theirs, usages[(path, line)], "    ")

    print(f"\n2. вызовы модулей, названных строкой, и обработчики, названные строкой")
    rows = db.execute(
        "SELECT m.path, k.line, k.col, k.kind, t.path, c.target_line FROM call_kinds k "
        "JOIN modules m ON m.id = k.module_id LEFT JOIN calls c ON c.module_id = k.module_id "
        "AND c.line = k.line AND c.col = k.col LEFT JOIN modules t ON t.id = c.target_module").fetchall()
    theirs = {(from_native(p), l, c, k, from_native(tp), tl) for p, l, c, k, tp, tl in rows}
    mine = {place + kind for place, kind in kinds.items()}
    all_equal &= compare_sets(mine, theirs, lambda r: r[3])

    print(f"\n3. обработчики, названные в XML")
    rows = db.execute(
        "SELECT p.path, p.line, p.kind, t.path, p.target_line FROM platform_calls p "
        "LEFT JOIN modules t ON t.id = p.target_module").fetchall()
    theirs = {(from_native(p), l, k, from_native(tp), tl) for p, l, k, tp, tl in rows}
    all_equal &= compare_sets(bindings, theirs, lambda r: r[2])
    print("\nитог:", "все совпадают" if all_equal else "есть расхождения")


def differences(theirs, mine, indent, limit=5):
    for extra in sorted(theirs - mine, key=str)[:limit]:
        print(indent + "только в индексе:", extra)
    for missing in sorted(mine - theirs, key=str)[:limit]:
        print(indent + "только здесь:    ", missing)


def compare_sets(mine, theirs, kind_of):
    """Prints the counts per kind, "да"/"НЕТ" and the first differences."""
    all_kinds = sorted({kind_of(r) for r in mine | theirs})
    print(f"{'вид':<20} {'здесь':>7} {'индекс':>7}  совпадают")
    equal = True
    for k in all_kinds:
        a = {r for r in mine if kind_of(r) == k}
        b = {r for r in theirs if kind_of(r) == k}
        same = a == b
        equal &= same
        print(f"{k:<20} {len(a):>7} {len(b):>7}  {'да' if same else 'НЕТ'}"
              + ("" if same else f"  (только в индексе {len(b - a)}, только здесь {len(a - b)})"))
        if not same:
            differences(b, a, "    ")
    return equal


XML_LINE = lambda text, offset: text.count("\n", 0, offset) + 1


def platform_calls(root, xmls, modules, common, target_in):
    """(path, line, kind, target path, target line) of each handler the XML names."""
    out = set()

    def add(rel, text, offset, kind, target):
        out.add((rel, XML_LINE(text, offset), kind) + (target or (None, None)))

    for rel in xmls:
        parts = rel.split("/")
        kind = None
        if len(parts) == 2 and parts[0] == "EventSubscriptions":
            kind, tag = "subscription", "Handler"
        elif len(parts) == 2 and parts[0] == "ScheduledJobs":
            kind, tag = "scheduled_job", "MethodName"
        elif parts[-1] == "Form.xml" and len(parts) >= 4 and parts[-2] == "Ext" and (
                (len(parts) >= 5 and parts[-4] == "Forms") or (len(parts) == 4 and parts[0] == "CommonForms")):
            kind = "form"
        elif len(parts) == 2 and parts[0] == "HTTPServices":
            kind, tag = "http_method", "Handler"
        elif len(parts) == 2 and parts[0] == "WebServices":
            kind, tag = "web_operation", "ProcedureName"
        if kind is None:
            continue
        text = decode(open(os.path.join(root, rel), "rb").read())
        if kind in ("subscription", "scheduled_job"):
            for m in re.finditer(rf"<{tag}>\s*([^<]*?)\s*</{tag}>", text):
                words = m.group(1).split(".")
                target = None
                if len(words) == 3 and words[0] == "CommonModule" and words[1].casefold() in common:
                    target = target_in(common[words[1].casefold()], words[2].casefold())
                if m.group(1):
                    add(rel, text, m.start(), kind, target)
        elif kind == "form":
            module = "/".join(parts[:-1]) + "/Form/Module.bsl"
            for m in re.finditer(r"<Event\b[^>]*>\s*([^<]*?)\s*</Event>", text):
                if m.group(1):
                    add(rel, text, m.start(), "form_event", target_in(module, m.group(1).casefold(), False))
            for m in re.finditer(r"<Action>\s*([^<]*?)\s*</Action>", text):
                if m.group(1):
                    add(rel, text, m.start(), "form_command", target_in(module, m.group(1).casefold(), False))
        else:
            module = parts[0] + "/" + parts[1][:-4] + "/Ext/Module.bsl"
            for m in re.finditer(rf"<{tag}>\s*([^<]*?)\s*</{tag}>", text):
                if m.group(1):
                    add(rel, text, m.start(), kind, target_in(module, m.group(1).casefold(), False))
    return out


if __name__ == "__main__":
    main()

// The code view's editor: one read-only state per module over its whole
// text, shown in one view. The text cannot change, but the caret moves
// (arrows, PageUp/PageDown, Home/End), any range can be selected and
// copied, methods and regions fold, and the view has two hooks that later
// features fill:
//   markers   a gutter of marks beside lines, each {line, severity, text}
//             (severity "error", "warning" or "info"), set per module
//   tooltips  a source asked for the position under the mouse, whose
//             answer is shown over it; without a source nothing is shown
// The line the viewer calls current is a field of the state: set by the
// viewer, and moved with the caret by the user's own moves.

import { EditorState, StateField, StateEffect, RangeSet, RangeSetBuilder } from '@codemirror/state';
import {
  EditorView, Decoration, GutterMarker, ViewPlugin, lineNumbers, gutterLineClass, keymap, hoverTooltip, drawSelection,
  highlightSpecialChars,
} from '@codemirror/view';
import { syntaxHighlighting, foldGutter, codeFolding, foldKeymap, foldService } from '@codemirror/language';
import { SearchQuery } from '@codemirror/search';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { standardKeymap, selectAll } from '@codemirror/commands';
import { bslLanguage, bslStyle, structureOf, foldsOf } from './bsl.js';

// ---- The current line ---------------------------------------------------

export const setCurrentLine = StateEffect.define();

const currentLineField = StateField.define({
  create: () => 0,
  update(line, tr) {
    for (const e of tr.effects) if (e.is(setCurrentLine)) return e.value;
    if (tr.selection && tr.isUserEvent('select')) {
      return tr.state.doc.lineAt(tr.selection.main.head).number;
    }
    return line;
  },
});

const currentLineDecoration = Decoration.line({ class: 'cm-cur' });
const currentLineMarker = new (class extends GutterMarker { elementClass = 'cm-cur'; })();

const currentLineLook = [
  EditorView.decorations.compute([currentLineField], (state) => {
    const n = state.field(currentLineField);
    return n ? RangeSet.of([currentLineDecoration.range(state.doc.line(n).from)]) : Decoration.none;
  }),
  gutterLineClass.compute([currentLineField], (state) => {
    const n = state.field(currentLineField);
    return n ? RangeSet.of([currentLineMarker.range(state.doc.line(n).from)]) : RangeSet.empty;
  }),
];

export function currentLine(state) { return state.field(currentLineField); }

// ---- Structure and folding ---------------------------------------------

// What is read once per text: its lines, lowered for the find when it first
// needs them, and the module's structure with its folds.
const texts = new WeakMap();   // Text -> {lines, lower, structure, folds}

function textOf(doc) {
  let t = texts.get(doc);
  if (!t) {
    const lines = [];
    for (const it = doc.iterLines(); !it.next().done;) lines.push(it.value);
    t = { lines, lower: null, structure: null, folds: null };
    texts.set(doc, t);
  }
  return t;
}

// {structure, folds} of a state's module (bsl.js structureOf, foldsOf).
export function structure(state) {
  const t = textOf(state.doc);
  if (!t.structure) {
    t.structure = structureOf(t.lines);
    t.folds = foldsOf(t.structure);
  }
  return t;
}

// Runs `fn` in the first idle time after the next frame has been drawn
// (at most a fifth of a second later; a quarter of a second at the latest
// where no frame comes, as in a hidden window): work that the first paint
// of a text does not need waits for it, behind what the page has to do
// meanwhile.
export function afterPaint(fn) {
  let done = false;
  const run = () => { if (!done) { done = true; fn(); } };
  const idle = typeof requestIdleCallback === 'function' ? (f) => requestIdleCallback(f, { timeout: 200 }) : (f) => setTimeout(f, 0);
  requestAnimationFrame(() => idle(run));
  setTimeout(run, 250);
}

// The structure read when the view has time for it: a text's first paint
// draws no fold marks (reading 50,000 lines takes longer than drawing the
// ones in view), and the marks come with this effect once it is read.
const structureRead = StateEffect.define();

// The structure of a state's text read now when the text is short (before
// its view is made: its fold marks come with its first paint); a longer
// one is left to readStructureLater.
const READ_AT_ONCE = 3000;   // lines

export function readShortStructure(state) {
  if (state.doc.lines <= READ_AT_ONCE) structure(state);
}

// Reads the structure of the view's text after its next frame is drawn,
// then draws the fold marks; nothing when it is read already.
export function readStructureLater(view) {
  const doc = view.state.doc;
  if (texts.get(doc)?.structure) return;
  afterPaint(() => {
    if (view.state.doc !== doc || view.destroyed) return;
    structure(view.state);
    view.dispatch({ effects: structureRead.of(null) });
  });
}

// A method or region folds to its first and last lines (nothing folds
// until the structure is read).
const folding = foldService.of((state, from) => {
  const t = texts.get(state.doc);
  if (!t || !t.structure) return null;
  const line = state.doc.lineAt(from);
  const end = t.folds.get(line.number);
  if (!end || end - 1 <= line.number) return null;
  return { from: line.to, to: state.doc.line(end - 1).to };
});

// ---- Find -----------------------------------------------------------------

// The matches of the find, [{from, to}] in text order, as the viewer found
// them (findMatches): marked in the lines in sight, the one the selection
// stands on set apart.
export const setMatches = StateEffect.define();

const matchMark = Decoration.mark({ class: 'cm-searchMatch' });
const selectedMatchMark = Decoration.mark({ class: 'cm-searchMatch cm-searchMatch-selected' });

const matchesField = StateField.define({
  create: () => [],
  update(matches, tr) {
    for (const e of tr.effects) if (e.is(setMatches)) return e.value;
    return matches;
  },
});

// The index of the first match that ends after `pos`.
function firstAfter(matches, pos) {
  let lo = 0, hi = matches.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (matches[mid].to <= pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const matchMarks = ViewPlugin.fromClass(class {
  constructor(view) { this.decorations = this.marks(view); }
  update(u) {
    if (u.selectionSet || u.viewportChanged || u.state.field(matchesField) !== u.startState.field(matchesField)) {
      this.decorations = this.marks(u.view);
    }
  }
  marks(view) {
    const matches = view.state.field(matchesField);
    if (!matches.length) return Decoration.none;
    const sel = view.state.selection.main;
    const builder = new RangeSetBuilder();
    let last = -1;
    for (const { from, to } of view.visibleRanges) {
      for (let i = Math.max(firstAfter(matches, from), last + 1); i < matches.length && matches[i].from < to; i++) {
        const m = matches[i];
        builder.add(m.from, m.to, m.from === sel.from && m.to === sel.to ? selectedMatchMark : matchMark);
        last = i;
      }
    }
    return builder.finish();
  }
}, { decorations: (v) => v.decorations });

// ---- Hooks ---------------------------------------------------------------

let tooltipSource = null;

// The tooltip source: (place) -> Promise of a text to show, or of
// {text, actions: [{label, run}]} for a text with buttons under it, or null
// for none, where place is {line, col} (1-based, col in code points) of the
// open module; set it to null to show nothing.
export function setTooltipSource(fn) { tooltipSource = typeof fn === 'function' ? fn : null; }

// The source for places inside query texts, of the same form, asked first:
// where it has nothing to say (null), the tooltip source is asked.
let queryTooltipSource = null;
export function setQueryTooltipSource(fn) { queryTooltipSource = typeof fn === 'function' ? fn : null; }

// {line, col} of a position of a text: 1-based, col in code points.
export function placeAt(doc, pos) {
  const line = doc.lineAt(pos);
  return { line: line.number, col: Array.from(line.text.slice(0, pos - line.from)).length + 1 };
}

const tooltips = hoverTooltip(async (view, pos) => {
  if (!tooltipSource && !queryTooltipSource) return null;
  let answer = null;
  try {
    const place = placeAt(view.state.doc, pos);
    if (queryTooltipSource) answer = await queryTooltipSource(place);
    if (!answer && tooltipSource) answer = await tooltipSource(place);
  } catch (e) {
    return null;
  }
  if (!answer) return null;
  return {
    pos,
    above: true,
    create() {
      const dom = document.createElement('div');
      dom.className = 'cm-hint';
      const withActions = typeof answer === 'object' && answer !== null;
      const text = document.createElement('div');
      text.textContent = String(withActions ? answer.text ?? '' : answer);
      dom.appendChild(text);
      if (withActions) {
        const row = document.createElement('div');
        row.className = 'cm-hint-actions';
        for (const a of answer.actions || []) {
          const b = document.createElement('button');
          b.type = 'button';
          b.textContent = String(a.label);
          b.addEventListener('click', (e) => { e.preventDefault(); a.run(); });
          row.appendChild(b);
        }
        dom.appendChild(row);
      }
      return { dom };
    },
  };
});

// Markers as the lint gutter wants them: one diagnostic over each marked
// line that the module has.
export function markersSpec(state, markers) {
  const doc = state.doc;
  const diagnostics = [];
  for (const m of markers || []) {
    const n = Number(m.line);
    if (!Number.isInteger(n) || n < 1 || n > doc.lines) continue;
    const line = doc.line(n);
    const severity = ['error', 'warning', 'info'].includes(m.severity) ? m.severity : 'info';
    diagnostics.push({ from: line.from, to: line.to, severity, message: String(m.text ?? '') });
  }
  return setDiagnostics(state, diagnostics);
}

// ---- The state of a module ---------------------------------------------

// The library's texts the view may show, in Russian.
const PHRASES = {
  'Folded lines': 'Свёрнутые строки',
  'Unfolded lines': 'Развёрнутые строки',
  'to': 'до',
  'folded code': 'свёрнутый код',
  'unfold': 'развернуть',
  'Fold line': 'Свернуть',
  'Unfold line': 'Развернуть',
  'Find': 'Найти',
  'next': 'следующее',
  'previous': 'предыдущее',
  'all': 'все',
  'match case': 'учитывать регистр',
  'by word': 'слово целиком',
  'regexp': 'регулярное выражение',
  'close': 'закрыть',
  'current match': 'текущее совпадение',
  'on line': 'в строке',
  'Diagnostics': 'Замечания',
  'No diagnostics': 'Замечаний нет',
  'Selection deleted': 'Выделение удалено',
  'Go to line': 'Перейти к строке',
  'go': 'перейти',
  'Control character': 'Управляющий символ',
};

// What every module's state is made of; `onLineClick(n)` is called for a
// press on a line number.
export function extensions(options) {
  return [
    EditorState.readOnly.of(true),
    EditorState.tabSize.of(4),
    EditorState.phrases.of(PHRASES),
    EditorView.contentAttributes.of({ 'aria-label': 'Код модуля', 'aria-readonly': 'true', spellcheck: 'false', tabindex: '0' }),
    lineNumbers({
      domEventHandlers: {
        mousedown(view, block, event) {
          if (event.button !== 0) return false;
          options.onLineClick(view.state.doc.lineAt(block.from).number);
          return true;
        },
      },
    }),
    lintGutter(),
    codeFolding({ placeholderText: '…' }),
    foldGutter({ openText: '⌄', closedText: '›',
      foldingChanged: (u) => u.transactions.some((tr) => tr.effects.some((e) => e.is(structureRead))) }),
    folding,
    highlightSpecialChars(),
    drawSelection(),
    bslLanguage,
    syntaxHighlighting(bslStyle),
    matchesField,
    matchMarks,
    currentLineField,
    currentLineLook,
    tooltips,
    keymap.of([...foldKeymap, { key: 'Mod-a', run: selectAll }, ...standardKeymap]),
  ];
}

export function moduleState(text, options) {
  return EditorState.create({ doc: text, extensions: extensions(options) });
}

// Every match of a find ({term, caseSensitive, wholeWord, regexp}, the term
// taken as it stands, no \n escapes) in a state: {valid, matches}, the
// matches [{from, to}] in text order as the library's query finds them, but
// a line at a time over the text's lines lowered once per text (the
// library's cursor folds every character on its own: half a second for a
// module of two million). valid is false for a pattern that is no regular
// expression.
const WORD_CHAR = /[\p{Alphabetic}\p{Number}_]/u;

export function findMatches(state, find) {
  const query = new SearchQuery({ search: find.term, caseSensitive: !!find.caseSensitive, wholeWord: !!find.wholeWord,
    regexp: !!find.regexp, literal: true });
  const matches = [];
  if (!query.valid) return { valid: !query.search, matches };
  const t = textOf(state.doc);
  const lines = t.lines;
  const caseless = !query.caseSensitive;
  const word = (text, from, to) => !query.wholeWord ||
    (!(from > 0 && WORD_CHAR.test(text[from - 1])) && !(to < text.length && WORD_CHAR.test(text[to])));
  let start = 0;
  if (query.regexp) {
    const re = new RegExp(query.search, 'gu' + (caseless ? 'i' : ''));
    for (const text of lines) {
      re.lastIndex = 0;
      for (let m = re.exec(text); m; m = re.exec(text)) {
        if (!m[0].length) { re.lastIndex++; continue; }
        if (word(text, m.index, m.index + m[0].length)) matches.push({ from: start + m.index, to: start + m.index + m[0].length });
      }
      start += text.length + 1;
    }
    return { valid: true, matches };
  }
  if (caseless && !t.lower) t.lower = lines.map((x) => x.toLocaleLowerCase());
  const term = caseless ? query.search.toLocaleLowerCase() : query.search;
  // Lowering that changes a line's length would move the offsets: such a
  // text is left to the library's cursor.
  if (caseless && (term.length !== query.search.length || t.lower.some((x, i) => x.length !== lines[i].length))) {
    const cursor = query.getCursor(state);
    for (let r = cursor.next(); !r.done; r = cursor.next()) matches.push({ from: r.value.from, to: r.value.to });
    return { valid: true, matches };
  }
  const hay = caseless ? t.lower : lines;
  for (let i = 0; i < hay.length; i++) {
    const text = hay[i];
    for (let at = text.indexOf(term); at >= 0; at = text.indexOf(term, at + term.length)) {
      if (word(text, at, at + term.length)) matches.push({ from: start + at, to: start + at + term.length });
    }
    start += lines[i].length + 1;
  }
  return { valid: true, matches };
}

// ---- Warming up ----------------------------------------------------------

// What a module's first paint runs for the first time in a page (the
// editor's code compiled, the colouring's patterns, the first layouts of
// its lines and gutters) is run once in idle time after the page's own
// first paint, over a short text drawn out of sight and taken away after
// its frame: the first module the user opens is drawn as fast as the next.
const SAMPLE = [
  '#Область ПрограммныйИнтерфейс',
  '',
  '// Пример: запрос и строки.',
  '&НаСервере',
  'Функция Данные(Ссылка, Знач Дата = \'20240101\') Экспорт',
  '\tЗапрос = Новый Запрос("ВЫБРАТЬ Т.Ссылка ИЗ Справочник.Валюты КАК Т ГДЕ Т.Ссылка = &Ссылка");',
  '\tТекст = "строка ""в кавычках"" // не комментарий";',
  '\tЕсли Ссылка = Неопределено Тогда',
  '\t\tВозврат 0.5;',
  '\tКонецЕсли;',
  '\tВозврат Запрос.Выполнить();',
  'КонецФункции',
  '',
  '#КонецОбласти',
].join('\n');

export function warmUpLater(options) {
  afterPaint(() => {
    const box = document.createElement('div');
    box.inert = true;
    box.setAttribute('aria-hidden', 'true');
    box.style.cssText = 'position: fixed; left: -10000px; top: 0; width: 800px; height: 300px; overflow: hidden;';
    document.body.appendChild(box);
    let es = moduleState(SAMPLE, options);
    structure(es);
    const { matches } = findMatches(es, { term: 'ссылка' });
    es = es.update({ selection: { anchor: matches[0].from, head: matches[0].to },
      effects: [setMatches.of(matches), setCurrentLine.of(es.doc.lineAt(matches[0].from).number)] }).state;
    const view = new EditorView({ parent: box, state: es, scrollTo: EditorView.scrollIntoView(matches[0].from, { y: 'center' }) });
    requestAnimationFrame(() => setTimeout(() => {
      view.destroy();
      box.remove();
    }, 0));
  });
}

export { EditorView };

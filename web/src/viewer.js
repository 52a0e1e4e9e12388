// The code viewer: read-only BSL modules in up to MAX_TABS tabs, with
// breadcrumbs, find in module, the outline and the current line.
//
// The code is an editor view (code/editor.js) over one editor state per
// tab, made when the tab's module is first shown and kept with the tab:
// its text, caret, folds, find query and markers come back with it. The
// view draws only the lines in sight, so a module of any length opens at
// once; the colouring follows as it is scrolled to.

import { provide } from './panels.js';
import { Shell } from './shell.js';
import { Side } from './side.js';
import { AI } from './panels.js';
import { Outline } from './outline.js';
import {
  EditorView, moduleState, currentLine, setCurrentLine, structure, findMatches, setMatches, placeAt,
  markersSpec, setTooltipSource, setQueryTooltipSource, readShortStructure, readStructureLater, warmUpLater,
} from './code/editor.js';

export const Viewer = (() => {

const { TABLES, $, esc, plural, num, segs, modKind, categoryLabel, icon, query, api, msg, copyText, showSide, store, emit } = Shell;

const MAX_TABS = 10;
const FIND_OPTIONS_KEY = 'find-options';

// The viewer's state; only this module writes it.
const state = {
  current: null,        // the open module record of /api/module
  view: null,           // the editor view, made at wiring
  matches: [],          // [{from, to}] of the find, in text order
  hitPos: -1,           // index into matches of the selected one, -1 for none
  badPattern: false,    // the find's pattern is no regular expression
  curLine: 0,           // the current line's number, 0 for none
  tabs: [],             // {id, path, object_name, scroll, scrollX, term, cur}
  cache: new Map(),     // id -> module record, as long as its tab lives
  editors: new Map(),   // id -> the editor state of its tab
  markers: new Map(),   // id -> [{line, severity, text}] set through setMarkers
  find: { caseSensitive: false, wholeWord: false, regexp: false },
  found: '',            // the find box's text the matches are of
  findTimer: 0,
};

// ---- Colouring ----------------------------------------------------------

// The keywords of the language, the program's own list.
const KEYWORDS = TABLES.KEYWORDS;

// Tried in this order at each position; the leftmost match wins, so "//"
// inside a string stays string and words in a comment are not keywords.
//   |ВЫБРАТЬ ...               continuation of a string
//   // note                    comment
//   "text ""quoted"" // x"     string (an unclosed one runs to the end)
//   #Если Сервер Тогда         directive or preprocessor line
//   Если / если / ЕСЛИ         keyword, not inside Если1 or НеопределеноЗначение
const BSL_PATTERN = new RegExp('^\\s*\\|.*|//.*|"(?:[^"]|"")*"?|^\\s*[&#].*|' +
  '(?<![\\p{L}\\p{N}_])(?:' + KEYWORDS.join('|') + ')(?![\\p{L}\\p{N}_])', 'giu');

function tokenClass(text) {
  const t = text.replace(/^\s+/, '');
  if (t.startsWith('//')) return 'comment';
  if (t[0] === '"' || t[0] === '|') return 'string';
  if (t[0] === '&' || t[0] === '#') return 'dir';
  return 'kw';
}

// One line of BSL as escaped markup with coloured spans.
function highlight(line) {
  line = String(line ?? '');
  const re = BSL_PATTERN;
  re.lastIndex = 0;
  let out = '', last = 0, m;
  while ((m = re.exec(line)) !== null) {
    out += esc(line.slice(last, m.index)) + `<span class="${tokenClass(m[0])}">${esc(m[0])}</span>`;
    last = m.index + m[0].length;
  }
  return out + esc(line.slice(last));
}

// ---- Opening, tabs, closing ---------------------------------------------

function forget(id) {
  state.cache.delete(id);
  state.editors.delete(id);
}

function setTools(enabled) {
  for (const id of ['copy', 'select', 'findin', 'symbols', 'findcase', 'findword', 'findre', 'findprev', 'findnext', 'usagesbtn']) {
    $(id).disabled = !enabled;
  }
}

// The number of code points of a text, as the studio counts its cuts.
function codePoints(s) {
  let n = s.length;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) { n--; i++; }
    }
  }
  return n;
}

// A module record that came cut (the page asks for the whole text in one
// answer, so only a studio that cuts it anyway sends one) made whole: the
// rest of its text, piece by piece from /api/module_text. When a piece
// fails the record stays cut (and says so) after the failure is shown.
//   {source: 600000 code points, truncated: true}  ->  {source: all of it, truncated: false}
async function wholeModule(rec) {
  const parts = [String(rec.source ?? '')];
  let from = codePoints(parts[0]);
  msg('Открываем модуль…', 'sticky');
  try {
    while (from !== null && from !== undefined) {
      const piece = await api('/api/module_text?' + query({ id: rec.id, from }));
      parts.push(String(piece.text ?? ''));
      from = piece.next;
    }
  } catch (e) {
    msg(e.message, 'err');
    return { ...rec, source: parts.join('') };
  }
  msg('');
  return { ...rec, source: parts.join(''), truncated: false };
}

// Opens or shows a module; with a line and/or a term goes there and finds
// it. Resolves to false when the module could not be had. Each opening is
// a place of the address and its history.
async function openModule(id, options = {}) {
  const shown = await showOrOpen(id, options);
  if (shown) emit('navigated');
  return shown;
}

async function showOrOpen(id, options) {
  id = Number(id);
  const hasLine = options.line !== undefined && options.line !== null && options.line !== '';
  const hasTerm = options.term !== undefined && options.term !== null && options.term !== '';
  if (!state.current || state.current.id !== id) {
    let rec = state.cache.get(id);
    if (!rec) {
      msg('Открываем модуль…', 'sticky');
      try {
        rec = await api('/api/module?' + query({ id, whole: 1 }));
      } catch (e) {
        msg(e.message, 'err');
        return false;
      }
      msg('');
      if (rec.truncated) rec = await wholeModule(rec);
    }
    saveTabState();
    showModule(rec, hasLine || hasTerm ? { term: hasTerm ? options.term : '', line: hasLine ? Number(options.line) : undefined } : null);
    return true;
  } else if (!hasLine && !hasTerm) {
    return true;
  }
  $('findin').value = hasTerm ? options.term : '';
  findInModule(hasTerm ? options.term : '', { line: hasLine ? Number(options.line) : undefined });
  return true;
}

// The editor state of a module's tab, made at its first showing.
function editorOf(rec) {
  let es = state.editors.get(rec.id);
  if (es) return es;
  es = moduleState(String(rec.source ?? ''), { onLineClick: lineNumberPressed });
  const markers = state.markers.get(rec.id);
  if (markers) es = es.update(markersSpec(es, markers)).state;
  state.editors.set(rec.id, es);
  return es;
}

// Shows a module record: at `asked` ({term, line}, found and gone to), or
// without it as its tab was left (its find, current line and scroll).
//
// The first frame of a module is made cheap: the find, the current line
// and the scroll are put into the editor state and a new view drawn once
// over it (a view that is changed after it is drawn lays the page out once
// more, before its frame), with the scroll applied at its first measure;
// the fold marks of a long text wait until that frame is drawn.
function showModule(rec, asked) {
  const id = rec.id;
  state.cache.set(id, rec);
  state.current = rec;
  state.matches = [];
  state.hitPos = -1;
  state.curLine = 0;
  if (!state.tabs.some((t) => t.id === id)) {
    state.tabs.push({ id, path: rec.path, object_name: rec.object_name, scroll: 0, scrollX: 0, term: '', cur: 0 });
  }
  if (state.tabs.length > MAX_TABS) closeOldest(id);
  renderTabs();
  renderCrumbs();
  setTools(true);

  const tab = state.tabs.find((t) => t.id === id);
  let es = editorOf(rec);
  if (asked) es = es.update({ effects: setCurrentLine.of(0) }).state;
  const term = asked ? asked.term : tab.term || '';
  $('findin').value = term;
  const plan = findPlan(es, term, { line: asked ? asked.line : tab.cur || undefined });
  const go = plan.line ? lineSpec(es.doc, plan.line, plan.range, !!asked) : null;
  es = es.update({ selection: go?.selection, effects: [setMatches.of(plan.matches), ...(go ? go.effects : [])] }).state;
  readShortStructure(es);
  showState(es, asked ? go?.scroll : tab.snapshot);
  if (!asked && !tab.snapshot && (tab.scroll || tab.scrollX)) restoreScroll(tab);
  state.curLine = currentLine(es);
  $('codeview').hidden = false;
  $('welcome').hidden = true;
  $('truncated').hidden = !rec.truncated;
  updateFindCount();
  updateCursor();
  if (window.innerWidth < 720) showSide(false);

  readStructureLater(state.view);
  Outline.show(rec);
  emit('module-shown', rec);
}

// A new view over `es` in place of the one shown, scrolled by the effect
// `scrollTo` (EditorView.scrollIntoView or a scroll snapshot) when it is
// first measured; the focus stays in the code when it was there.
function showState(es, scrollTo) {
  const old = state.view;
  const focused = old.hasFocus;
  state.view = makeView(es, scrollTo);
  old.destroy();
  if (focused) state.view.focus();
}

function makeView(es, scrollTo) {
  return new EditorView({
    parent: $('codeview'),
    state: es,
    scrollTo: scrollTo || undefined,
    dispatchTransactions(trs, view) {
      view.update(trs);
      if (state.current && view === state.view) lineMoved();
    },
  });
}

// Over the limit, the oldest tab goes that is not the new one and whose
// module is not pinned for the AI, or else the oldest that is not the new
// one; the status bar says which.
function closeOldest(keep) {
  const pinned = new Set(AI.view().pins);
  let i = state.tabs.findIndex((t) => t.id !== keep && !pinned.has(t.id));
  if (i < 0) i = state.tabs.findIndex((t) => t.id !== keep);
  const [gone] = state.tabs.splice(i, 1);
  forget(gone.id);
  msg('Закрыта вкладка «' + gone.object_name + ' · ' + modKind(gone.path) + '»: открыто больше ' + MAX_TABS + ' вкладок');
}

function renderTabs() {
  const strip = $('tabs');
  strip.innerHTML = state.tabs.map((t) => {
    const active = state.current && state.current.id === t.id;
    // Two buttons side by side in a list item: the tab itself and its close button.
    return `<div class="tab${active ? ' active' : ''}" role="listitem" data-tab="${t.id}" title="${esc(t.path)}">` +
      `<button class="tb" data-tab="${t.id}" aria-current="${active ? 'true' : 'false'}"><span class="tn">${esc(t.object_name)}</span>` +
      `<span class="tk">${esc(modKind(t.path))}</span></button>` +
      `<button class="tx" data-close="${t.id}" title="Закрыть" aria-label="Закрыть вкладку">${icon('i-x')}</button></div>`;
  }).join('');
  const active = strip.querySelector('.tab.active');
  if (active) active.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function saveTabState() {
  if (!state.current) return;
  const t = state.tabs.find((x) => x.id === state.current.id);
  if (!t) return;
  t.scroll = state.view.scrollDOM.scrollTop;
  t.scrollX = state.view.scrollDOM.scrollLeft;
  t.snapshot = state.view.scrollSnapshot();
  t.term = $('findin').value;
  t.cur = state.curLine;
  state.editors.set(t.id, state.view.state);
}

// A tab's saved scroll position back: as it was left in this page, or the
// offset a reload kept.
function restoreScroll(t) {
  if (t.snapshot) {
    state.view.dispatch({ effects: t.snapshot });
  } else {
    state.view.scrollDOM.scrollTop = t.scroll || 0;
    state.view.scrollDOM.scrollLeft = t.scrollX || 0;
  }
}

function closeTab(id) {
  id = Number(id);
  const i = state.tabs.findIndex((t) => t.id === id);
  if (i < 0) return;
  state.tabs.splice(i, 1);
  forget(id);
  if (state.current && state.current.id === id) {
    const next = state.tabs[i] || state.tabs[i - 1];
    if (next) openModule(next.id);
    else clearEditor();
  } else {
    renderTabs();
  }
}

function renderCrumbs() {
  const box = $('crumbs');
  if (!state.current) {
    box.innerHTML = '';
    return;
  }
  const cat = state.current.category || segs(state.current.path)[0];
  box.innerHTML = `<button id="crumbcat" title="Показать раздел в дереве">${esc(categoryLabel(cat))}</button>` +
    icon('i-chev', 'sep') + `<button id="crumbobj" title="Показать объект в дереве">${esc(state.current.object_name)}</button>` +
    icon('i-chev', 'sep') + `<b title="${esc(state.current.path)}">${esc(modKind(state.current.path))}</b>`;
}

function crumbClick(withObject) {
  if (!state.current) return;
  Side.revealInTree(state.current.category || segs(state.current.path)[0], withObject ? state.current.object_name : '');
}

function clearEditor() {
  state.current = null;
  state.matches = [];
  state.hitPos = -1;
  state.curLine = 0;
  state.view.setState(moduleState('', { onLineClick: () => {} }));
  $('codeview').hidden = true;
  $('truncated').hidden = true;
  $('welcome').hidden = false;
  Outline.clear();
  $('findin').value = '';
  updateFindCount();
  setTools(false);
  renderTabs();
  renderCrumbs();
  updateCursor();
  emit('module-shown', null);
}

// Tabs put back into the strip without their modules ({id, path,
// object_name, cur, term, scroll} each), as a reload left them: a module is
// fetched when its tab is first shown, and comes with its saved view.
function addTabs(list) {
  for (const t of list) {
    if (state.tabs.length >= MAX_TABS || state.tabs.some((x) => x.id === t.id)) continue;
    state.tabs.push({ id: t.id, path: t.path, object_name: t.object_name, scroll: t.scroll, scrollX: 0, term: t.term, cur: t.cur });
  }
  renderTabs();
}

// Every tab closed and its module forgotten: the next opening asks the
// studio again.
function closeAll() {
  state.tabs.length = 0;
  state.cache.clear();
  state.editors.clear();
  clearEditor();
}

// ---- Current line, cursor item, find ------------------------------------

function lineCount() { return state.current ? state.view.state.doc.lines : 0; }

// Line n made current with the caret at its start (or on `range`, a match
// on it), in the middle of the view when scrolled.
function goLine(n, options = {}, range = null) {
  if (!state.current) return;
  const go = lineSpec(state.view.state.doc, n, range, options.scroll !== false);
  if (!go) return;
  state.view.dispatch({ selection: go.selection, effects: go.scroll ? [...go.effects, go.scroll] : go.effects });
  lineMoved();
}

// Line n of a text made current, as a transaction wants it: {selection
// (the caret at the line's start, or `range` selected), effects, scroll
// (the effect that brings it to the middle of the view, when `scroll`)};
// null for a line the text does not have.
function lineSpec(doc, n, range, scroll) {
  n = Number(n);
  if (!Number.isInteger(n) || n < 1 || n > doc.lines) return null;
  const line = doc.line(n);
  return {
    selection: range ? { anchor: range.from, head: range.to } : { anchor: line.from },
    effects: [setCurrentLine.of(n)],
    scroll: scroll ? EditorView.scrollIntoView(range ? range.from : line.from, { y: 'center' }) : null,
  };
}

// The current line of the view's state taken over, after the viewer or the
// user moved it.
function lineMoved() {
  const n = currentLine(state.view.state);
  if (n === state.curLine) return;
  state.curLine = n;
  updateCursor();
}

// The method the line stands in, {name, line, end, ...}, or null.
function methodAt(n) {
  if (!state.current || !n) return null;
  let found = null;
  for (const m of structure(state.view.state).structure.methods) {
    if (m.line > n) break;
    if (m.end >= n) found = m;
  }
  return found;
}

function updateCursor() {
  const item = $('cursorstat');
  if (!state.current) {
    item.innerHTML = '';
    item.hidden = true;
    return;
  }
  let proc = null;
  if (state.curLine) {
    for (const s of state.current.symbols || []) if (s.line <= state.curLine && (!proc || s.line >= proc.line)) proc = s;
  }
  emit('cursor-moved', { procedure: proc ? proc.name : '' });
  Outline.caretAt(state.curLine);
  const n = lineCount();
  const where = state.curLine ? 'Строка ' + num(state.curLine) + ' из ' + num(n) : num(n) + ' ' + plural(n, 'строка', 'строки', 'строк');
  item.innerHTML = (proc ? `<span>${esc(proc.name)}</span>` : '') + `<span>${esc(where)}</span><span>BSL</span>`;
  item.hidden = false;
}

// Finds a term with the find options: every match marked, one selected.
// With a line, that line becomes current and the selected match is the
// first on it or after it; without one, the first match at or after the
// caret (the first of all past the last).
function findInModule(term, options = {}) {
  if (!state.current) return;
  const plan = findPlan(state.view.state, term, options);
  const go = plan.line ? lineSpec(state.view.state.doc, plan.line, plan.range, options.scroll !== false) : null;
  const effects = [setMatches.of(plan.matches)];
  if (go) effects.push(...go.effects, ...(go.scroll ? [go.scroll] : []));
  state.view.dispatch({ selection: go?.selection, effects });
  lineMoved();
  updateFindCount();
}

// A find of `term` in an editor state, taken into the viewer's state (the
// matches, the selected one, whether the pattern is good), and where it
// leads: {matches, line, range}, the line to make current (0 for none)
// and the match to select on it (null for the line's start). With
// options.line, that line and the first match on it or after it; without,
// the first match at or after the caret (the first of all past the last).
function findPlan(es, term, options) {
  const found = findMatches(es, { term: String(term ?? '').trim(), ...state.find });
  const matches = found.matches;
  state.found = String(term ?? '');
  state.matches = matches;
  state.badPattern = !found.valid;
  state.hitPos = -1;
  const doc = es.doc;
  if (options.line !== undefined && options.line !== null && options.line !== '') {
    const line = Number(options.line);
    const from = Number.isInteger(line) && line >= 1 && line <= doc.lines ? doc.line(line).from : Infinity;
    state.hitPos = matches.findIndex((m) => m.from >= from);
    const on = state.hitPos >= 0 && doc.lineAt(matches[state.hitPos].from).number === line;
    return { matches, line, range: on ? matches[state.hitPos] : null };
  }
  if (matches.length) {
    const caret = es.selection.main.from;
    state.hitPos = Math.max(0, matches.findIndex((m) => m.from >= caret));
    const m = matches[state.hitPos];
    return { matches, line: doc.lineAt(m.from).number, range: m };
  }
  return { matches, line: 0, range: null };
}

// The line of match i.
function hitLine(i) { return state.view.state.doc.lineAt(state.matches[i].from).number; }

function selectHit(scroll = true) {
  goLine(hitLine(state.hitPos), { scroll }, state.matches[state.hitPos]);
}

// The next (d = 1) or previous (d = -1) match: beside the selected one
// while the selection is on it, else from the caret; around at both ends.
function stepHit(d) {
  const all = state.matches;
  if (!all.length) return;
  const sel = state.view.state.selection.main;
  const on = state.hitPos >= 0 && all[state.hitPos].from === sel.from && all[state.hitPos].to === sel.to;
  if (on) {
    state.hitPos = (state.hitPos + d + all.length) % all.length;
  } else if (d > 0) {
    const i = all.findIndex((m) => m.from > sel.from || (m.from === sel.from && sel.empty));
    state.hitPos = i < 0 ? 0 : i;
  } else {
    let i = -1;
    for (let k = all.length - 1; k >= 0; k--) if (all[k].from < sel.from) { i = k; break; }
    state.hitPos = i < 0 ? all.length - 1 : i;
  }
  selectHit();
  updateFindCount();
}

function updateFindCount() {
  const c = $('findcount');
  let text = '';
  c.title = '';
  if ($('findin').value.trim()) {
    if (state.badPattern) {
      text = 'ошибка';
      c.title = 'Неверное регулярное выражение';
    } else if (!state.matches.length) text = 'нет';
    else if (state.hitPos >= 0) text = (state.hitPos + 1) + ' из ' + state.matches.length;
    else text = String(state.matches.length);
  }
  c.textContent = text;
  c.hidden = !text;
}

// The find options' buttons as the options stand, and the options kept for
// the next visit.
function showFindOptions() {
  for (const [id, key] of FIND_BUTTONS) $(id).setAttribute('aria-pressed', String(state.find[key]));
}

const FIND_BUTTONS = [['findcase', 'caseSensitive'], ['findword', 'wholeWord'], ['findre', 'regexp']];

function toggleFindOption(key) {
  state.find[key] = !state.find[key];
  store.set(FIND_OPTIONS_KEY, JSON.stringify(state.find));
  showFindOptions();
  if (state.current && $('findin').value.trim()) findInModule($('findin').value, { scroll: true });
}

function loadFindOptions() {
  try {
    const saved = JSON.parse(store.get(FIND_OPTIONS_KEY) || '{}');
    for (const [, key] of FIND_BUTTONS) state.find[key] = saved[key] === true;
  } catch (e) { /* the defaults */ }
  showFindOptions();
}

// ---- Positions in the code ----------------------------------------------

// {line, col} (1-based, col in code points) of the character under a mouse
// event, or of the caret without one; null outside the code.
function positionAt(e) {
  if (!state.current) return null;
  const view = state.view;
  let pos;
  if (e && typeof e.clientX === 'number') {
    if (!view.contentDOM.contains(e.target)) return null;
    pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
    if (pos === null) return null;
  } else {
    pos = view.state.selection.main.head;
  }
  return placeAt(view.state.doc, pos);
}

// ---- Hooks for the features that mark the code --------------------------

// Markers beside a module's lines: [{line, severity, text}], severity
// "error", "warning" or "info"; an empty list takes them away. They stay
// with the module while the page lives, and show whenever it is open.
function setMarkers(id, markers) {
  id = Number(id);
  const list = Array.isArray(markers) ? markers : [];
  if (list.length) state.markers.set(id, list);
  else state.markers.delete(id);
  if (state.current && state.current.id === id) state.view.dispatch(markersSpec(state.view.state, list));
  else if (state.editors.has(id)) {
    const es = state.editors.get(id);
    state.editors.set(id, es.update(markersSpec(es, list)).state);
  }
}

// The line number pressed: that line becomes current, and the studio's
// address of it goes to the clipboard.
async function lineNumberPressed(n) {
  if (!state.current) return;
  goLine(n, { scroll: false });
  const url = location.href.split('#')[0] + Shell.addressOf({ path: state.current.path, line: n });
  msg((await copyText(url)) ? 'Скопировано: ' + url : 'Копирование недоступно');
}

// ---- Events -------------------------------------------------------------

const WELCOME = '<div class="welcome" id="welcome"><h2>Откройте модуль</h2>' +
  '<p>Выберите объект в дереве конфигурации или найдите его по имени, процедуре или фрагменту кода.</p><table>' +
  '<tr><td><kbd>/</kbd></td><td>Поиск по конфигурации</td></tr>' +
  '<tr><td><kbd>Ctrl</kbd> <kbd>F</kbd></td><td>Поиск внутри модуля</td></tr>' +
  '<tr><td><kbd>Enter</kbd></td><td>Следующее совпадение, с <kbd>Shift</kbd> — предыдущее</td></tr>' +
  '<tr><td><kbd>Ctrl</kbd> <kbd>Enter</kbd></td><td>Отправить вопрос ИИ</td></tr>' +
  '<tr><td>Номер строки</td><td>Клик копирует адрес строки</td></tr></table></div>';

function wireViewer() {
  $('codewrap').innerHTML = WELCOME + '<div id="codeview" hidden></div>' +
    '<div class="truncated" id="truncated" hidden>Модуль очень длинный и показан не полностью.</div>';
  state.view = makeView(moduleState('', { onLineClick: () => {} }));
  warmUpLater({ onLineClick: () => {} });
  loadFindOptions();
  const strip = $('tabs');
  strip.addEventListener('click', (e) => {
    const close = e.target.closest('[data-close]');
    if (close) { e.stopPropagation(); closeTab(close.dataset.close); return; }
    const t = e.target.closest('[data-tab]');
    if (t) openModule(Number(t.dataset.tab));
  });
  strip.addEventListener('mousedown', (e) => { if (e.button === 1 && e.target.closest('[data-tab]')) e.preventDefault(); });
  strip.addEventListener('auxclick', (e) => {
    const t = e.target.closest('[data-tab]');
    if (t && e.button === 1) { e.preventDefault(); closeTab(t.dataset.tab); }
  });
  strip.addEventListener('keydown', (e) => {
    if (!e.target.matches('[data-tab]')) return;
    if (e.key === 'Enter') { e.preventDefault(); openModule(Number(e.target.dataset.tab)); }
    else if (e.key === 'Delete') { e.preventDefault(); closeTab(e.target.dataset.tab); }
  });

  $('crumbs').addEventListener('click', (e) => {
    if (e.target.closest('#crumbcat')) crumbClick(false);
    else if (e.target.closest('#crumbobj')) crumbClick(true);
  });

  const find = $('findin');
  find.addEventListener('input', () => {
    clearTimeout(state.findTimer);
    state.findTimer = setTimeout(() => findInModule(find.value), 200);
  });
  find.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      clearTimeout(state.findTimer);
      // The text found last is stepped through; a text typed since (its
      // find not yet run) is found first.
      if (!state.matches.length || find.value !== state.found) findInModule(find.value);
      else stepHit(e.shiftKey ? -1 : 1);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      clearTimeout(state.findTimer);
      find.value = '';
      findInModule('');
    } else if (e.altKey && !e.ctrlKey && !e.metaKey && ['KeyC', 'KeyW', 'KeyR'].includes(e.code)) {
      e.preventDefault();
      toggleFindOption({ KeyC: 'caseSensitive', KeyW: 'wholeWord', KeyR: 'regexp' }[e.code]);
    }
  });
  for (const [id, key] of FIND_BUTTONS) $(id).addEventListener('click', () => toggleFindOption(key));
  $('findprev').addEventListener('click', () => stepHit(-1));
  $('findnext').addEventListener('click', () => stepHit(1));
  Outline.wire({ go: (n) => { goLine(n); emit('navigated'); state.view.focus(); } });

  $('copy').addEventListener('click', async () => {
    if (!state.current) return;
    msg((await copyText(state.current.source)) ? 'Модуль скопирован' : 'Копирование недоступно в этом браузере');
  });
}

return Object.freeze({
  KEYWORDS, highlight, openModule, closeTab, closeAll, addTabs, clearEditor, goLine, findInModule, stepHit, positionAt,
  methodAt, setMarkers, setTooltipSource, setQueryTooltipSource, wireViewer,
  current: () => state.current,
  curLine: () => state.curLine,
  lineCount,
  focus: () => state.view.focus(),
  view: () => structuredClone({
    current: state.current && { id: state.current.id, path: state.current.path, object_name: state.current.object_name,
      category: state.current.category, symbols: state.current.symbols || [] },
    curLine: state.curLine, hits: state.matches.map((_, i) => hitLine(i)), hitPos: state.hitPos, tabs: state.tabs.map(({ snapshot, ...t }) => t),
    cached: [...state.cache.keys()], find: state.find,
    selection: state.current ? (({ from, to }) => ({ from, to }))(state.view.state.selection.main) : null,
  }),
});
})();
provide({ Viewer });

// The code viewer: one read-only BSL module at a time with up to MAX_TABS
// tabs, breadcrumbs, find in module, the procedure list and the current line.
//
// The code area draws only the lines in view and MARGIN lines on either
// side: every line is LINE px high, so line n sits at TOP + (n - 1) * LINE
// and the area is as high as the whole module. A line's coloured markup is
// made when it is first drawn and kept with its tab, as is the module's
// lowered text that find reads, so a tab brought back draws at once.

import { provide } from './panels.js';
import { Shell } from './shell.js';
import { Side } from './side.js';
import { AI } from './panels.js';

export const Viewer = (() => {

const { TABLES, $, esc, plural, num, lc, segs, modKind, categoryLabel, icon, query, api, msg, copyText, showSide } = Shell;

const MAX_TABS = 10;
const LINE = 20;       // px per line, as the style sheet's line height
const TOP = 6;         // px above the first line
const BOTTOM = 40;     // px below the last
const MARGIN = 80;     // lines drawn beyond each edge of the view
const JUMP_MARGIN = 8; // the same in the first frame after a jump
// px of a line beside its text: the number column and its gap, the padding
// at the right.
const LINE_FRAME = 64 + 12 + 40;

// The viewer's state; only this module writes it.
const state = {
  current: null,        // the open module record of /api/module
  lines: [],            // its source, line by line
  hits: [],             // line numbers holding the find term, ascending
  hitPos: -1,           // index into hits of the current hit, -1 for none
  curLine: 0,           // the current line's number, 0 for none
  hitSet: new Set(),    // the same numbers, to draw them
  tabs: [],             // {id, path, object_name, scroll, scrollX, term, cur}
  cache: new Map(),     // id -> module record, as long as its tab lives
  views: new Map(),     // id -> {lines, html, lower, columns} of a cached record
  drawn: [0, 0],        // the first and last line in the DOM, [0, 0] for none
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

// The drawn element of line n, or null when it is outside the drawn lines.
function lineEl(n) {
  const box = $('codelines');
  const [first, last] = state.drawn;
  return box && n >= first && n <= last && first ? box.children[n - first] || null : null;
}

// The line number of a line element: its own, wherever it is drawn.
function lineOf(el) {
  return Number(el.dataset.line);
}

// What a module needs to be drawn and found in, made once per cached record:
// its lines, their markup as drawn (filled when first drawn), their lowered
// text (made at the first find) and the widest line's columns, tabs taken to
// the next multiple of 4.
function viewOf(rec) {
  let v = state.views.get(rec.id);
  if (v && v.rec === rec) return v;
  const lines = String(rec.source ?? '').split('\n');
  let columns = 0;
  for (const l of lines) {
    if (l.length * 4 <= columns) continue;  // not wider even if all tabs
    let c = 0;
    for (let i = 0; i < l.length; i++) c = l.charCodeAt(i) === 9 ? c + 4 - (c % 4) : c + 1;
    if (c > columns) columns = c;
  }
  v = { rec, lines, html: new Array(lines.length), lower: null, columns };
  state.views.set(rec.id, v);
  return v;
}

function forget(id) {
  state.cache.delete(id);
  state.views.delete(id);
}

function lineHtml(v, n) {
  let h = v.html[n - 1];
  if (h === undefined) h = v.html[n - 1] = highlight(v.lines[n - 1].replace(/\r$/, '')) || ' ';
  const cls = (state.hitSet.has(n) ? ' hit' : '') + (n === state.curLine ? ' cur' : '');
  return `<div class="ln${cls}" data-line="${n}"><span class="no">${n}</span><span class="tx">${h}</span></div>`;
}

// Draws the lines in view and MARGIN beyond; with `always` false only when
// the view has come within MARGIN / 2 lines of the drawn lines' edge, and
// then keeps the drawn lines that stay, so only the new ones are laid out.
function drawLines(always) {
  const box = $('codelines');
  if (!box || !state.current) return;
  const wrap = $('codewrap');
  const n = state.lines.length;
  const top = Math.min(n, Math.max(1, Math.floor((wrap.scrollTop - TOP) / LINE) + 1));
  const bottom = Math.min(n, Math.max(top, Math.floor((wrap.scrollTop + wrap.clientHeight - TOP) / LINE) + 1));
  let [first, last] = state.drawn;
  const near = first && ((first > 1 && top - first < MARGIN / 2) || (last < n && last - bottom < MARGIN / 2));
  if (!always && first && !near) return;
  // A jump past the drawn lines draws the view and a few lines first, and
  // the margin once that frame is out.
  const jump = !always && (!first || top > last || bottom < first);
  const margin = jump ? JUMP_MARGIN : MARGIN;
  const from = Math.max(1, top - margin);
  const to = Math.min(n, bottom + margin);
  if (jump) {
    const rec = state.current;
    requestAnimationFrame(() => setTimeout(() => { if (state.current === rec) drawLines(false); }, 0));
  }
  const v = viewOf(state.current);
  const html = (a, b) => {
    const out = [];
    for (let k = a; k <= b; k++) out.push(lineHtml(v, k));
    return out.join('');
  };
  const whole = always || !first || from > last || to < first;
  if (whole) {
    box.innerHTML = html(from, to);
  } else {
    // Lines that hold the page's selection stay, so that it can still be
    // copied after scrolling; they go at the first drawing without one.
    if ((first < from || last > to) && !selectionIn(box)) {
      const drop = document.createRange();
      if (first < from) {
        drop.setStartBefore(box.firstElementChild);
        drop.setEndAfter(box.children[from - first - 1]);
        drop.deleteContents();
      }
      if (last > to) {
        drop.setStartBefore(box.children[to - Math.max(first, from) + 1]);
        drop.setEndAfter(box.lastElementChild);
        drop.deleteContents();
      }
      first = Math.max(first, from);
      last = Math.min(last, to);
    }
    if (from < first) box.insertAdjacentHTML('afterbegin', html(from, first - 1));
    if (to > last) box.insertAdjacentHTML('beforeend', html(last + 1, to));
  }
  const [a, b] = whole ? [from, to] : [Math.min(first, from), Math.max(last, to)];
  box.style.top = (TOP + (a - 1) * LINE) + 'px';
  state.drawn = [a, b];
}

// Whether the page's selection, not collapsed, begins or ends inside `box`.
function selectionIn(box) {
  const sel = window.getSelection();
  return !!sel && !sel.isCollapsed && (box.contains(sel.anchorNode) || box.contains(sel.focusNode));
}

// The line numbers stick at the left edge only while the code is scrolled
// sideways (see the style sheet).
function markSideways() {
  const code = $('code');
  if (code) code.classList.toggle('sideways', $('codewrap').scrollLeft > 0);
}

function setTools(enabled) {
  for (const id of ['copy', 'select', 'findin', 'symbols']) $(id).disabled = !enabled;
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

// A module record cut by /api/module made whole: the rest of its text, piece
// by piece from /api/module_text. When a piece fails the record stays cut
// (and says so) after the failure is shown.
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
  if (shown) Shell.navigated();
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
        rec = await api('/api/module?' + query({ id }));
      } catch (e) {
        msg(e.message, 'err');
        return false;
      }
      msg('');
      if (rec.truncated) rec = await wholeModule(rec);
    }
    saveTabState();
    const saved = state.tabs.find((x) => x.id === id);
    if (hasLine) showModule(rec, scrollFor(Number(options.line)), 0);
    else showModule(rec, hasTerm ? 0 : saved?.scroll || 0, hasTerm ? 0 : saved?.scrollX || 0);
    if (!hasLine && !hasTerm) {
      const t = state.tabs.find((x) => x.id === id);
      $('findin').value = t.term || '';
      findInModule(t.term || '', { line: t.cur || undefined, scroll: false });
      updateCursor();
      return true;
    }
  } else if (!hasLine && !hasTerm) {
    return true;
  }
  $('findin').value = hasTerm ? options.term : '';
  findInModule(hasTerm ? options.term : '', { line: hasLine ? Number(options.line) : undefined });
  return true;
}

// Shows a module record, scrolled to `top` and `left` px.
function showModule(rec, top, left) {
  const id = rec.id;
  state.cache.set(id, rec);
  state.current = rec;
  const view = viewOf(rec);
  state.lines = view.lines;
  state.hits = [];
  state.hitSet = new Set();
  state.hitPos = -1;
  state.curLine = 0;
  if (!state.tabs.some((t) => t.id === id)) {
    state.tabs.push({ id, path: rec.path, object_name: rec.object_name, scroll: 0, scrollX: 0, term: '', cur: 0 });
  }
  while (state.tabs.length > MAX_TABS) {
    const i = state.tabs.findIndex((t) => t.id !== id);
    const [gone] = state.tabs.splice(i, 1);
    forget(gone.id);
  }
  renderTabs();
  renderCrumbs();
  setTools(true);
  AI.updatePin();

  const wrap = $('codewrap');
  wrap.innerHTML = `<div class="code" id="code" style="height: ${TOP + state.lines.length * LINE + BOTTOM}px;` +
    ` width: calc(${view.columns}ch + ${LINE_FRAME}px)"><div class="lines" id="codelines"></div></div>` +
    (rec.truncated ? '<div class="truncated">Модуль очень длинный и показан не полностью.</div>' : '');
  state.drawn = [0, 0];
  wrap.scrollTop = top;
  wrap.scrollLeft = left;
  markSideways();
  drawLines(true);

  fillProcedures(rec);

  Side.showMentions(rec.path);
  AI.refreshExtTarget();
  Side.renderMeta();
  Side.markTreeSelection();
  if (window.innerWidth < 720) showSide(false);
}

// The procedure list. A long one is filled once the code has been drawn:
// the browser measures every option of a drop-down list to lay it out, some
// 15 ms for a thousand, and the code should not wait for that.
const LONG_LIST = 200;
function fillProcedures(rec) {
  const syms = rec.symbols || [];
  const head = `<option value="">${esc('Процедуры и функции: ' + syms.length)}</option>`;
  const fill = () => {
    if (state.current !== rec) return;
    $('symbols').innerHTML = head +
      syms.map((s) => `<option value="${esc(s.line)}">${esc(s.name + ' — ' + lc(s.kind) + ', строка ' + s.line)}</option>`).join('');
  };
  if (syms.length <= LONG_LIST) {
    fill();
    return;
  }
  $('symbols').innerHTML = head;
  requestAnimationFrame(() => setTimeout(fill, 0));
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
  t.scroll = $('codewrap').scrollTop;
  t.scrollX = $('codewrap').scrollLeft;
  t.term = $('findin').value;
  t.cur = state.curLine;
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

const WELCOME = '<div class="welcome"><h2>Откройте модуль</h2>' +
  '<p>Выберите объект в дереве конфигурации или найдите его по имени, процедуре или фрагменту кода.</p><table>' +
  '<tr><td><kbd>/</kbd></td><td>Поиск по конфигурации</td></tr>' +
  '<tr><td><kbd>Ctrl</kbd> <kbd>F</kbd></td><td>Поиск внутри модуля</td></tr>' +
  '<tr><td><kbd>Enter</kbd></td><td>Следующее совпадение, с <kbd>Shift</kbd> — предыдущее</td></tr>' +
  '<tr><td><kbd>Ctrl</kbd> <kbd>Enter</kbd></td><td>Отправить вопрос ИИ</td></tr>' +
  '<tr><td>Номер строки</td><td>Клик копирует ссылку вида путь:строка</td></tr></table></div>';

function clearEditor() {
  state.current = null;
  state.lines = [];
  state.hits = [];
  state.hitSet = new Set();
  state.hitPos = -1;
  state.curLine = 0;
  state.drawn = [0, 0];
  $('codewrap').innerHTML = WELCOME;
  Side.clearMentions();
  $('symbols').innerHTML = '<option value="">Процедуры и функции</option>';
  $('findin').value = '';
  updateFindCount();
  setTools(false);
  AI.updatePin();
  renderTabs();
  renderCrumbs();
  updateCursor();
  AI.refreshExtTarget();
  Side.markTreeSelection();
  Side.renderMeta();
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
  state.views.clear();
  clearEditor();
}

// ---- Current line, cursor item, find ------------------------------------

// The scroll offset that puts line n in the middle of the code area.
function scrollFor(n) {
  return TOP + (n - 1) * LINE - $('codewrap').clientHeight / 2 + LINE / 2;
}

function goLine(n, options = {}) {
  n = Number(n);
  if (!state.current || !Number.isInteger(n) || n < 1 || n > state.lines.length) return;
  const prev = lineEl(state.curLine);
  if (prev) prev.classList.remove('cur');
  state.curLine = n;
  if (options.scroll !== false) {
    $('codewrap').scrollTop = scrollFor(n);
    drawLines(false);
  }
  const el = lineEl(n);
  if (el) el.classList.add('cur');
  updateCursor();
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
  AI.cursorMoved(proc ? proc.name : '');
  const n = state.lines.length;
  const where = state.curLine ? 'Строка ' + num(state.curLine) + ' из ' + num(n) : num(n) + ' ' + plural(n, 'строка', 'строки', 'строк');
  item.innerHTML = (proc ? `<span>${esc(proc.name)}</span>` : '') + `<span>${esc(where)}</span><span>BSL</span>`;
  item.hidden = false;
}

function findInModule(term, options = {}) {
  if (!state.current) return;
  state.hits = [];
  state.hitPos = -1;
  const t = String(term ?? '').trim().toLocaleLowerCase();
  if (t) {
    const v = viewOf(state.current);
    if (!v.lower) v.lower = String(state.current.source ?? '').toLocaleLowerCase().split('\n');
    const lower = v.lower;
    for (let i = 0; i < lower.length; i++) if (lower[i].includes(t)) state.hits.push(i + 1);
  }
  state.hitSet = new Set(state.hits);
  for (const el of $('codelines')?.children || []) el.classList.toggle('hit', state.hitSet.has(lineOf(el)));
  const scroll = options.scroll !== false;
  if (options.line !== undefined && options.line !== null && options.line !== '') {
    const line = Number(options.line);
    state.hitPos = state.hits.indexOf(line);
    if (state.hitPos < 0) state.hitPos = state.hits.findIndex((h) => h > line);
    goLine(line, { scroll });
  } else if (state.hits.length) {
    state.hitPos = 0;
    goLine(state.hits[0], { scroll });
  }
  updateFindCount();
}

function stepHit(d) {
  if (!state.hits.length) return;
  if (state.hitPos < 0) state.hitPos = d > 0 ? 0 : state.hits.length - 1;
  else state.hitPos = (state.hitPos + d + state.hits.length) % state.hits.length;
  goLine(state.hits[state.hitPos]);
  updateFindCount();
}

function updateFindCount() {
  const c = $('findcount');
  let text = '';
  if ($('findin').value.trim()) {
    if (!state.hits.length) text = 'нет';
    else if (state.hitPos >= 0) text = (state.hitPos + 1) + ' из ' + state.hits.length;
    else text = String(state.hits.length);
  }
  c.textContent = text;
  c.hidden = !text;
}

// ---- Positions in the code ----------------------------------------------

// {line, col} (1-based, col in code points) of the character under a mouse
// event, or of the caret (the selection's focus) without one; null outside
// the code. The line is the number its gutter shows, not its place among
// the elements, so it holds however the lines are drawn.
function positionAt(e) {
  let node, offset;
  if (e && typeof e.clientX === 'number') {
    const r = document.caretRangeFromPoint ? document.caretRangeFromPoint(e.clientX, e.clientY) : null;
    if (!r) return null;
    node = r.startContainer;
    offset = r.startOffset;
    // The caret stands after a character when the pointer is on its right half.
    if (node.nodeType === Node.TEXT_NODE && offset > 0) {
      const ch = document.createRange();
      ch.setStart(node, offset - 1);
      ch.setEnd(node, offset);
      const box = ch.getBoundingClientRect();
      if (e.clientX >= box.left && e.clientX < box.right) offset -= 1;
    }
  } else {
    const sel = window.getSelection();
    if (!sel || !sel.focusNode) return null;
    node = sel.focusNode;
    offset = sel.focusOffset;
  }
  const el = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
  const tx = el && el.closest('.tx');
  const ln = tx && tx.closest('.ln');
  if (!ln || !$('codewrap').contains(ln)) return null;
  const before = document.createRange();
  before.setStart(tx, 0);
  before.setEnd(node, offset);
  return { line: Number(ln.querySelector('.no').textContent), col: Array.from(before.toString()).length + 1 };
}

// ---- Events -------------------------------------------------------------

function wireViewer() {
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
      if (!state.hits.length) findInModule(find.value);
      else stepHit(e.shiftKey ? -1 : 1);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      clearTimeout(state.findTimer);
      find.value = '';
      findInModule('');
    }
  });
  $('findprev').addEventListener('click', () => stepHit(-1));
  $('findnext').addEventListener('click', () => stepHit(1));
  $('symbols').addEventListener('change', () => {
    const v = $('symbols').value;
    if (v) goLine(Number(v));
  });

  $('codewrap').addEventListener('click', async (e) => {
    if (!state.current) return;
    const ln = e.target.closest('.ln');
    if (!ln) return;
    const n = lineOf(ln);
    if (e.target.closest('.no')) {
      const ref = state.current.path + ':' + n;
      goLine(n, { scroll: false });
      msg((await copyText(ref)) ? 'Скопировано: ' + ref : 'Копирование недоступно');
    } else if (!String(window.getSelection() || '')) {
      goLine(n, { scroll: false });
    }
  });
  $('codewrap').addEventListener('scroll', () => {
    markSideways();
    drawLines(false);
  }, { passive: true });
  new ResizeObserver(() => drawLines(false)).observe($('codewrap'));
  $('copy').addEventListener('click', async () => {
    if (!state.current) return;
    msg((await copyText(state.current.source)) ? 'Модуль скопирован' : 'Копирование недоступно в этом браузере');
  });
}

return Object.freeze({
  KEYWORDS, highlight, openModule, closeTab, closeAll, addTabs, clearEditor, goLine, findInModule, positionAt,
  wireViewer,
  current: () => state.current,
  curLine: () => state.curLine,
  lineCount: () => state.lines.length,
  view: () => structuredClone({
    current: state.current && { id: state.current.id, path: state.current.path, object_name: state.current.object_name,
      category: state.current.category, symbols: state.current.symbols || [] },
    curLine: state.curLine, hits: state.hits, hitPos: state.hitPos, tabs: state.tabs, cached: [...state.cache.keys()],
  }),
});
})();
provide({ Viewer });

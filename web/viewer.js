// The code viewer: one read-only BSL module at a time with up to MAX_TABS
// tabs, breadcrumbs, find in module, the procedure list and the current line.

'use strict';

const Viewer = (() => {

const { $, esc, plural, num, lc, segs, modKind, categoryLabel, icon, query, api, msg, copyText, showSide } = Shell;

const MAX_TABS = 10;

// The viewer's state; only this script writes it.
const state = {
  current: null,        // the open module record of /api/module
  lines: [],            // its source, line by line
  hits: [],             // line numbers holding the find term, ascending
  hitPos: -1,           // index into hits of the current hit, -1 for none
  curLine: 0,           // the current line's number, 0 for none
  tabs: [],             // {id, path, object_name, scroll, scrollX, term, cur}
  cache: new Map(),     // id -> module record, as long as its tab lives
  findTimer: 0,
};

// ---- Colouring ----------------------------------------------------------

const KEYWORDS = ['Процедура', 'КонецПроцедуры', 'Функция', 'КонецФункции', 'ИначеЕсли', 'Если', 'Тогда', 'Иначе',
  'КонецЕсли', 'Для', 'Каждого', 'Из', 'По', 'Пока', 'Цикл', 'КонецЦикла', 'Прервать', 'Продолжить', 'Возврат',
  'Попытка', 'Исключение', 'ВызватьИсключение', 'КонецПопытки', 'Перем', 'Знач', 'Экспорт', 'Новый', 'Выполнить',
  'Асинх', 'Ждать', 'Истина', 'Ложь', 'Неопределено', 'NULL', 'И', 'ИЛИ', 'НЕ', 'Procedure', 'EndProcedure',
  'Function', 'EndFunction', 'If', 'Then', 'ElsIf', 'Else', 'EndIf', 'For', 'Each', 'In', 'To', 'While', 'Do',
  'EndDo', 'Break', 'Continue', 'Return', 'Try', 'Except', 'Raise', 'EndTry', 'Var', 'Val', 'Export', 'New',
  'Execute', 'Async', 'Await', 'True', 'False', 'Undefined', 'And', 'Or', 'Not'];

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

function lineEl(n) {
  const code = $('code');
  return code && n >= 1 ? code.children[n - 1] || null : null;
}

function setTools(enabled) {
  for (const id of ['copy', 'select', 'findin', 'symbols']) $(id).disabled = !enabled;
}

// Opens or shows a module; with a line and/or a term goes there and finds
// it. Resolves to false when the module could not be had.
async function openModule(id, options = {}) {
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
    }
    saveTabState();
    showModule(rec);
    if (!hasLine && !hasTerm) {
      const t = state.tabs.find((x) => x.id === id);
      $('findin').value = t.term || '';
      findInModule(t.term || '', { line: t.cur || undefined, scroll: false });
      $('codewrap').scrollTop = t.scroll || 0;
      $('codewrap').scrollLeft = t.scrollX || 0;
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

function showModule(rec) {
  const id = rec.id;
  state.cache.set(id, rec);
  state.current = rec;
  state.lines = String(rec.source ?? '').split('\n');
  state.hits = [];
  state.hitPos = -1;
  state.curLine = 0;
  if (!state.tabs.some((t) => t.id === id)) {
    state.tabs.push({ id, path: rec.path, object_name: rec.object_name, scroll: 0, scrollX: 0, term: '', cur: 0 });
  }
  while (state.tabs.length > MAX_TABS) {
    const i = state.tabs.findIndex((t) => t.id !== id);
    const [gone] = state.tabs.splice(i, 1);
    state.cache.delete(gone.id);
  }
  renderTabs();
  renderCrumbs();
  setTools(true);
  AI.updatePin();

  const lines = state.lines.map((l, i) =>
    `<div class="ln"><span class="no">${i + 1}</span><span class="tx">${highlight(l.replace(/\r$/, '')) || ' '}</span></div>`);
  $('codewrap').innerHTML = `<div class="code" id="code">${lines.join('')}</div>` +
    (rec.truncated ? '<div class="truncated">Модуль очень длинный и показан не полностью.</div>' : '');

  const syms = rec.symbols || [];
  $('symbols').innerHTML = `<option value="">${esc('Процедуры и функции: ' + syms.length)}</option>` +
    syms.map((s) => `<option value="${esc(s.line)}">${esc(s.name + ' — ' + lc(s.kind) + ', строка ' + s.line)}</option>`).join('');

  Side.showMentions(rec.path);
  AI.refreshExtTarget();
  Side.renderMeta();
  Side.markTreeSelection();
  if (window.innerWidth < 720) showSide(false);
}

function renderTabs() {
  const strip = $('tabs');
  strip.innerHTML = state.tabs.map((t) => {
    const active = state.current && state.current.id === t.id;
    return `<div class="tab${active ? ' active' : ''}" role="tab" aria-selected="${!!active}" tabindex="0" data-tab="${t.id}"` +
      ` title="${esc(t.path)}"><span class="tn">${esc(t.object_name)}</span><span class="tk">${esc(modKind(t.path))}</span>` +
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
  state.cache.delete(id);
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
  state.hitPos = -1;
  state.curLine = 0;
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

// Every tab closed and its module forgotten: the next opening asks the
// studio again.
function closeAll() {
  state.tabs.length = 0;
  state.cache.clear();
  clearEditor();
}

// ---- Current line, cursor item, find ------------------------------------

function goLine(n, options = {}) {
  n = Number(n);
  if (!n || !state.current) return;
  const el = lineEl(n);
  if (!el) return;
  const prev = lineEl(state.curLine);
  if (prev) prev.classList.remove('cur');
  state.curLine = n;
  el.classList.add('cur');
  if (options.scroll !== false) {
    const wrap = $('codewrap');
    wrap.scrollTop = el.offsetTop - wrap.clientHeight / 2 + el.offsetHeight / 2;
  }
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
  for (const n of state.hits) {
    const el = lineEl(n);
    if (el) el.classList.remove('hit');
  }
  state.hits = [];
  state.hitPos = -1;
  const t = String(term ?? '').trim().toLocaleLowerCase();
  if (t) {
    state.lines.forEach((l, i) => {
      if (l.toLocaleLowerCase().includes(t)) {
        state.hits.push(i + 1);
        lineEl(i + 1).classList.add('hit');
      }
    });
  }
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
    const n = Array.prototype.indexOf.call(ln.parentNode.children, ln) + 1;
    if (e.target.closest('.no')) {
      const ref = state.current.path + ':' + n;
      goLine(n, { scroll: false });
      msg((await copyText(ref)) ? 'Скопировано: ' + ref : 'Копирование недоступно');
    } else if (!String(window.getSelection() || '')) {
      goLine(n, { scroll: false });
    }
  });
  $('copy').addEventListener('click', async () => {
    if (!state.current) return;
    msg((await copyText(state.current.source)) ? 'Модуль скопирован' : 'Копирование недоступно в этом браузере');
  });
}

return Object.freeze({
  KEYWORDS, highlight, openModule, closeTab, closeAll, clearEditor, goLine, findInModule, positionAt, wireViewer,
  current: () => state.current,
  curLine: () => state.curLine,
  view: () => structuredClone({
    current: state.current && { id: state.current.id, path: state.current.path, object_name: state.current.object_name,
      category: state.current.category, symbols: state.current.symbols || [] },
    curLine: state.curLine, hits: state.hits, hitPos: state.hitPos, tabs: state.tabs, cached: [...state.cache.keys()],
  }),
});
})();

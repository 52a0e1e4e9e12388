// The side panel's four views (configuration tree, search results,
// references to an object, object composition), the mentions bar under the
// code, and opening a module by a path written in text.
//
// Replies may come after the user has moved on: every loader notes what it
// asked for and drops a reply that no longer fits.

'use strict';

const Side = (() => {

const { $, esc, plural, num, lc, modKind, categoryLabel, pathTitle, icon, query, api, apiOrSay, msg,
  showSide, setTab, setMeta, activateOnKey } = Shell;

const TREE_PAGE = 120;

// The side panel's state; only this script writes it.
const state = {
  tree: { cat: '', obj: '', rows: [], query: '', more: false, timer: 0 },   // the open category and object
  search: { results: [], query: '', done: false },
  deps: { rows: [], seq: 0, term: '' },
  mentions: [],                  // /api/mentions of the open module
  meta: { seq: 0, card: null },
  resolved: new Map(),           // path as written -> /api/resolve reply
};
const tree = state.tree, search = state.search, deps = state.deps, meta = state.meta;

// ---- Configuration tree -------------------------------------------------

function renderTree() {
  const body = $('sidebar');
  const categories = Shell.categories();
  if (!categories.length) {
    setMeta('');
    body.innerHTML = '<div class="empty">Индекс пуст. Запустите 1c_indexer index.</div>';
    return;
  }
  setMeta(num(categories.length) + ' ' + plural(categories.length, 'раздел', 'раздела', 'разделов'));
  let h = '';
  for (const c of categories) {
    const open = c.key === tree.cat;
    const tip = num(c.objects) + ' ' + plural(c.objects, 'объект', 'объекта', 'объектов') + ', ' +
      num(c.modules) + ' ' + plural(c.modules, 'модуль', 'модуля', 'модулей');
    h += `<div class="row cat${open ? ' open' : ''}" role="treeitem" aria-level="1" aria-expanded="${open}" tabindex="0"` +
      ` data-cat="${esc(c.key)}" title="${esc(tip)}">${icon('i-chev', 'chev')}<span class="txt">${esc(c.label)}</span>` +
      `<span class="cnt">${num(c.objects)}</span></div>`;
    if (open) {
      h += `<div class="grp" role="group"><input id="treeq" class="treeq" autocomplete="off" spellcheck="false"` +
        ` placeholder="${esc('Фильтр: ' + lc(c.label))}" aria-label="Фильтр объектов" value="${esc(tree.query)}">` +
        '<div id="objlist"><div class="sidenote">Загрузка…</div></div></div>';
    }
  }
  body.innerHTML = h;
  if (tree.cat) {
    if (tree.rows.length) renderObjList();
    else loadObjects(true);
  }
}

async function loadObjects(reset) {
  const cat = tree.cat, filter = tree.query;
  const offset = reset ? 0 : tree.rows.length;
  const rows = await apiOrSay('/api/tree?' + query({ category: cat, q: filter, offset }));
  if (!rows) return;
  if (cat !== tree.cat || filter !== tree.query || Shell.tab() !== 'tree') return;
  tree.rows = reset ? rows : tree.rows.concat(rows);
  tree.more = rows.length === TREE_PAGE;
  renderObjList();
}

function renderObjList() {
  const box = $('objlist');
  if (!box) return;
  if (!tree.rows.length) {
    box.innerHTML = '<div class="empty">Ничего не найдено</div>';
    return;
  }
  let h = '';
  for (const o of tree.rows) {
    const open = o.name === tree.obj;
    h += `<div class="row obj${open ? ' open' : ''}" role="treeitem" aria-level="2" aria-expanded="${open}" tabindex="0"` +
      ` data-obj="${esc(o.name)}" title="${esc(o.name)}">${icon('i-chev', 'chev')}<span class="txt">${esc(o.name)}</span>` +
      `<span class="cnt">${esc(o.modules)}</span></div>`;
    if (open) h += '<div class="grp" role="group" id="modlist"><div class="sidenote">Загрузка…</div></div>';
  }
  if (tree.more) h += '<button class="more" id="treemore">Показать ещё</button>';
  box.innerHTML = h;
  if (tree.obj) {
    const row = box.querySelector('.row.obj.open');
    if (row) row.scrollIntoView({ block: 'nearest' });
    loadObjectModules(tree.cat, tree.obj);
  }
}

async function loadObjectModules(cat, obj) {
  const rows = await apiOrSay('/api/object?' + query({ category: cat, name: obj }));
  if (!rows) return;
  const box = $('modlist');
  if (cat !== tree.cat || obj !== tree.obj || !box) return;
  if (!rows.length) {
    box.innerHTML = '<div class="empty">Нет модулей BSL</div>';
    return;
  }
  const current = Viewer.current();
  box.innerHTML = rows.map((m) => {
    const sel = current && current.id === m.id;
    return `<div class="row mod${sel ? ' sel' : ''}" role="treeitem" aria-level="3" aria-selected="${!!sel}" tabindex="0"` +
      ` data-mod="${esc(m.id)}" title="${esc(m.path)}">${icon('i-module')}<span class="txt">${esc(modKind(m.path))}</span>` +
      `<span class="cnt">${num(m.lines)}</span></div>`;
  }).join('');
}

// The tree's module rows that show the open module are selected.
function markTreeSelection() {
  const current = Viewer.current();
  for (const r of document.querySelectorAll('#sidebar .row.mod')) {
    const sel = !!current && Number(r.dataset.mod) === current.id;
    r.classList.toggle('sel', sel);
    r.setAttribute('aria-selected', String(sel));
  }
}

// ---- Configuration search -----------------------------------------------

// Search as you type: the query runs once typing pauses for this long; a
// newer query cancels the request of the older one.
const TYPING_PAUSE_MS = 250;
const typing = { timer: 0, pending: null };

// typed: started by the pause in typing rather than by Enter. Its results
// take over the side panel only while the box still has the focus, so a
// user who went on to another panel keeps it; it shows no "Поиск…".
async function doSearch({ typed = false } = {}) {
  clearTimeout(typing.timer);
  const box = $('search');
  const q = box.value.trim();
  if (!q) {
    if (typed) return;
    showSide(true);
    setTab('tree');
    return;
  }
  if (typing.pending) typing.pending.abort();
  const pending = new AbortController();
  typing.pending = pending;
  if (!typed) msg('Поиск…', 'sticky');
  let rows;
  try {
    rows = await api('/api/search?' + query({ q }), { signal: pending.signal });
  } catch (e) {
    if (!pending.signal.aborted) msg(e.message, 'err');
    return;
  } finally {
    if (typing.pending === pending) typing.pending = null;
  }
  if (pending.signal.aborted) return;
  search.results = rows;
  search.query = q;
  search.done = true;
  if (typed && document.activeElement !== box) {
    if (Shell.tab() === 'search') renderSearch();
    return;
  }
  showSide(true);
  setTab('search');
  if (rows.length >= 60) msg('Показаны первые 60 модулей');
  else msg('');
}

function renderSearch() {
  const body = $('sidebar');
  if (search.done) setMeta(num(search.results.length) + ' ' + plural(search.results.length, 'модуль', 'модуля', 'модулей'));
  if (!search.results.length) {
    body.innerHTML = '<div class="empty">' + (search.done
      ? 'Совпадений нет. Проверьте написание или поищите по части имени.'
      : 'Введите имя объекта, процедуры или фрагмент кода и нажмите Enter.') + '</div>';
    return;
  }
  body.innerHTML = search.results.map((r, i) => {
    const where = categoryLabel(r.category) + (r.line ? ', строка ' + r.line : '');
    return `<div class="res" tabindex="0" data-res="${i}" title="${esc(r.path)}">` +
      `<div class="l1"><b>${markTerm(r.object_name, search.query)}</b><span class="note">${esc(modKind(r.path))}</span></div>` +
      `<div class="l2">${esc(where)}</div>` +
      (r.excerpt ? `<div class="l3">${markTerm(r.excerpt, search.query)}</div>` : '') + '</div>';
  }).join('');
}

// Escaped text with every occurrence of the term, taken literally and found
// without regard to letter case, wrapped in <mark>.
function markTerm(text, term) {
  text = text === undefined || text === null ? '' : String(text);
  term = String(term ?? '').trim();
  if (!term) return esc(text);
  const re = new RegExp(term.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu');
  let out = '', last = 0, m;
  while ((m = re.exec(text)) !== null) {
    if (m[0] === '') { re.lastIndex++; continue; }
    out += esc(text.slice(last, m.index)) + '<mark>' + esc(m[0]) + '</mark>';
    last = m.index + m[0].length;
  }
  return out + esc(text.slice(last));
}

// ---- References to an object --------------------------------------------

async function loadDeps() {
  const body = $('sidebar');
  const current = Viewer.current();
  const term = $('search').value.trim() || (current ? current.object_name : '');
  if (!term) {
    body.innerHTML = '<div class="empty">Введите имя объекта в поле поиска, чтобы увидеть, где к нему обращаются.</div>';
    return;
  }
  body.innerHTML = '<div class="sidenote">Ищем обращения…</div>';
  const seq = ++deps.seq;
  const rows = await apiOrSay('/api/deps?' + query({ q: term }));
  if (!rows) return;
  if (Shell.tab() !== 'deps' || seq !== deps.seq) return;
  deps.rows = rows;
  deps.term = term;
  setMeta(rows.length ? num(rows.length) + (rows.length >= 80 ? '+' : '') : '');
  if (!rows.length) {
    body.innerHTML = '<div class="empty">' + esc('Прямых обращений к «' + term + '» не найдено. Карта строится по тексту ' +
      'вида Справочники.Имя, поэтому динамические обращения в неё не попадают.') + '</div>';
    return;
  }
  body.innerHTML = `<div class="sidenote">${esc('Где упоминается «' + term + '»')}</div>` + rows.map((r, i) => {
    const missing = r.id === undefined || r.id === null;
    const tip = missing ? 'Модуль отсутствует в индексе' : r.module;
    return `<div class="res${missing ? ' dis' : ''}" tabindex="0" data-dep="${i}" title="${esc(tip)}"` +
      `${missing ? ' aria-disabled="true"' : ''}><div class="l1"><b>${markTerm(r.kind + '.' + r.object_name, term)}</b>` +
      (r.uses > 1 ? `<span class="note">${num(r.uses)} раза</span>` : '') + '</div>' +
      `<div class="l2">${esc(pathTitle(r.module) + ', строка ' + r.line)}</div></div>`;
  }).join('');
}

// ---- Mentions bar -------------------------------------------------------

// The bar under the code emptied and hidden, as when no module is open.
function clearMentions() {
  $('depbar').innerHTML = '';
  $('depbar').hidden = true;
  state.mentions = [];
}

// The bar for the module at `path`, just opened: emptied, then filled from
// /api/mentions when the reply still fits the open module.
function showMentions(path) {
  clearMentions();
  loadMentions(path);
}

async function loadMentions(path) {
  const rows = await apiOrSay('/api/mentions?' + query({ path }));
  if (!rows) return;
  const current = Viewer.current();
  if (!current || current.path !== path) return;
  state.mentions = rows;
  const bar = $('depbar');
  if (!rows.length) {
    bar.innerHTML = '';
    bar.hidden = true;
    return;
  }
  bar.innerHTML = '<span class="deplabel">Обращается к</span>' + rows.slice(0, 30).map((r, i) =>
    `<button class="pill" data-pill="${i}" title="Подсветить в модуле и показать все обращения к объекту">` +
    `${esc(r.kind)}.<b>${esc(r.object_name)}</b><span class="muted">${num(r.uses)}</span></button>`).join('');
  bar.hidden = false;
}

function pillClick(i) {
  const r = state.mentions[i];
  if (!r) return;
  $('findin').value = r.object_name;
  Viewer.findInModule(r.object_name, { line: r.line });
  $('search').value = r.object_name;
  showSide(true);
  setTab('deps');
}

// ---- Object composition -------------------------------------------------

const ROLE_TITLES = { 'Реквизит': 'Реквизиты', 'Измерение': 'Измерения', 'Ресурс': 'Ресурсы', 'ЗначениеПеречисления': 'Значения перечисления' };
const PROP_SECTIONS = ['Движения', 'Флаги', 'ПовторноеИспользование', 'ВидРегистра', 'Периодичность', 'Тип', 'Метод',
  'Владельцы', 'Формы', 'Команды', 'Макеты'];

// Draws the composition view when it is the one shown; a no-op otherwise.
async function renderMeta() {
  if (Shell.tab() !== 'meta') return;
  const body = $('sidebar');
  setMeta('');
  const seq = ++meta.seq;
  if (!Shell.features().metadata) {
    body.innerHTML = '<div class="empty">Метаданные не построены. Запустите update-index.ps1: он соберёт реквизиты, ' +
      'табличные части и подписки из XML выгрузки.</div>';
    return;
  }
  let cat, name;
  const current = Viewer.current();
  if (current) [cat, name] = [current.category, current.object_name];
  else if (tree.cat && tree.obj) [cat, name] = [tree.cat, tree.obj];
  else {
    body.innerHTML = '<div class="empty">Откройте модуль или выберите объект в дереве, чтобы увидеть его реквизиты, ' +
      'табличные части и подписки на события.</div>';
    return;
  }
  body.innerHTML = '<div class="sidenote">Загрузка…</div>';
  let card;
  try {
    card = await api('/api/meta?' + query({ category: cat, name }));
  } catch (e) {
    if (Shell.tab() === 'meta' && seq === meta.seq) {
      body.innerHTML = `<div class="empty">${esc(e.message + '. Общие модули и формы описываются только свойствами.')}</div>`;
    }
    return;
  }
  if (Shell.tab() !== 'meta' || seq !== meta.seq) return;
  meta.card = card;
  body.innerHTML = cardHtml(card);
  const n = (card.attributes || []).length + (card.tabular || []).length;
  setMeta(num(n) + ' ' + plural(n, 'элемент', 'элемента', 'элементов'));
}

function section(title, inner, count) {
  if (!inner) return '';
  return `<details class="sec" open><summary>${icon('i-chev', 'chev')}<span>${esc(title)}</span>` +
    (count === undefined ? '' : `<span class="cnt">${num(count)}</span>`) + `</summary>${inner}</details>`;
}

function chips(values, findable) {
  const list = (Array.isArray(values) ? values : [values]).filter((v) => v !== '' && v !== null && v !== undefined);
  if (!list.length) return '';
  return '<div class="chips">' + list.map((v) => findable
    ? `<button class="chip" data-find="${esc(v)}">${esc(v)}</button>`
    : `<span class="chip">${esc(v)}</span>`).join('') + '</div>';
}

function attrRows(attrs) {
  return attrs.map((a) => `<div class="attr" data-find="${esc(a.name)}" title="${esc((a.synonym || a.name) + ' — найти в открытом модуле')}">` +
    `<span>${esc(a.name)}</span><span class="ty">${esc(a.types)}</span></div>`).join('');
}

function handlerLink(h) { return `<a class="handler" data-handler="${esc(h)}" tabindex="0">${esc(h)}</a>`; }

function cardHtml(card) {
  const props = card.props || {};
  let h = `<div class="card-head"><div class="kind">${esc(card.kind)}</div><div class="name">${esc(card.name)}</div>` +
    (card.synonym && card.synonym !== card.name ? `<div class="syn">${esc(card.synonym)}</div>` : '') +
    (card.comment ? `<div class="comm">${esc(card.comment)}</div>` : '') + '</div>';
  h += section('Стандартные реквизиты', chips(props['Стандартные'] || [], true));
  const groups = new Map();
  for (const a of card.attributes || []) {
    if (!groups.has(a.role)) groups.set(a.role, []);
    groups.get(a.role).push(a);
  }
  for (const [role, list] of groups) h += section(ROLE_TITLES[role] || role, attrRows(list), list.length);
  for (const t of card.tabular || []) {
    const attrs = t.attributes || [];
    h += section('Табличная часть ' + t.name, attrs.length ? attrRows(attrs) : '<div class="sidenote">Нет реквизитов</div>', attrs.length);
  }
  const subs = card.subscriptions || [];
  if (subs.length) {
    h += section('Подписки на события', subs.map((s) => `<div class="sub">${esc(s.event)} ${handlerLink(s.handler)}` +
      `<small>${esc(s.synonym || s.name)}</small></div>`).join(''), subs.length);
  }
  if (card.subscription) {
    const s = card.subscription;
    h += section('Подписка', `<div class="sub">${esc(s.event)} ${handlerLink(s.handler)}</div>` + chips(s.sources || [], false));
  }
  for (const key of PROP_SECTIONS) {
    const v = props[key];
    if (v === undefined || v === null || (Array.isArray(v) && !v.length)) continue;
    h += section(key, chips(v, false));
  }
  return h;
}

function findFromSide(name) {
  if (!Viewer.current()) {
    msg('Откройте модуль, чтобы искать в нём');
    return;
  }
  $('findin').value = name;
  Viewer.findInModule(name);
}

// ---- Opening by handler or path -----------------------------------------

async function resolvePath(path) {
  if (state.resolved.has(path)) return state.resolved.get(path);
  const r = await api('/api/resolve?' + query({ path }));
  state.resolved.set(path, r);
  return r;
}

// ОбщийМодуль.КонтрагентыСобытия.ПередЗаписьюКонтрагента -> that procedure
async function openHandler(handler) {
  const parts = String(handler ?? '').split('.');
  if (parts.length < 3) {
    msg('Не удалось разобрать обработчик ' + handler, 'err');
    return;
  }
  const path = 'CommonModules/' + parts[1] + '/Ext/Module.bsl';
  let r;
  try {
    r = await resolvePath(path);
  } catch (e) {
    msg(e.message + ': ' + path, 'err');
    return;
  }
  if (!(await Viewer.openModule(r.id))) return;
  const current = Viewer.current();
  if (!current || current.id !== r.id) return;
  const want = parts[2].toLowerCase();
  const s = (current.symbols || []).find((x) => String(x.name).toLowerCase() === want);
  if (s) {
    $('findin').value = s.name;
    Viewer.findInModule(s.name, { line: s.line });
  }
}

async function openPath(path, line) {
  let r;
  try {
    r = await resolvePath(path);
  } catch (e) {
    msg(e.message + ': ' + path, 'err');
    return;
  }
  await Viewer.openModule(r.id, line ? { line } : {});
}

// ---- The tree from outside ---------------------------------------------

// The tree at category `cat` and object `obj` ('' for none), its filter box
// holding `filter`; the object list is asked again at the next drawing.
function openInTree(cat, obj, filter) {
  tree.cat = cat;
  tree.obj = obj;
  tree.query = filter;
  tree.rows = [];
  tree.more = false;
}

// The breadcrumbs' jump: the tree shown at the category, or at the object
// alone (filtered by its name) when `obj` is given.
//   (Catalogs, Контрагенты)  ->  Справочники open, filter "Контрагенты", its modules listed
function revealInTree(cat, obj) {
  openInTree(cat, obj, obj);
  showSide(true);
  setTab('tree');
}

// Draws the side view `name` (tree, search, deps, meta), just made current.
function render(name) {
  if (name === 'tree') renderTree();
  else if (name === 'search') renderSearch();
  else if (name === 'deps') loadDeps();
  else renderMeta();
}

// ---- Events of the side panel -------------------------------------------

function wireSide() {
  const body = $('sidebar');
  body.addEventListener('click', (e) => {
    const t = e.target;
    const cat = t.closest('[data-cat]');
    if (cat) {
      openInTree(cat.dataset.cat === tree.cat ? '' : cat.dataset.cat, '', '');
      renderTree();
      return;
    }
    const obj = t.closest('[data-obj]');
    if (obj) {
      tree.obj = obj.dataset.obj === tree.obj ? '' : obj.dataset.obj;
      renderObjList();
      return;
    }
    const mod = t.closest('[data-mod]');
    if (mod) { Viewer.openModule(Number(mod.dataset.mod)); return; }
    if (t.closest('#treemore')) { loadObjects(false); return; }
    const res = t.closest('[data-res]');
    if (res) {
      const r = search.results[Number(res.dataset.res)];
      if (r) Viewer.openModule(r.id, { line: r.line, term: search.query });
      return;
    }
    const dep = t.closest('[data-dep]');
    if (dep) {
      const r = deps.rows[Number(dep.dataset.dep)];
      if (r && r.id !== undefined && r.id !== null) Viewer.openModule(r.id, { line: r.line, term: r.object_name });
      return;
    }
    const find = t.closest('[data-find]');
    if (find) { findFromSide(find.dataset.find); return; }
    const handler = t.closest('[data-handler]');
    if (handler) openHandler(handler.dataset.handler);
  });
  body.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('[data-handler]')) { e.preventDefault(); e.target.click(); return; }
    activateOnKey(e);
  });
  body.addEventListener('input', (e) => {
    if (e.target.id !== 'treeq') return;
    clearTimeout(tree.timer);
    tree.timer = setTimeout(() => {
      const box = $('treeq');
      if (!box) return;
      tree.query = box.value.trim();
      tree.obj = '';
      loadObjects(true);
    }, 250);
  });
  $('search').addEventListener('input', () => {
    clearTimeout(typing.timer);
    typing.timer = setTimeout(() => doSearch({ typed: true }), TYPING_PAUSE_MS);
  });
  // A query left unfinished for another panel is not run.
  $('search').addEventListener('blur', () => clearTimeout(typing.timer));
  $('search').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      doSearch();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      $('search').value = '';
      $('search').blur();
    }
  });
  $('depbar').addEventListener('click', (e) => {
    const pill = e.target.closest('[data-pill]');
    if (pill) pillClick(Number(pill.dataset.pill));
  });
}

return Object.freeze({
  render, renderMeta, markTreeSelection, clearMentions, showMentions, revealInTree, markTerm,
  resolvePath, openPath, openHandler, wireSide,
  view: () => structuredClone({ tree: state.tree, search: state.search, deps: state.deps, mentions: state.mentions,
    meta: state.meta }),
});
})();

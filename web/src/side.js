// The side panel's six views (configuration tree, search results,
// references to an object, object composition, subsystems, the calls of a
// method), the mentions bar under the code, and opening a module by a path
// written in text.
//
// With metadata built, the tree shows the whole configuration (every
// object of every category, its card where it has no code); a switch turns
// it to the objects that have code only, and the choice is remembered.
//
// Replies may come after the user has moved on: every loader notes what it
// asked for and drops a reply that no longer fits.

import { provide } from './panels.js';
import { Shell } from './shell.js';
import { Extensions } from './extensions.js';
import { Viewer, Navigate } from './panels.js';
import { Problems } from './problems.js';

export const Side = (() => {

const { TABLES, $, esc, plural, num, lc, modKind, categoryLabel, pathTitle, icon, query, api, apiOrSay, msg,
  showSide, setTab, setMeta, activateOnKey, dispatch, on } = Shell;

const SEARCH_PAGE = 60;
const DEPS_PAGE = 80;

// The side panel's state; only this module writes it.
const state = {
  // The open category and object; `whole`: the whole configuration is shown
  // (/api/configuration, its categories in `wholeCats` once loaded).
  tree: { cat: '', obj: '', rows: [], query: '', more: false, timer: 0, whole: Shell.store.get('tree-whole') !== '0',
    wholeCats: null },
  // `word`, `matchCase`: the search's options; `more`: a further page may
  // follow; `lines`: result index -> its module's every matching line.
  // `scope`: '' both, 'configuration' or 'extensions' (with installed extensions only).
  search: { results: [], query: '', done: false, word: false, matchCase: false, scope: '', more: false, lines: {} },
  // `exact`: the object a pill asked for ({kind, object_name}) while the
  // search box holds its name; `totals`: /api/deps_total of the term.
  // `asked`: the term of the last references request, as the address names it.
  // `object`: the one object the term names ({category, name}), whose
  // code and query references /api/usage_of_object lists; `source`: the
  // filter ('' both, 'code', 'query'); `split`: the reply's totals.
  deps: { rows: [], seq: 0, term: '', exact: null, more: false, totals: null, q: '', asked: '', object: null,
    source: '', split: null },
  mentions: [],                  // /api/mentions and /api/query_mentions of the open module
  // `pinned`: the object whose card was asked for from a tree ({cat, name,
  // module}: the module open then), shown until another module opens.
  // `usage`: the places of one attribute of the card shown
  // (/api/usage_of_attribute): {category, name, attribute, items, totals,
  // next}, or null; shown in place of the card while it is that object's.
  meta: { seq: 0, card: null, pinned: null, usage: null },
  subs: { tree: null, open: [] },  // /api/subsystems; the expanded subsystems' paths
  resolved: new Map(),           // path as written -> /api/resolve reply
  // The calls of one method (/api/usages), pages appended as they come.
  // `loading`: a page is on its way, so no second one is asked for.
  // `selected`: the row whose lines around are shown under it (-1: none);
  // `around`: "module:line" -> those lines (/api/lines_around).
  usages: { module_id: 0, line: 0, method: null, total: 0, modules: 0, items: [], seq: 0, loading: false,
    selected: -1, around: new Map() },
};
const tree = state.tree, search = state.search, deps = state.deps, meta = state.meta, subs = state.subs;
const usages = state.usages;
const USAGES_PAGE = 500;

// ---- Configuration tree -------------------------------------------------

// The whole configuration's switch, when there is metadata to show it from.
// Its text says what a press does, so it is a plain button, not a pressed
// or released one: a pressed "Показать всю конфигурацию" would read as
// the opposite of what is shown.
function wholeSwitch() {
  if (!Shell.features().metadata) return '';
  return '<button class="more whole" id="treewhole">' +
    (tree.whole ? 'Показать только объекты с кодом' : 'Показать всю конфигурацию') + '</button>';
}

function wholeShown() { return tree.whole && !!Shell.features().metadata; }

async function renderTree() {
  loadLastChanged();
  const body = $('sidebar');
  if (wholeShown() && !tree.wholeCats) {
    body.innerHTML = wholeSwitch() + '<div class="sidenote loading">Загрузка…</div>';
    const cats = await apiOrSay('/api/configuration');
    if (!cats || Shell.tab() !== 'tree' || !wholeShown()) return;
    tree.wholeCats = cats;
  }
  // The extensions' modules have a node of their own below.
  const categories = (wholeShown() ? tree.wholeCats : Shell.categories()).filter((c) => c.key !== 'Extensions');
  Extensions.load(() => { if (Shell.tab() === 'tree') renderTree(); });
  if (!categories.length) {
    setMeta('');
    body.innerHTML = '<div class="empty">Индекс пуст. Запустите 1c_indexer index.</div>';
    return;
  }
  setMeta(num(categories.length) + ' ' + plural(categories.length, 'раздел', 'раздела', 'разделов'));
  let h = '', filter = '';
  for (const c of categories) {
    const open = c.key === tree.cat;
    const tip = num(c.objects) + ' ' + plural(c.objects, 'объект', 'объекта', 'объектов') + ', ' +
      num(c.modules) + ' ' + plural(c.modules, 'модуль', 'модуля', 'модулей');
    h += `<div class="row cat${open ? ' open' : ''}" role="treeitem" aria-level="1" aria-expanded="${open}" tabindex="0"` +
      ` data-cat="${esc(c.key)}" title="${esc(tip)}">${icon('i-chev', 'chev')}<span class="txt">${esc(c.label)}</span>` +
      `<span class="cnt">${num(c.objects)}</span></div>`;
    if (open) {
      filter = `<input id="treeq" class="treeq" autocomplete="off" spellcheck="false"` +
        ` placeholder="${esc('Фильтр: ' + lc(c.label))}" aria-label="Фильтр объектов" value="${esc(tree.query)}">`;
      h += '<div class="grp" role="group"><div class="treeq-slot" aria-hidden="true"></div>' +
        '<div id="objlist"><div class="sidenote loading">Загрузка…</div></div></div>';
    }
  }
  h += Extensions.treeHtml(Object.fromEntries(categories.map((c) => [c.key, c.label])));
  // A tree holds only tree items: the filter box follows the tree and is
  // laid over the empty slot under its category's row.
  body.innerHTML = wholeSwitch() + `<div role="tree" aria-label="Конфигурация">${h}</div>${filter}`;
  placeFilter();
  if (tree.cat) {
    if (tree.rows.length) renderObjList();
    else loadObjects(true);
  }
}

// The filter box laid over its slot; again whenever the side panel's size
// changes (a hidden panel has no positions to take).
function placeFilter() {
  const body = $('sidebar'), slot = body.querySelector('.treeq-slot'), box = $('treeq');
  if (!slot || !box) return;
  let y = 0;
  for (let el = slot; el && el !== body; el = el.offsetParent) y += el.offsetTop;
  box.style.top = y + 'px';
}

// The objects the last version of the history changed, "Папка/Имя", asked
// once and marked in the tree; without a history nothing is.
const lastChanged = { names: new Set(), asked: false };
async function loadLastChanged() {
  if (lastChanged.asked) return;
  lastChanged.asked = true;
  try {
    // The first version makes everything new: nothing is marked before a second.
    const versions = await api('/api/history?offset=0');
    if (!versions.total || versions.total < 2) return;
    const reply = await api('/api/changes');
    for (const o of reply.objects || []) if (o.category && o.name) lastChanged.names.add(o.category + '/' + o.name);
  } catch (e) {
    return;
  }
  if (lastChanged.names.size && Shell.tab() === 'tree' && tree.rows.length) renderObjList();
}

async function loadObjects(reset) {
  const cat = tree.cat, filter = tree.query;
  const offset = reset ? 0 : tree.rows.length;
  const whole = wholeShown();
  const rows = await apiOrSay((whole ? '/api/configuration_tree?' : '/api/tree?') + query({ category: cat, q: filter, offset }));
  if (!rows) return;
  if (cat !== tree.cat || filter !== tree.query || Shell.tab() !== 'tree' || whole !== wholeShown()) return;
  tree.rows = reset ? rows : tree.rows.concat(rows);
  tree.more = rows.length === TABLES.TREE_PAGE;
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
    if (o.modules === 0) {
      // No code: the row opens the object's card.
      h += `<div class="row obj nocode" role="treeitem" aria-level="2" tabindex="0" data-card="${esc(o.name)}"` +
        ` title="${esc((o.synonym || o.name) + ' — состав объекта')}">${icon('i-cube', 'chev')}` +
        `<span class="txt">${esc(o.name)}</span></div>`;
      continue;
    }
    const changed = lastChanged.names.has(tree.cat + '/' + o.name);
    h += `<div class="row obj${open ? ' open' : ''}${changed ? ' changed' : ''}" role="treeitem" aria-level="2"` +
      ` aria-expanded="${open}" tabindex="0" data-obj="${esc(o.name)}"` +
      ` title="${esc(o.name + (changed ? ' — изменён в последней версии' : ''))}">${icon('i-chev', 'chev')}` +
      `<span class="txt">${esc(o.name)}</span>` + (changed ? '<span class="chgdot" aria-label="изменён">●</span>' : '') +
      `<span class="cnt">${esc(o.modules)}</span></div>`;
    if (open) h += '<div class="grp" role="group" id="modlist"><div class="sidenote loading">Загрузка…</div></div>';
  }
  if (tree.more) h += '<div class="more" id="treemore" role="treeitem" aria-level="2" tabindex="-1">Показать ещё</div>';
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

// The tree's module rows that show the open module (`current`, a module
// record or null) are selected.
function markTreeSelection(current = Viewer.current()) {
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
  // A place of code written as text is opened, not searched for.
  if (Navigate.isAddress(q)) {
    if (!typed) Navigate.openAddress(q);
    return;
  }
  if (typing.pending) typing.pending.abort();
  const pending = new AbortController();
  typing.pending = pending;
  if (!typed) msg('Поиск…', 'sticky');
  let rows;
  try {
    rows = await api('/api/search?' + query(searchParams(q, 0)), { signal: pending.signal });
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
  search.more = rows.length === SEARCH_PAGE;
  search.lines = {};
  if (typed && document.activeElement !== box) {
    if (Shell.tab() === 'search') renderSearch();
    return;
  }
  showSide(true);
  setTab('search', { top: true });
  if (rows.length >= 60) msg('Показаны первые 60 модулей');
  else msg('');
}

// The search request's parameters: the options only when set, so a plain
// search asks as it always did.
function searchParams(q, offset) {
  const p = { q };
  if (offset) p.offset = offset;
  if (search.word) p.word = 1;
  if (search.matchCase) p.case = 1;
  if (search.scope) p.scope = search.scope;
  return p;
}

// "Показать ещё": the next page of the same search, appended.
async function moreSearch() {
  const q = search.query, offset = search.results.length;
  const rows = await apiOrSay('/api/search?' + query(searchParams(q, offset)));
  if (!rows || q !== search.query || offset !== search.results.length) return;
  search.results = search.results.concat(rows);
  search.more = rows.length === SEARCH_PAGE;
  if (Shell.tab() === 'search') renderSearch();
}

// A result's module: every line that holds the query, under the result.
async function expandResult(i) {
  if (search.lines[i]) {
    delete search.lines[i];
    renderSearch();
    return;
  }
  const r = search.results[i], q = search.query;
  if (!r) return;
  const reply = await apiOrSay('/api/search_lines?' + query({ id: r.id, ...searchParams(q, 0) }));
  if (!reply || q !== search.query || search.results[i] !== r) return;
  search.lines[i] = reply.lines;
  if (Shell.tab() === 'search') renderSearch();
}

// The options bar of the search view; a change searches again.
function searchOptions() {
  const box = (id, on, label) => `<label class="opt"><input type="checkbox" id="${id}"${on ? ' checked' : ''}>${label}</label>`;
  const scope = !Extensions.any() ? '' : '<select id="optscope" aria-label="Где искать">' +
    [['', 'Конфигурация и расширения'], ['configuration', 'Только конфигурация'], ['extensions', 'Только расширения']]
      .map(([v, label]) => `<option value="${v}"${v === search.scope ? ' selected' : ''}>${label}</option>`).join('') +
    '</select>';
  return '<div class="searchopts">' + box('optword', search.word, 'Слово целиком') +
    box('optcase', search.matchCase, 'Учитывать регистр') + scope + '</div>';
}

function renderSearch() {
  const body = $('sidebar');
  if (search.done) setMeta(num(search.results.length) + ' ' + plural(search.results.length, 'модуль', 'модуля', 'модулей'));
  if (!search.results.length) {
    body.innerHTML = searchOptions() + '<div class="empty">' + (search.done
      ? 'Совпадений нет. Проверьте написание или поищите по части имени.'
      : 'Введите имя объекта, процедуры или фрагмент кода и нажмите Enter.') + '</div>';
    return;
  }
  body.innerHTML = searchOptions() + search.results.map((r, i) => {
    const where = categoryLabel(r.category) + (r.line ? ', строка ' + r.line : '');
    const lines = search.lines[i];
    return `<div class="res" tabindex="0" data-res="${i}" title="${esc(r.path)}">` +
      `<div class="l1"><b>${markTerm(r.object_name, search.query)}</b><span class="note">${esc(modKind(r.path))}</span></div>` +
      `<div class="l2">${esc(where)}</div>` +
      (r.excerpt ? `<div class="l3">${markTerm(r.excerpt, search.query)}</div>` : '') +
      `<button class="expand" data-expand="${i}" aria-expanded="${!!lines}">` +
      (lines ? 'Свернуть' : 'Все строки') + '</button></div>' +
      (lines ? '<div class="reslines">' + (lines.length ? lines.map((l) =>
        `<div class="resline" tabindex="0" data-resline="${i}" data-line="${l.line}"><span class="cnt">${l.line}</span>` +
        `${markTerm(l.text, search.query)}</div>`).join('') : '<div class="sidenote">Нет строк</div>') + '</div>' : '');
  }).join('') + (search.more ? '<button class="more" id="searchmore">Показать ещё</button>' : '');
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
  // A pill asked for its object in full: Перечисления.СтатусыЗаказов, not
  // every name holding СтатусыЗаказов.
  if (deps.exact && deps.exact.object_name !== term) deps.exact = null;
  const q = deps.exact ? deps.exact.kind + '.' + deps.exact.object_name : term;
  if (!term) {
    body.innerHTML = '<div class="empty">Введите имя объекта в поле поиска, чтобы увидеть, где к нему обращаются.</div>';
    return;
  }
  body.innerHTML = '<div class="sidenote loading">Ищем обращения…</div>';
  deps.asked = q;
  const seq = ++deps.seq;
  const object = namedObject(q);
  if (object) {
    if (!deps.object || deps.object.category !== object.category || deps.object.name !== object.name) deps.source = '';
    deps.object = object;
    deps.term = term;
    deps.q = q;
    await loadObjectUsages(seq, 0);
    return;
  }
  deps.object = null;
  const rows = await apiOrSay('/api/deps?' + query({ q }));
  if (!rows) return;
  if (Shell.tab() !== 'deps' || seq !== deps.seq) return;
  deps.rows = rows;
  deps.term = term;
  deps.q = q;
  deps.more = rows.length === DEPS_PAGE;
  deps.totals = null;
  if (!rows.length) {
    setMeta('');
    body.innerHTML = '<div class="empty">' + esc('Прямых обращений к «' + term + '» не найдено. Карта строится по тексту ' +
      'вида Справочники.Имя, поэтому динамические обращения в неё не попадают.') + '</div>';
    return;
  }
  renderDeps();
  loadDepTotals(seq);
}

// The one object a term names: "Справочники.Имя", "Справочник.Имя",
// "Catalogs.Name", "Catalog.Name" (the studio tells the word); null for a
// bare name.
function namedObject(q) {
  const m = /^\s*([\p{L}_][\p{L}\p{N}_]*)\s*\.\s*([\p{L}_][\p{L}\p{N}_]*)\s*$/u.exec(q);
  return m ? { category: m[1], name: m[2] } : null;
}

// A page of the object's code and query references from `offset` on,
// under the filter; the first page replaces the rows.
async function loadObjectUsages(seq, offset) {
  const o = deps.object;
  const params = { category: o.category, name: o.name };
  if (deps.source) params.source = deps.source;
  if (offset) params.offset = offset;
  const reply = await apiOrSay('/api/usage_of_object?' + query(params));
  if (!reply || Shell.tab() !== 'deps' || seq !== deps.seq || offset !== (offset ? deps.rows.length : 0)) return;
  const rows = reply.items.map((i) => ({ kind: reply.kind, object_name: reply.name, module: i.module, line: i.line,
    uses: i.uses, id: i.id, source: i.source }));
  deps.rows = offset ? deps.rows.concat(rows) : rows;
  deps.more = reply.next !== null;
  const t = reply.totals;
  deps.split = t;
  deps.totals = { uses: t.code.uses + t.query.uses, modules: t.modules };
  if (!deps.rows.length && !t.code.uses && !t.query.uses) {
    setMeta('');
    $('sidebar').innerHTML = '<div class="empty">' + esc('Обращений к «' + deps.term + '» не найдено ни в коде, ни в ' +
      'текстах запросов. Динамические обращения (через строки и метаданные) сюда не попадают.') + '</div>';
    return;
  }
  renderDeps();
}

// The filter of an object's references: both, code only, queries only.
function setDepSource(source) {
  if (!deps.object || deps.source === source) return;
  deps.source = source;
  deps.rows = [];
  loadObjectUsages(++deps.seq, 0);
}

// The totals of the term: references and modules.
async function loadDepTotals(seq) {
  const totals = await apiOrSay('/api/deps_total?' + query({ q: deps.q }));
  if (!totals || Shell.tab() !== 'deps' || seq !== deps.seq) return;
  deps.totals = totals;
  renderDeps();
}

// The next page of the same references, appended.
async function moreDeps() {
  if (deps.object) {
    await loadObjectUsages(deps.seq, deps.rows.length);
    return;
  }
  const seq = deps.seq, offset = deps.rows.length;
  const rows = await apiOrSay('/api/deps?' + query({ q: deps.q, offset }));
  if (!rows || Shell.tab() !== 'deps' || seq !== deps.seq || offset !== deps.rows.length) return;
  deps.rows = deps.rows.concat(rows);
  deps.more = rows.length === DEPS_PAGE;
  renderDeps();
}

function renderDeps() {
  const body = $('sidebar');
  const rows = deps.rows, term = deps.term, t = deps.totals;
  setMeta(num(rows.length) + (deps.more ? '+' : ''));
  const total = t ? `<div class="deptotal">${esc('Всего ' + num(t.uses) + ' ' + plural(t.uses, 'обращение', 'обращения',
    'обращений') + ' в ' + num(t.modules) + ' ' + plural(t.modules, 'модуле', 'модулях', 'модулях'))}</div>` : '';
  body.innerHTML = `<div class="sidenote">${esc('Где упоминается «' + term + '»')}</div>` + total + sourceFilter() +
    rows.map((r, i) => {
    const missing = r.id === undefined || r.id === null;
    const tip = missing ? 'Модуль отсутствует в индексе' : r.module;
    return `<div class="res${missing ? ' dis' : ''}" tabindex="0" data-dep="${i}" title="${esc(tip)}"` +
      `${missing ? ' aria-disabled="true"' : ''}><div class="l1"><b>${markTerm(r.kind + '.' + r.object_name, term)}</b>` +
      (r.source === 'query' ? '<span class="src q">запрос</span>' : r.source === 'code' ? '<span class="src">код</span>' : '') +
      (r.uses > 1 ? `<span class="note">${num(r.uses)} раза</span>` : '') + '</div>' +
      `<div class="l2">${esc(pathTitle(r.module) + ', строка ' + r.line)}</div></div>`;
  }).join('') + (deps.more ? '<button class="more" id="depsmore">Показать ещё</button>' : '');
}

// The filter over an object's references, with the count of each source.
function sourceFilter() {
  if (!deps.object || !deps.split) return '';
  const t = deps.split;
  const button = (source, label, n) => `<button class="chip" data-depsource="${source}" aria-pressed="${deps.source === source}">` +
    `${esc(label)}${n === undefined ? '' : ' <span class="cnt">' + num(n) + '</span>'}</button>`;
  return `<div class="chips depsrc" role="group" aria-label="Источник обращений">` + button('', 'Все') +
    button('code', 'Код', t.code.uses) + button('query', 'Запросы', t.query.uses) + '</div>';
}

// ---- Calls of a method ---------------------------------------------------

// Shows the calls of the method declared at `line` of module `id`.
function showUsages(id, line) {
  Object.assign(usages, { module_id: Number(id), line: Number(line), method: null, total: 0, modules: 0, items: [],
    loading: false, selected: -1, around: new Map() });
  usages.seq++;
  showSide(true);
  setTab('usages');
}

async function loadUsages() {
  if (usages.loading) return;
  const seq = usages.seq;
  usages.loading = true;
  const reply = await apiOrSay('/api/usages?' + query({ module_id: usages.module_id, line: usages.line,
    offset: usages.items.length, limit: USAGES_PAGE }));
  if (seq !== usages.seq) return;
  usages.loading = false;
  if (!reply) return;
  usages.method = reply.method;
  usages.total = reply.total;
  usages.modules = reply.modules;
  usages.items.push(...reply.items);
  if (Shell.tab() === 'usages') renderUsages();
}

// The line's text with the call at column `col` of the untrimmed line
// marked: the occurrence of the name that stands last at or before it.
function markCall(text, name, col) {
  const chars = Array.from(String(text ?? ''));
  const lower = chars.map((c) => c.toLocaleLowerCase());
  const want = Array.from(String(name ?? '').toLocaleLowerCase());
  let at = -1;
  for (let i = 0; i + want.length <= lower.length && i <= col - 1; i++) {
    if (want.every((c, k) => lower[i + k] === c)) at = i;
  }
  if (at < 0 || !want.length) return esc(text);
  return esc(chars.slice(0, at).join('')) + '<mark>' + esc(chars.slice(at, at + want.length).join('')) + '</mark>' +
    esc(chars.slice(at + want.length).join(''));
}

// How a call that is not made by name and brackets reaches the method.
const USAGE_KINDS = {
  module_by_name: 'через ОбщийМодуль',
  callback: 'обработчик',
  interception: 'перехват',
};

function renderUsages() {
  const body = $('sidebar');
  if (!usages.module_id) {
    body.innerHTML = '<div class="empty">Нажмите Shift+F12 на имени метода или на его объявлении, чтобы увидеть, ' +
      'где он вызывается.</div>';
    return;
  }
  if (!usages.method) {
    body.innerHTML = '<div class="sidenote loading">Ищем вызовы…</div>';
    loadUsages();
    return;
  }
  const m = usages.method;
  setMeta(num(usages.total));
  if (!usages.total) {
    body.innerHTML = '<div class="empty">' + esc('Вызовов «' + m.name + '» не найдено. Учитываются вызовы по имени: ' +
      'в своём модуле, через общий модуль и через менеджер объекта.') + '</div>';
    return;
  }
  let h = `<div class="sidenote" id="usagesum">${esc('«' + m.name + '» вызывается ' + num(usages.total) + ' ' +
    plural(usages.total, 'раз', 'раза', 'раз') + ' в ' + num(usages.modules) + ' ' +
    plural(usages.modules, 'модуле', 'модулях', 'модулях'))}</div>`;
  const counts = new Map();
  for (const u of usages.items) counts.set(u.path, (counts.get(u.path) || 0) + 1);
  let path = null;
  usages.items.forEach((u, i) => {
    if (u.path !== path) {
      path = u.path;
      h += `<div class="usegroup" title="${esc(u.path)}"><b>${esc(pathTitle(u.path))}</b>` +
        `<span class="note">${num(counts.get(u.path))}</span></div>`;
    }
    if (u.module_id == null) {
      // A handler the XML names: the platform calls it; no code to show.
      h += `<div class="res bind" data-kind="${esc(u.kind)}" title="${esc(u.path + ':' + u.line)}">` +
        `<span class="ul">${esc(u.line)}</span><span class="l3">${esc(u.text)}</span></div>`;
      return;
    }
    const how = USAGE_KINDS[u.kind] ? `<span class="ukind">${esc(USAGE_KINDS[u.kind])}</span>` : '';
    h += `<div class="res use" tabindex="0" data-use="${i}" data-kind="${esc(u.kind || 'call')}" ` +
      `title="${esc(u.path + ':' + u.line)}">` +
      `<span class="ul">${esc(u.line)}</span><span class="l3">${markCall(u.text, m.name, u.col)}${how}</span></div>`;
  });
  if (usages.items.length < usages.total) {
    const left = usages.total - usages.items.length;
    h += `<button id="usemore" class="more">${esc('Показать ещё ' + num(Math.min(left, USAGES_PAGE)) + ' из ' + num(left))}</button>`;
  }
  body.innerHTML = h;
  drawPreview();
}

// The row chosen (focused, pressed, reached by the arrows): the line
// before it, its own line and the line after, under it, asked for once.
async function selectUsage(i) {
  const u = usages.items[i];
  if (!u || (usages.selected === i && $('usepreview'))) return;
  usages.selected = i;
  const old = $('usepreview');
  if (old) old.remove();
  const key = u.module_id + ':' + u.line, seq = usages.seq;
  if (!usages.around.has(key)) {
    const reply = await apiOrSay('/api/lines_around?' + query({ id: u.module_id, line: u.line }));
    if (!reply || seq !== usages.seq) return;
    usages.around.set(key, reply.lines);
  }
  if (usages.selected === i && Shell.tab() === 'usages') drawPreview();
}

function drawPreview() {
  const u = usages.items[usages.selected];
  const lines = u && usages.around.get(u.module_id + ':' + u.line);
  const row = lines && $('sidebar').querySelector(`[data-use="${usages.selected}"]`);
  if (!row || $('usepreview')) return;
  // The indentation the lines share is left out: the panel is narrow.
  const leads = lines.filter((l) => l.text.trim()).map((l) => l.text.match(/^[ \t]*/)[0]);
  let cut = leads.length ? leads[0].length : 0;
  for (const w of leads) for (let k = 0; k < cut; k++) if (w[k] !== leads[0][k]) cut = k;
  row.insertAdjacentHTML('afterend', '<div class="usepreview" id="usepreview">' + lines.map((l) =>
    `<div class="pl${l.line === u.line ? ' cur' : ''}"><span class="ul">${esc(l.line)}</span><span class="pt">` +
    (l.line === u.line ? markCall(l.text.slice(cut), usages.method.name, u.col - cut) : esc(l.text.slice(cut))) +
    '</span></div>').join('') + '</div>');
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
  const [code, queries] = await Promise.all([apiOrSay('/api/mentions?' + query({ path })),
    apiOrSay('/api/query_mentions?' + query({ path }))]);
  if (!code || !queries) return;
  // One pill per object: its code uses, and its tables in the query texts.
  const rows = code.map((r) => ({ ...r, query_uses: 0 }));
  for (const q of queries) {
    const r = rows.find((c) => c.kind === q.kind && c.object_name === q.object_name);
    if (r) r.query_uses = q.uses;
    else rows.push({ kind: q.kind, object_name: q.object_name, uses: 0, line: q.line, query_uses: q.uses });
  }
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
    `<button class="pill" data-pill="${i}" tabindex="${i ? -1 : 0}" title="Подсветить в модуле и показать все обращения к объекту` +
    `${r.query_uses ? esc(': в коде ' + num(r.uses) + ', в запросах ' + num(r.query_uses)) : ''}">` +
    `${esc(r.kind)}.<b>${esc(r.object_name)}</b>` + (r.uses ? `<span class="muted">${num(r.uses)}</span>` : '') +
    (r.query_uses ? `<span class="muted q">${esc('запросы ' + num(r.query_uses))}</span>` : '') + '</button>').join('');
  bar.hidden = false;
}

// The bar is one Tab stop: the pill last focused (the first at the start);
// Left and Right, Home and End move between the pills, Enter presses one.
function pillKeys(e) {
  const pills = [...$('depbar').querySelectorAll('.pill')];
  const i = pills.indexOf(e.target);
  if (i < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
  const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: pills.length - 1 }[e.key];
  if (to === undefined || !pills[to]) return;
  e.preventDefault();
  pills[to].focus();
}

function pillFocused(e) {
  if (!e.target.matches('.pill')) return;
  for (const p of $('depbar').querySelectorAll('.pill')) p.tabIndex = p === e.target ? 0 : -1;
}

function pillClick(i) {
  const r = state.mentions[i];
  if (!r) return;
  $('findin').value = r.object_name;
  Viewer.findInModule(r.object_name, { line: r.line });
  $('search').value = r.object_name;
  deps.exact = { kind: r.kind, object_name: r.object_name };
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
  if (meta.pinned && meta.pinned.module !== (current ? current.id : null)) meta.pinned = null;
  if (meta.pinned) [cat, name] = [meta.pinned.cat, meta.pinned.name];
  else if (current) [cat, name] = [current.category, current.object_name];
  else if (tree.cat && tree.obj) [cat, name] = [tree.cat, tree.obj];
  else {
    body.innerHTML = '<div class="empty">Откройте модуль или выберите объект в дереве, чтобы увидеть его реквизиты, ' +
      'табличные части и подписки на события.</div>';
    return;
  }
  body.innerHTML = '<div class="sidenote loading">Загрузка…</div>';
  let card;
  try {
    card = await api('/api/meta?' + query({ category: cat, name }));
  } catch (e) {
    if (Shell.tab() === 'meta' && seq === meta.seq) {
      body.innerHTML = e.unreachable ? failedHtml(e.message)
        : `<div class="empty">${esc(e.message + '. Общие модули и формы описываются только свойствами.')}</div>`;
    }
    return;
  }
  if (Shell.tab() !== 'meta' || seq !== meta.seq) return;
  meta.card = card;
  // The places of an attribute stay while the same object's card is asked again.
  if (meta.usage && meta.usage.category === card.category && meta.usage.name === card.name) {
    renderAttributeUsage();
    return;
  }
  meta.usage = null;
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

// `owner`: the tabular section the attributes belong to, or ''.
function attrRows(attrs, owner = '') {
  return attrs.map((a) => `<div class="attr" data-find="${esc(a.name)}" title="${esc((a.synonym || a.name) + ' — найти в открытом модуле')}">` +
    `<span>${esc(a.name)}</span><span class="ty">${esc(a.types)}</span>${usageButton(owner ? owner + '.' + a.name : a.name)}</div>`).join('');
}

// The "Где используется" button of an attribute ("Товары.Количество" for
// one of a tabular section).
function usageButton(attribute) {
  return `<button class="use" data-attrusage="${esc(attribute)}" title="${esc('Где используется ' + attribute)}" ` +
    `aria-label="${esc('Где используется ' + attribute)}">Где используется</button>`;
}

function handlerLink(h) { return `<a class="handler" data-handler="${esc(h)}" tabindex="0">${esc(h)}</a>`; }

function cardHtml(card) {
  const props = card.props || {};
  let h = `<div class="card-head"><div class="kind">${esc(card.kind)}</div><div class="name">${esc(card.name)}</div>` +
    (card.synonym && card.synonym !== card.name ? `<div class="syn">${esc(card.synonym)}</div>` : '') +
    (card.comment ? `<div class="comm">${esc(card.comment)}</div>` : '') + '</div>';
  const standard = props['Стандартные'] || [];
  h += section('Стандартные реквизиты', chips(standard, true) + (standard.length ? '<div class="chips">' +
    (Array.isArray(standard) ? standard : [standard]).map(usageButton).join('') + '</div>' : ''));
  const groups = new Map();
  for (const a of card.attributes || []) {
    if (!groups.has(a.role)) groups.set(a.role, []);
    groups.get(a.role).push(a);
  }
  for (const [role, list] of groups) h += section(ROLE_TITLES[role] || role, attrRows(list), list.length);
  for (const t of card.tabular || []) {
    const attrs = t.attributes || [];
    h += section('Табличная часть ' + t.name, '<div class="chips">' + usageButton(t.name) + '</div>' +
      (attrs.length ? attrRows(attrs, t.name) : '<div class="sidenote">Нет реквизитов</div>'), attrs.length);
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
  h += section('Заимствован в расширениях', Extensions.cardHtml(card), (card.extensions || []).length);
  for (const key of PROP_SECTIONS) {
    const v = props[key];
    if (v === undefined || v === null || (Array.isArray(v) && !v.length)) continue;
    h += section(key, key === 'Формы' ? formChips(card, v) : chips(v, false));
  }
  return h;
}

// The forms of a card: each opens its module.
function formChips(card, forms) {
  const list = (Array.isArray(forms) ? forms : [forms]).filter((v) => v);
  return '<div class="chips">' + list.map((f) => `<button class="chip" data-form="${esc(f)}"` +
    ` data-path="${esc(card.category + '/' + card.name + '/Forms/' + f + '/Ext/Form/Module.bsl')}"` +
    ` title="${esc('Открыть модуль формы ' + f)}">${esc(f)}</button>`).join('') + '</div>';
}

// The places of one attribute of the card shown, in place of the card; a
// press on "К составу объекта" brings the card back.
const HOW_LABELS = { query: 'запрос', this_object: 'ЭтотОбъект', own_module: 'модуль объекта', form_object: 'Объект формы' };

async function showAttributeUsage(attribute, offset = 0) {
  const card = meta.card;
  if (!card) return;
  const seq = ++meta.seq;
  if (!offset) $('sidebar').innerHTML = '<div class="sidenote loading">Ищем, где используется…</div>';
  const reply = await apiOrSay('/api/usage_of_attribute?' + query({ category: card.category, name: card.name, attribute, offset }));
  if (!reply || Shell.tab() !== 'meta' || seq !== meta.seq) return;
  const items = offset && meta.usage ? meta.usage.items.concat(reply.items) : reply.items;
  meta.usage = { category: card.category, name: card.name, attribute, items, totals: reply.totals, next: reply.next };
  renderAttributeUsage();
}

function renderAttributeUsage() {
  const u = meta.usage, card = meta.card;
  const t = u.totals;
  setMeta(num(t.query + t.code));
  $('sidebar').innerHTML = '<button class="more" id="usageback">К составу объекта</button>' +
    `<div class="sidenote">${esc('Где используется ' + card.name + '.' + u.attribute)}</div>` +
    `<div class="deptotal">${esc('В запросах: ' + num(t.query) + ', в коде: ' + num(t.code))}</div>` +
    (u.items.length ? u.items.map((i, k) => {
      const missing = i.id === null || i.id === undefined;
      return `<div class="res${missing ? ' dis' : ''}" tabindex="0" data-attruse="${k}" title="${esc(i.module)}">` +
        `<div class="l1"><b>${esc(u.attribute)}</b><span class="src${i.source === 'query' ? ' q' : ''}">` +
        `${esc(HOW_LABELS[i.how] || i.how)}</span></div>` +
        `<div class="l2">${esc(pathTitle(i.module) + ', строка ' + i.line)}</div></div>`;
    }).join('') : '<div class="empty">Не найдено ни в запросах, ни там, где владелец реквизита в коде однозначен.</div>') +
    (u.next !== null ? '<button class="more" id="attrusemore">Показать ещё</button>' : '');
}

// The card of an object shown from a tree, whatever module is open.
function showCard(cat, name) {
  const current = Viewer.current();
  meta.pinned = { cat, name, module: current ? current.id : null };
  showSide(true);
  setTab('meta');
}

// ---- Subsystems ---------------------------------------------------------

async function renderSubsystems() {
  const body = $('sidebar');
  if (!Shell.features().metadata) {
    body.innerHTML = '<div class="empty">Метаданные не построены. Запустите update-index.ps1: он соберёт подсистемы ' +
      'и их состав из XML выгрузки.</div>';
    return;
  }
  if (!subs.tree) {
    body.innerHTML = '<div class="sidenote loading">Загрузка…</div>';
    const [list, cats] = await Promise.all([apiOrSay('/api/subsystems'),
      tree.wholeCats ? tree.wholeCats : apiOrSay('/api/configuration')]);
    if (!list || !cats) return;
    subs.tree = list;
    tree.wholeCats = cats;
    if (Shell.tab() !== 'subs') return;
  }
  setMeta(num(subs.tree.length) + ' ' + plural(subs.tree.length, 'подсистема', 'подсистемы', 'подсистем'));
  if (!subs.tree.length) {
    body.innerHTML = '<div class="empty">В конфигурации нет подсистем.</div>';
    return;
  }
  const labels = Object.fromEntries(tree.wholeCats.map((c) => [c.key, c.label]));
  body.innerHTML = `<div role="tree" aria-label="Подсистемы">${subsystemRows(subs.tree, '', 1, labels)}</div>`;
}

// The rows of one level: a subsystem row, and under an expanded one its
// nested subsystems, then its objects.
function subsystemRows(level, parent, depth, labels) {
  const pad = (d) => ` style="padding-left:${8 + 14 * (d - 1)}px"`;
  let h = '';
  for (const s of level) {
    const path = parent ? parent + '/' + s.name : s.name;
    const open = subs.open.includes(path);
    const count = s.objects.length;
    h += `<div class="row sub${open ? ' open' : ''}" role="treeitem" aria-level="${depth}" aria-expanded="${open}" tabindex="0"` +
      ` data-sub="${esc(path)}" title="${esc(s.name)}"${pad(depth)}>${icon('i-chev', 'chev')}` +
      `<span class="txt">${esc(s.synonym || s.name)}</span><span class="cnt">${num(count)}</span></div>`;
    if (!open) continue;
    h += '<div class="grp" role="group">' + subsystemRows(s.subsystems, path, depth + 1, labels);
    s.objects.forEach((o, i) => {
      h += `<div class="row sobj" role="treeitem" aria-level="${depth + 1}" tabindex="0" data-sobj="${esc(path)}"` +
        ` data-i="${i}" title="${esc((labels[o.category] || o.category) + '.' + o.name)}"${pad(depth + 1)}>` +
        `${icon(o.modules ? 'i-module' : 'i-cube')}<span class="txt">${esc(o.name)}</span>` +
        `<span class="cnt">${esc(labels[o.category] || o.category)}</span></div>`;
    });
    h += '</div>';
  }
  return h;
}

// The subsystem at `path` ("Продажи/Скидки"), or nothing.
function subsystemAt(path) {
  let level = subs.tree || [], found = null;
  for (const name of path.split('/')) {
    found = level.find((s) => s.name === name);
    if (!found) return null;
    level = found.subsystems;
  }
  return found;
}

// An object of a subsystem: its modules in the tree, or its card.
function openSubsystemObject(o) {
  if (o.modules) revealInTree(o.category, o.name);
  else showCard(o.category, o.name);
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

// The module of a path, or null with the failure shown beside the path.
async function resolveOrSay(path) {
  try {
    return await resolvePath(path);
  } catch (e) {
    msg(e.message + ': ' + path, 'err');
    return null;
  }
}

// ОбщийМодуль.КонтрагентыСобытия.ПередЗаписьюКонтрагента -> that procedure
async function openHandler(handler) {
  const parts = String(handler ?? '').split('.');
  if (parts.length < 3) {
    msg('Не удалось разобрать обработчик ' + handler, 'err');
    return;
  }
  const path = 'CommonModules/' + parts[1] + '/Ext/Module.bsl';
  const r = await resolveOrSay(path);
  if (!r) return;
  if (!(await Viewer.openModule(r.id))) return;
  const current = Viewer.current();
  if (!current || current.id !== r.id) return;
  const want = parts[2].toLowerCase();
  const s = (current.symbols || []).find((x) => String(x.name).toLowerCase() === want);
  if (s) {
    $('findin').value = s.name;
    Viewer.findInModule(s.name, { line: s.line });
    Shell.emit('place-moved');
  }
}

async function openPath(path, line) {
  const r = await resolveOrSay(path);
  if (!r) return;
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

// An object named in code (F12 on Справочники.Пользователи): the tree
// opened at it, filtered by its name, and its card shown.
function showObject(cat, name) {
  openInTree(cat, name, name);
  showCard(cat, name);
}

// The breadcrumbs' jump: the tree shown at the category, or at the object
// alone (filtered by its name) when `obj` is given.
//   (Catalogs, Контрагенты)  ->  Справочники open, filter "Контрагенты", its modules listed
function revealInTree(cat, obj) {
  openInTree(cat, obj, obj);
  showSide(true);
  setTab('tree');
}

// Draws the side view `name` (tree, search, deps, meta, subs), just made current.
function render(name) {
  if (name === 'tree') renderTree();
  else if (name === 'search') renderSearch();
  else if (name === 'deps') loadDeps();
  else if (name === 'subs') renderSubsystems();
  else if (name === 'usages') renderUsages();
  else if (name === 'problems') Problems.render();
  else if (name === 'meta') renderMeta();   // "changes" is drawn by changes.js
}

// ---- Events of the side panel -------------------------------------------

// What a click in the side panel does, by the element it falls in: the
// first selector, in this order, that the target or one of its ancestors
// matches (a row's own buttons before the row).
const SIDE_CLICKS = [
  ...Problems.PROBLEM_CLICKS,
  ['#treewhole', () => {
    tree.whole = !tree.whole;
    Shell.store.set('tree-whole', tree.whole ? '1' : '0');
    openInTree('', '', '');
    renderTree();
  }],
  ['[data-card]', (el) => showCard(tree.cat, el.dataset.card)],
  // The extensions' node: the base object of an adopted one, an object's
  // first module, an extension, the node itself.
  ['[data-extbase]', (el) => {
    const o = Extensions.objectAt(Number(el.dataset.extbase), Number(el.dataset.i));
    if (o) showObject(o.category, o.name);
  }],
  ['[data-extobj]', (el) => {
    const o = Extensions.objectAt(Number(el.dataset.extobj), Number(el.dataset.i));
    if (o && o.modules.length) Viewer.openModule(o.modules[0].id);
    else if (o) msg('У объекта ' + o.name + ' в расширении нет модулей');
  }],
  ['[data-ext]', (el) => {
    Extensions.toggleExtension(Number(el.dataset.ext));
    renderTree();
  }],
  ['[data-exts]', () => {
    Extensions.toggleNode();
    renderTree();
  }],
  ['[data-extopen]', (el) => {
    Extensions.openExtension(Number(el.dataset.extopen));
    showSide(true);
    setTab('tree');
  }],
  ['[data-sub]', (el) => {
    const path = el.dataset.sub;
    subs.open = subs.open.includes(path) ? subs.open.filter((p) => p !== path) : subs.open.concat([path]);
    renderSubsystems();
  }],
  ['[data-sobj]', (el) => {
    const s = subsystemAt(el.dataset.sobj);
    const o = s && s.objects[Number(el.dataset.i)];
    if (o) openSubsystemObject(o);
  }],
  ['[data-expand]', (el) => expandResult(Number(el.dataset.expand))],
  ['[data-resline]', (el) => {
    const r = search.results[Number(el.dataset.resline)];
    if (r) Viewer.openModule(r.id, { line: Number(el.dataset.line), term: search.query });
  }],
  ['#searchmore', () => moreSearch()],
  ['#depsmore', () => moreDeps()],
  ['[data-depsource]', (el) => setDepSource(el.dataset.depsource)],
  ['[data-attrusage]', (el) => showAttributeUsage(el.dataset.attrusage)],
  ['[data-attruse]', (el) => {
    const i = meta.usage && meta.usage.items[Number(el.dataset.attruse)];
    if (i && i.id !== null && i.id !== undefined) Viewer.openModule(i.id, { line: i.line, term: meta.usage.attribute.split('.').pop() });
  }],
  ['#attrusemore', () => showAttributeUsage(meta.usage.attribute, meta.usage.items.length)],
  ['#usageback', () => {
    meta.usage = null;
    renderMeta();
  }],
  ['[data-form]', (el) => openPath(el.dataset.path)],
  ['[data-cat]', (el) => {
    openInTree(el.dataset.cat === tree.cat ? '' : el.dataset.cat, '', '');
    renderTree();
  }],
  ['[data-obj]', (el) => {
    tree.obj = el.dataset.obj === tree.obj ? '' : el.dataset.obj;
    renderObjList();
  }],
  ['[data-mod]', (el) => Viewer.openModule(Number(el.dataset.mod))],
  ['#treemore', () => loadObjects(false)],
  ['[data-res]', (el) => {
    const r = search.results[Number(el.dataset.res)];
    if (r) Viewer.openModule(r.id, { line: r.line, term: search.query });
  }],
  ['[data-dep]', (el) => {
    const r = deps.rows[Number(el.dataset.dep)];
    if (r && r.id !== undefined && r.id !== null) Viewer.openModule(r.id, { line: r.line, term: r.object_name });
  }],
  ['[data-use]', (el) => {
    const u = usages.items[Number(el.dataset.use)];
    if (u) Navigate.jump({ id: u.module_id, line: u.line });
  }],
  ['#usemore', () => loadUsages()],
  ['[data-find]', (el) => findFromSide(el.dataset.find)],
  ['[data-handler]', (el) => openHandler(el.dataset.handler)],
];

function wireSide() {
  const body = $('sidebar');
  new ResizeObserver(placeFilter).observe(body);
  body.addEventListener('click', (e) => dispatch(SIDE_CLICKS, e));
  body.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('[data-handler], .resline')) { e.preventDefault(); e.target.click(); return; }
    activateOnKey(e);
  });
  body.addEventListener('focusin', (e) => {
    const use = e.target.closest('[data-use]');
    if (use) selectUsage(Number(use.dataset.use));
  });
  body.addEventListener('change', (e) => {
    if (e.target.id !== 'optword' && e.target.id !== 'optcase' && e.target.id !== 'optscope') return;
    search.word = $('optword').checked;
    search.matchCase = $('optcase').checked;
    if ($('optscope')) search.scope = $('optscope').value;
    // The box's text, or the last query when the box was emptied.
    if (!$('search').value.trim()) $('search').value = search.query;
    if ($('search').value.trim()) doSearch();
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
  $('depbar').addEventListener('keydown', pillKeys);
  $('depbar').addEventListener('focusin', pillFocused);
}

// The studio's features arrived: the tree gains its whole-configuration switch.
function featuresArrived() {
  if (Shell.tab() === 'tree' && Shell.features().metadata && !$('treewhole') && $('sidebar').querySelector('.row.cat')) {
    renderTree();
  }
  else renderMeta();
}

// The term a view shows: the query of the search results ("search"), the
// object whose references were asked last ("deps"; a pill's object with its
// kind, Перечисления.СтатусыЗаказов, which the studio takes as that object).
function term(name) { return name === 'search' ? search.query : name === 'deps' ? deps.asked : ''; }

// The module the viewer shows (its record, or null for none): the mentions
// bar, the card and the tree's selection follow it.
function moduleShown(rec) {
  if (rec) showMentions(rec.path);
  else clearMentions();
  renderMeta();
  markTreeSelection(rec);
}

// A request that failed leaves no loading note behind: every note of the
// side panel that waits for a reply says the failure instead; the view is
// asked again when it is shown again (or its row pressed again).
function failedHtml(message) { return `<div class="empty failed">${esc(message)}</div>`; }

on('request-failed', ({ message }) => {
  for (const note of $('sidebar').querySelectorAll('.sidenote.loading')) note.outerHTML = failedHtml(message);
});

on('tab-changed', ({ tab }) => render(tab));
on('features-changed', featuresArrived);
on('module-shown', moduleShown);

return Object.freeze({
  render, renderMeta, featuresArrived, term, search: doSearch, markTreeSelection, clearMentions, showMentions,
  revealInTree, showObject, markTerm, showUsages, resolvePath, resolveOrSay, openPath, openHandler, wireSide,
  view: () => structuredClone({ tree: state.tree, search: state.search, deps: state.deps, mentions: state.mentions,
    meta: state.meta, subs: state.subs, usages: state.usages }),
});
})();
provide({ Side });

// The side panel's four views (configuration tree, search results,
// references to an object, object composition), the mentions bar under the
// code, and opening a module by a path written in text.
//
// Replies may come after the user has moved on: every loader notes what it
// asked for and drops a reply that no longer fits.

const TREE_PAGE = 120;

let openedCat = '', openedObj = '';
let treeRows = [], treeQuery = '', treeMore = false, treeTimer = 0;
let searchResults = [], searchQuery = '', searched = false;
let depRows = [], depSeq = 0, depTerm = '';
let mentionRows = [];
let metaSeq = 0, metaCard = null;
const resolveCache = new Map();   // path as written -> /api/resolve reply

// ---- Configuration tree -------------------------------------------------

function renderTree() {
  const body = $('sidebar');
  if (!categories.length) {
    setMeta('');
    body.innerHTML = '<div class="empty">Индекс пуст. Запустите 1c_indexer index.</div>';
    return;
  }
  setMeta(num(categories.length) + ' ' + plural(categories.length, 'раздел', 'раздела', 'разделов'));
  let h = '';
  for (const c of categories) {
    const open = c.key === openedCat;
    const tip = num(c.objects) + ' ' + plural(c.objects, 'объект', 'объекта', 'объектов') + ', ' +
      num(c.modules) + ' ' + plural(c.modules, 'модуль', 'модуля', 'модулей');
    h += `<div class="row cat${open ? ' open' : ''}" role="treeitem" aria-level="1" aria-expanded="${open}" tabindex="0"` +
      ` data-cat="${esc(c.key)}" title="${esc(tip)}">${icon('i-chev', 'chev')}<span class="txt">${esc(c.label)}</span>` +
      `<span class="cnt">${num(c.objects)}</span></div>`;
    if (open) {
      h += `<div class="grp" role="group"><input id="treeq" class="treeq" autocomplete="off" spellcheck="false"` +
        ` placeholder="${esc('Фильтр: ' + lc(c.label))}" aria-label="Фильтр объектов" value="${esc(treeQuery)}">` +
        '<div id="objlist"><div class="sidenote">Загрузка…</div></div></div>';
    }
  }
  body.innerHTML = h;
  if (openedCat) {
    if (treeRows.length) renderObjList();
    else loadObjects(true);
  }
}

async function loadObjects(reset) {
  const cat = openedCat, filter = treeQuery;
  const offset = reset ? 0 : treeRows.length;
  const rows = await apiOrSay('/api/tree?' + query({ category: cat, q: filter, offset }));
  if (!rows) return;
  if (cat !== openedCat || filter !== treeQuery || tab !== 'tree') return;
  treeRows = reset ? rows : treeRows.concat(rows);
  treeMore = rows.length === TREE_PAGE;
  renderObjList();
}

function renderObjList() {
  const box = $('objlist');
  if (!box) return;
  if (!treeRows.length) {
    box.innerHTML = '<div class="empty">Ничего не найдено</div>';
    return;
  }
  let h = '';
  for (const o of treeRows) {
    const open = o.name === openedObj;
    h += `<div class="row obj${open ? ' open' : ''}" role="treeitem" aria-level="2" aria-expanded="${open}" tabindex="0"` +
      ` data-obj="${esc(o.name)}" title="${esc(o.name)}">${icon('i-chev', 'chev')}<span class="txt">${esc(o.name)}</span>` +
      `<span class="cnt">${esc(o.modules)}</span></div>`;
    if (open) h += '<div class="grp" role="group" id="modlist"><div class="sidenote">Загрузка…</div></div>';
  }
  if (treeMore) h += '<button class="more" id="treemore">Показать ещё</button>';
  box.innerHTML = h;
  if (openedObj) {
    const row = box.querySelector('.row.obj.open');
    if (row) row.scrollIntoView({ block: 'nearest' });
    loadObjectModules(openedCat, openedObj);
  }
}

async function loadObjectModules(cat, obj) {
  const rows = await apiOrSay('/api/object?' + query({ category: cat, name: obj }));
  if (!rows) return;
  const box = $('modlist');
  if (cat !== openedCat || obj !== openedObj || !box) return;
  if (!rows.length) {
    box.innerHTML = '<div class="empty">Нет модулей BSL</div>';
    return;
  }
  box.innerHTML = rows.map((m) => {
    const sel = current && current.id === m.id;
    return `<div class="row mod${sel ? ' sel' : ''}" role="treeitem" aria-level="3" aria-selected="${!!sel}" tabindex="0"` +
      ` data-mod="${esc(m.id)}" title="${esc(m.path)}">${icon('i-module')}<span class="txt">${esc(modKind(m.path))}</span>` +
      `<span class="cnt">${num(m.lines)}</span></div>`;
  }).join('');
}

// The tree's module rows that show the open module are selected.
function markTreeSelection() {
  for (const r of document.querySelectorAll('#sidebar .row.mod')) {
    const sel = !!current && Number(r.dataset.mod) === current.id;
    r.classList.toggle('sel', sel);
    r.setAttribute('aria-selected', String(sel));
  }
}

// ---- Configuration search -----------------------------------------------

async function doSearch() {
  const q = $('search').value.trim();
  if (!q) {
    showSide(true);
    setTab('tree');
    return;
  }
  msg('Поиск…', 'sticky');
  const rows = await apiOrSay('/api/search?' + query({ q }));
  if (!rows) return;
  searchResults = rows;
  searchQuery = q;
  searched = true;
  showSide(true);
  setTab('search');
  if (rows.length >= 60) msg('Показаны первые 60 модулей');
  else msg('');
}

function renderSearch() {
  const body = $('sidebar');
  if (searched) setMeta(num(searchResults.length) + ' ' + plural(searchResults.length, 'модуль', 'модуля', 'модулей'));
  if (!searchResults.length) {
    body.innerHTML = '<div class="empty">' + (searched
      ? 'Совпадений нет. Проверьте написание или поищите по части имени.'
      : 'Введите имя объекта, процедуры или фрагмент кода и нажмите Enter.') + '</div>';
    return;
  }
  body.innerHTML = searchResults.map((r, i) => {
    const where = (catLabel[r.category] || r.category) + (r.line ? ', строка ' + r.line : '');
    return `<div class="res" tabindex="0" data-res="${i}" title="${esc(r.path)}">` +
      `<div class="l1"><b>${markTerm(r.object_name, searchQuery)}</b><span class="note">${esc(modKind(r.path))}</span></div>` +
      `<div class="l2">${esc(where)}</div>` +
      (r.excerpt ? `<div class="l3">${markTerm(r.excerpt, searchQuery)}</div>` : '') + '</div>';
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
  const term = $('search').value.trim() || (current ? current.object_name : '');
  if (!term) {
    body.innerHTML = '<div class="empty">Введите имя объекта в поле поиска, чтобы увидеть, где к нему обращаются.</div>';
    return;
  }
  body.innerHTML = '<div class="sidenote">Ищем обращения…</div>';
  const seq = ++depSeq;
  const rows = await apiOrSay('/api/deps?' + query({ q: term }));
  if (!rows) return;
  if (tab !== 'deps' || seq !== depSeq) return;
  depRows = rows;
  depTerm = term;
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

async function loadMentions(path) {
  const rows = await apiOrSay('/api/mentions?' + query({ path }));
  if (!rows) return;
  if (!current || current.path !== path) return;
  mentionRows = rows;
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
  const r = mentionRows[i];
  if (!r) return;
  $('findin').value = r.object_name;
  findInModule(r.object_name, { line: r.line });
  $('search').value = r.object_name;
  showSide(true);
  setTab('deps');
}

// ---- Object composition -------------------------------------------------

const ROLE_TITLES = { 'Реквизит': 'Реквизиты', 'Измерение': 'Измерения', 'Ресурс': 'Ресурсы', 'ЗначениеПеречисления': 'Значения перечисления' };
const PROP_SECTIONS = ['Движения', 'Флаги', 'ПовторноеИспользование', 'ВидРегистра', 'Периодичность', 'Тип', 'Метод',
  'Владельцы', 'Формы', 'Команды', 'Макеты'];

async function renderMeta() {
  if (tab !== 'meta') return;
  const body = $('sidebar');
  setMeta('');
  const seq = ++metaSeq;
  if (!features.metadata) {
    body.innerHTML = '<div class="empty">Метаданные не построены. Запустите update-index.ps1: он соберёт реквизиты, ' +
      'табличные части и подписки из XML выгрузки.</div>';
    return;
  }
  let cat, name;
  if (current) [cat, name] = [current.category, current.object_name];
  else if (openedCat && openedObj) [cat, name] = [openedCat, openedObj];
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
    if (tab === 'meta' && seq === metaSeq) {
      body.innerHTML = `<div class="empty">${esc(e.message + '. Общие модули и формы описываются только свойствами.')}</div>`;
    }
    return;
  }
  if (tab !== 'meta' || seq !== metaSeq) return;
  metaCard = card;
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
  if (!current) {
    msg('Откройте модуль, чтобы искать в нём');
    return;
  }
  $('findin').value = name;
  findInModule(name);
}

// ---- Opening by handler or path -----------------------------------------

async function resolvePath(path) {
  if (resolveCache.has(path)) return resolveCache.get(path);
  const r = await api('/api/resolve?' + query({ path }));
  resolveCache.set(path, r);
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
  if (!(await openModule(r.id)) || !current || current.id !== r.id) return;
  const want = parts[2].toLowerCase();
  const s = (current.symbols || []).find((x) => String(x.name).toLowerCase() === want);
  if (s) {
    $('findin').value = s.name;
    findInModule(s.name, { line: s.line });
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
  await openModule(r.id, line ? { line } : {});
}

// ---- Events of the side panel -------------------------------------------

function wireSide() {
  const body = $('sidebar');
  body.addEventListener('click', (e) => {
    const t = e.target;
    const cat = t.closest('[data-cat]');
    if (cat) {
      openedCat = cat.dataset.cat === openedCat ? '' : cat.dataset.cat;
      openedObj = '';
      treeQuery = '';
      treeRows = [];
      treeMore = false;
      renderTree();
      return;
    }
    const obj = t.closest('[data-obj]');
    if (obj) {
      openedObj = obj.dataset.obj === openedObj ? '' : obj.dataset.obj;
      renderObjList();
      return;
    }
    const mod = t.closest('[data-mod]');
    if (mod) { openModule(Number(mod.dataset.mod)); return; }
    if (t.closest('#treemore')) { loadObjects(false); return; }
    const res = t.closest('[data-res]');
    if (res) {
      const r = searchResults[Number(res.dataset.res)];
      if (r) openModule(r.id, { line: r.line, term: searchQuery });
      return;
    }
    const dep = t.closest('[data-dep]');
    if (dep) {
      const r = depRows[Number(dep.dataset.dep)];
      if (r && r.id !== undefined && r.id !== null) openModule(r.id, { line: r.line, term: r.object_name });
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
    clearTimeout(treeTimer);
    treeTimer = setTimeout(() => {
      const box = $('treeq');
      if (!box) return;
      treeQuery = box.value.trim();
      openedObj = '';
      loadObjects(true);
    }, 250);
  });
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

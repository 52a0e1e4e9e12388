// The frame of the page: panel switching, splitters, the status bar, the
// page-wide keys, the address with its history, the keyboard of trees and
// lists, and the quick panel that opens a module by name or goes to a line.
// The helpers every panel uses live under lib/ (dom, text, http, storage,
// events); the frame hands them on in its namespace, so a panel reads them
// all from Shell.
//
// Each module is one panel with one namespace: Shell (this frame), Side (the
// side panel), Viewer (the code viewer), AI (the chat and its extension
// mode). A panel keeps its variables in one state object that only its own
// module writes. A panel that has something to tell publishes an event
// (lib/events.js) and the panels that care subscribe:
//   emit('module-shown', rec)        the viewer shows a module (null: none)
//   on('tab-changed', ({tab}) => …)  the side panel draws the view chosen
// A panel that asks another for a value, or has it do its own job, calls it:
//   Viewer.current().path            the open module's path, read
//   Shell.setTab('deps')             the frame switches the side view
//   Side.revealInTree(cat, obj)      the side panel opens its own tree
// A panel imports the ones loaded before it from their modules, and those
// loaded after it from panels.js (see there why).

import { TABLES } from './tables.js';
import { Side, Viewer, AI, Navigate } from './panels.js';
import { $, esc, icon, inField, copyText, dispatch, roving } from './lib/dom.js';
import { plural, num, lc, cap, segs } from './lib/text.js';
import { api, apiOrSay, stream, query, UNREACHABLE } from './lib/http.js';
import { store, session } from './lib/storage.js';
import { on, emit } from './lib/events.js';

export const Shell = (() => {

// The frame's state: the page-wide facts every panel reads through the
// getters below.
const state = {
  tab: 'tree',          // side panel shown: tree, search, deps, meta, subs
  features: {},         // the reply of /api/features
  categories: [],       // the reply of /api/categories
  catLabel: {},         // category key -> its label, from the same reply
  notifyTimer: 0,
  sideScroll: {},       // side view -> the scroll offset it had when left
  history: { address: null, applying: 0, recorded: '' },   // see "Address and history"
  focus: { key: '', held: false, typed: '', typedAt: 0 },   // see "Trees and lists"
  quick: { mode: '', modules: null, more: false, shown: [], active: 0, back: null },
};

// ---- Text helpers -------------------------------------------------------

// The kind of a module by its path; the labels are the program's own
// (TABLES.MODULE_KINDS), capitalised here as they stand alone.
// Catalogs/Контрагенты/Forms/ФормаЭлемента/Ext/Form/Module.bsl -> Форма ФормаЭлемента
// Catalogs/Контрагенты/Ext/ObjectModule.bsl                     -> Модуль объекта
function modKind(path) {
  const s = segs(path).filter((x) => x !== 'Ext');
  const stem = (s[s.length - 1] || '').replace(/\.bsl$/i, '');
  for (const [word, prefix] of [['Forms', 'Форма '], ['Commands', 'Команда ']]) {
    const i = s.indexOf(word);
    if (i >= 0 && i + 1 < s.length) return prefix + s[i + 1];
  }
  return Object.hasOwn(TABLES.MODULE_KINDS, stem) ? cap(TABLES.MODULE_KINDS[stem]) : stem;
}

// Catalogs -> Справочники; a key the index did not list stays as it is.
function categoryLabel(key) { return state.catLabel[key] || key; }

// Catalogs/Контрагенты/Ext/ObjectModule.bsl -> Справочники.Контрагенты, модуль объекта
// Extensions/Исправления/Catalogs/… -> Расширение Исправления: Справочники.Контрагенты, модуль объекта
function pathTitle(path) {
  const s = segs(path);
  if (s[0] === 'Extensions' && s.length > 3) return 'Расширение ' + s[1] + ': ' + pathTitle(s.slice(2).join('/'));
  const label = categoryLabel(s[0]);
  return label + '.' + (s[1] || '') + ', ' + lc(modKind(path));
}

// ---- Notifications -------------------------------------------------------

// kind: "err" (red, 10 s), "sticky" (stays until replaced) or none (5 s).
function msg(text, kind) {
  const n = $('notify');
  text = text || '';
  n.textContent = text;
  n.title = text;
  n.className = 'item' + (kind === 'err' ? ' err' : '');
  clearTimeout(state.notifyTimer);
  state.notifyTimer = 0;
  if (text && kind !== 'sticky') {
    state.notifyTimer = setTimeout(() => { n.textContent = ''; n.title = ''; state.notifyTimer = 0; }, kind === 'err' ? 10000 : 5000);
  }
}

// A request of apiOrSay failed, or any request found the studio
// unreachable: the message in the status bar.
on('request-failed', ({ message }) => msg(message, 'err'));
on('studio-down', ({ message }) => msg(message, 'err'));

// ---- Panels -------------------------------------------------------------

const PANEL_TITLES = { tree: 'Конфигурация', search: 'Результаты поиска', deps: 'Обращения к объекту', meta: 'Состав объекта',
  subs: 'Подсистемы', usages: 'Где вызывается', calls: 'Иерархия вызовов', problems: 'Проблемы',
  changes: 'Изменения' };

function sideShown() { return !$('app').classList.contains('no-side'); }
function aiShown() { return !$('app').classList.contains('no-ai'); }

function showSide(visible) {
  $('app').classList.toggle('no-side', !visible);
  markRail();
}

function showAI(visible, remember) {
  $('app').classList.toggle('no-ai', !visible);
  $('aitoggle').classList.toggle('active', !!visible);
  if (remember && window.innerWidth >= 1100) store.set('ai-hidden', visible ? '0' : '1');
  markRail();
}

// A rail button is pressed while its panel is on screen.
function markRail() {
  const side = sideShown();
  for (const p of Object.keys(PANEL_TITLES)) $('tab-' + p).setAttribute('aria-pressed', String(side && p === state.tab));
  $('aitoggle').setAttribute('aria-pressed', String(aiShown()));
}

function railClick(name) {
  if (name === state.tab && sideShown()) {
    showSide(false);
  } else {
    showSide(true);
    setTab(name);
  }
}

// Views that are drawn again from the rows they hold come back where they
// were left; the others, asked anew each time, open at their top.
const SIDE_KEEPS_PLACE = { tree: true, search: true };

// Shows the side view `name` (tree, search, deps, meta, subs, usages, calls) and has
// the side panel draw it. options.top: the view holds new rows and opens at its top.
function setTab(name, options = {}) {
  const body = $('sidebar');
  state.sideScroll[state.tab] = body.scrollTop;
  if (options.top) state.sideScroll[name] = 0;
  state.tab = name;
  for (const p of Object.keys(PANEL_TITLES)) $('tab-' + p).classList.toggle('active', p === name);
  markRail();
  $('sidetitle').textContent = PANEL_TITLES[name];
  setMeta('');
  emit('tab-changed', { tab: name });
  body.scrollTop = SIDE_KEEPS_PLACE[name] ? state.sideScroll[name] || 0 : 0;
  sideChanged();
}

function setMeta(text) { $('sidemeta').textContent = text || ''; }

function toggleTheme() {
  const next = document.documentElement.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-theme', next);
  store.set('theme', next);
}

const MIN_PANEL = 220;
const SPLIT_STEP = 10;        // px per arrow key; Shift moves five steps

// The widest a panel may be: half the window, never below MIN_PANEL.
function maxPanel() { return Math.max(window.innerWidth / 2, MIN_PANEL); }

// Sets a panel's width, kept within [220 px, half the window] (the lower
// bound wins), and tells its splitter.
function setPanelWidth(splitter, property, width) {
  width = Math.round(Math.max(Math.min(width, window.innerWidth / 2), MIN_PANEL));
  $('app').style.setProperty(property, width + 'px');
  splitter.setAttribute('aria-valuenow', String(width));
  splitter.setAttribute('aria-valuemax', String(Math.round(maxPanel())));
}

function storeWidth(property) {
  const value = getComputedStyle($('app')).getPropertyValue(property).trim();
  if (value) store.set(property, value);
}

// A splitter changes the width of its panel: the side panel grows with the
// pointer's travel to the right, the AI panel with travel to the left.
// From the keyboard the splitter moves the same way: ArrowRight moves it
// right (the side panel grows, the AI panel shrinks), Home and End give
// the narrowest and the widest panel.
function wireSplitter(splitter, property, panel, direction) {
  const width = () => $(panel).getBoundingClientRect().width;
  splitter.tabIndex = 0;
  splitter.setAttribute('aria-valuemin', String(MIN_PANEL));
  splitter.setAttribute('aria-valuemax', String(Math.round(maxPanel())));
  splitter.setAttribute('aria-valuenow', String(parseInt(getComputedStyle($('app')).getPropertyValue(property), 10) || MIN_PANEL));
  splitter.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    splitter.setPointerCapture(e.pointerId);
    splitter.classList.add('drag');
    const startX = e.clientX;
    const startWidth = width();
    const move = (ev) => setPanelWidth(splitter, property, startWidth + direction * (ev.clientX - startX));
    const up = () => {
      splitter.removeEventListener('pointermove', move);
      splitter.removeEventListener('pointerup', up);
      splitter.removeEventListener('pointercancel', up);
      splitter.classList.remove('drag');
      storeWidth(property);
    };
    splitter.addEventListener('pointermove', move);
    splitter.addEventListener('pointerup', up);
    splitter.addEventListener('pointercancel', up);
  });
  splitter.addEventListener('keydown', (e) => {
    const step = (e.shiftKey ? 5 : 1) * SPLIT_STEP;
    let to;
    if (e.key === 'ArrowRight') to = width() + direction * step;
    else if (e.key === 'ArrowLeft') to = width() - direction * step;
    else if (e.key === 'Home') to = MIN_PANEL;
    else if (e.key === 'End') to = maxPanel();
    else return;
    e.preventDefault();
    setPanelWidth(splitter, property, to);
    storeWidth(property);
  });
}

function indexLine(s) {
  return 'Индекс: ' + num(s.modules) + ' ' + plural(s.modules, 'модуль', 'модуля', 'модулей') + ', ' +
    num(s.symbols) + ' ' + plural(s.symbols, 'процедура', 'процедуры', 'процедур') + ', ' +
    num(s.refs) + ' ' + plural(s.refs, 'обращение', 'обращения', 'обращений');
}

// Enter or Space on a focused row acts as a click.
function activateOnKey(e) {
  if ((e.key === 'Enter' || e.key === ' ') && e.target.matches('.row, .res, [role=treeitem]')) {
    e.preventDefault();
    e.target.click();
  }
}

function wireShell() {
  $('themebtn').addEventListener('click', toggleTheme);
  for (const p of Object.keys(PANEL_TITLES)) $('tab-' + p).addEventListener('click', () => railClick(p));
  $('aitoggle').addEventListener('click', () => {
    if (aiShown()) {
      showAI(false, true);
    } else {
      showAI(true, true);
      $('prompt').focus();
    }
  });
  $('aiclose').addEventListener('click', () => showAI(false, true));
  // The rail and the AI panel's mode switch are one Tab stop each.
  roving($('rail'), 'button', 'vertical');
  roving($('modesw'), 'button');
  wireSplitter($('split-side'), '--side-size', 'side', 1);
  wireSplitter($('split-ai'), '--ai-size', 'aipane', -1);
  wireRows($('sidebar'));
  wireQuick();
  markRail();
  document.addEventListener('keydown', (e) => {
    if (e.key === '/' && !e.ctrlKey && !e.metaKey && !e.altKey && !inField(document.activeElement)) {
      e.preventDefault();
      showSide(true);
      $('search').focus();
      $('search').select();
    } else if ((e.ctrlKey || e.metaKey) && e.code === 'KeyF' && Viewer.current()) {
      e.preventDefault();
      $('findin').focus();
      $('findin').select();
    } else if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.code === 'KeyP' || e.code === 'KeyG')) {
      // The physical key, as for Ctrl+F; the browser's printing and find-next are suppressed.
      e.preventDefault();
      openQuick(e.code === 'KeyP' ? 'module' : 'line');
    }
  });
  document.addEventListener('keydown', escapeFloating);
  document.addEventListener('pointerdown', pressOutside);
  for (const type of ['click', 'auxclick', 'keydown', 'change']) document.addEventListener(type, followUser);
}

// ---- Floating panels ------------------------------------------------------

// In a narrow window the side and AI panels float over the editor (see the
// style sheet's breakpoints); Escape or a press outside puts them away.
function floatingSide() { return sideShown() && window.matchMedia('(max-width: 720px)').matches; }
function floatingAI() { return aiShown() && window.matchMedia('(max-width: 1100px)').matches; }

// Escape closes the topmost floating panel: the quick panel, then the AI
// panel, then the side panel. A key that a field used already is left alone.
function escapeFloating(e) {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  if (state.quick.mode) closeQuick();
  else if (floatingAI()) { showAI(false, false); $('aitoggle').focus(); }
  else if (floatingSide()) showSide(false);
  else return;
  e.preventDefault();
}

function pressOutside(e) {
  const t = e.target;
  if (state.quick.mode && !t.closest('#quick')) closeQuick({ keepFocus: true });
  if (floatingAI() && !t.closest('#aipane, #aitoggle')) showAI(false, false);
  if (floatingSide() && !t.closest('#side, #rail')) showSide(false);
}

// ---- Address and history ------------------------------------------------
//
// The address says what is open, in paths rather than ids, so that a copied
// address opens the same place in any studio over the same configuration:
//   #/CommonModules/ОбщегоНазначения/Ext/Module.bsl:2042      a module at a line
//   #/Catalogs/Контрагенты/Ext/ObjectModule.bsl?search=ИНН     beside it the search results for ИНН
//   #/?refs=Контрагенты                                        the references to Контрагенты alone
//   #/Documents/Заказ/Ext/ObjectModule.bsl:12?card             beside it the object's composition
//   #/?view=NAME                                               any other side view of the rail
// The history entry's state keeps what the address leaves out: the find
// text and the open tabs, each with its find text and current line, so a
// reload brings the tabs back.
//
// Every navigation (a module opened, by any way, and a jump to a line) is
// an entry of its own, so Back and Forward move through them; smaller
// moves (a click on a line, a step through the find hits, a tab closed, a
// side view switched or searched anew) only bring the entry up to date.

// {path, line, side, q} -> "#/path:line?side=q"; the start page has no hash.
//   {path: 'A/B/Ext/Module.bsl', line: 7, side: 'search', q: 'x y'} -> "#/A/B/Ext/Module.bsl:7?search=x%20y"
function addressOf(place) {
  let a = '#/' + (place.path ? segs(place.path).map(encodeURIComponent).join('/') : '');
  if (place.path && place.line) a += ':' + place.line;
  if (place.side === 'search' || place.side === 'deps') a += '?' + (place.side === 'deps' ? 'refs' : 'search') + '=' + encodeURIComponent(place.q || '');
  else if (place.side === 'meta') a += '?card';
  else if (place.side && place.side !== 'tree') a += '?view=' + encodeURIComponent(place.side);
  return a === '#/' ? location.pathname + location.search : a;
}

// The place an address names; nothing but the tree for a hash that is not
// one of ours.
//   "#/A/B/Ext/Module.bsl:7?refs=Б"  ->  {path: 'A/B/Ext/Module.bsl', line: 7, side: 'deps', q: 'Б'}
function placeOf(hash) {
  const place = { path: '', line: 0, side: 'tree', q: '' };
  if (!hash.startsWith('#/')) return place;
  const [where, params = ''] = hash.slice(2).split('?', 2);
  const m = where.match(/^(.*?)(?::(\d+))?$/);
  try {
    place.path = m[1].split('/').map(decodeURIComponent).join('/');
  } catch (e) {
    place.path = '';
  }
  place.line = place.path && m[2] ? Number(m[2]) : 0;
  for (const pair of params.split('&')) {
    const [key, value = ''] = pair.split('=');
    let q = '';
    try { q = decodeURIComponent(value); } catch (e) { q = ''; }
    if (key === 'search' || key === 'refs') Object.assign(place, { side: key === 'refs' ? 'deps' : 'search', q });
    else if (key === 'card') place.side = 'meta';
    else if (key === 'view' && Object.hasOwn(PANEL_TITLES, q)) place.side = q;
  }
  return place;
}

// What is open now, as a place and the rest of a history entry.
function entryNow() {
  const v = Viewer.view();
  const current = v.current;
  const place = { path: current ? current.path : '', line: current ? v.curLine : 0, side: state.tab, q: '' };
  if (state.tab === 'search' || state.tab === 'deps') place.q = Side.term(state.tab);
  if (state.tab === 'search' && !place.q) place.side = 'tree';
  const term = current ? $('findin').value : '';
  const tabs = v.tabs.map((t) => current && t.id === current.id
    ? { path: t.path, cur: v.curLine, term, scroll: 0 }
    : { path: t.path, cur: t.cur, term: t.term, scroll: t.scroll });
  return { place, term, tabs };
}

// Writes what is open into the address: a new entry when `push` and the
// place differs from the entry's own, else the entry brought up to date.
// Nothing is written while an entry is being applied.
function record(push) {
  const h = state.history;
  if (h.applying) return;
  const entry = entryNow();
  const address = addressOf(entry.place);
  const seen = JSON.stringify(entry);
  if (push && h.address !== null && address !== h.address) history.pushState(entry, '', address);
  else if (seen !== h.recorded || address !== h.address) history.replaceState(entry, '', address);
  h.address = address;
  h.recorded = seen;
}

// A navigation happened (a module opened, a line jumped to): a new entry.
function navigated() { record(true); }

// The open place moved on its own (a procedure found after its module
// opened): the entry follows.
function placeMoved() { if (state.history.address !== null) record(false); }

// The side view was switched, or shows a new search or references term:
// the entry is brought up to date, so that Back returns to a place with
// the side view it was left with.
function sideChanged() {
  if (state.history.address !== null) record(false);
}

// After a click or key in the editor or the side panel the entry follows
// the current line, the tabs and the find text; choosing a procedure is a
// jump of its own. Another module shown is left to the opening's own
// entry, unless the editor was emptied.
function followUser(e) {
  const h = state.history;
  // The path of the event as it began: a closed tab's button is gone by now.
  if (h.address === null || !e.composedPath().some((n) => n.id === 'editor' || n.id === 'side')) return;
  const path = Viewer.current() ? Viewer.current().path : '';
  if (path && path !== placeOf(h.address.startsWith('#') ? h.address : '').path) return;
  record(false);
}

// Opens the module at `path` as the entry says, resolving the path in this
// studio; false when it is not in the index (the failure is shown).
async function openPlacePath(path, options) {
  const r = await Side.resolveOrSay(path);
  return r ? Viewer.openModule(r.id, options) : false;
}

function lineOptions(line, term) {
  const o = {};
  if (line) o.line = line;
  if (term) o.term = term;
  return o;
}

// The entry's tabs that are not open (after a reload): resolved in this
// studio and put back into the strip, each fetched when it is first shown.
async function restoreTabs(entry) {
  const open = new Set(Viewer.view().tabs.map((t) => t.path));
  const wanted = ((entry && Array.isArray(entry.tabs)) ? entry.tabs : []).filter((t) => t && t.path && !open.has(t.path));
  const found = await Promise.all(wanted.map((t) => Side.resolvePath(t.path).catch(() => null)));
  Viewer.addTabs(wanted.flatMap((t, i) => found[i]
    ? [{ id: found[i].id, path: found[i].path, object_name: segs(found[i].path)[1] || '', cur: Number(t.cur) || 0,
      term: String(t.term ?? ''), scroll: Number(t.scroll) || 0 }]
    : []));
}

// Shows a history entry: its module at its line, its side view; at
// start-up also its tabs. `entry` may be null for an address typed or
// pasted by hand.
async function applyEntry(entry, hash, withTabs) {
  const h = state.history;
  const place = placeOf(hash);
  h.applying++;
  try {
    if (withTabs) await restoreTabs(entry);
    // The open module's own entry without a line is its top: line 1.
    const same = place.path && Viewer.current() && Viewer.current().path === place.path;
    if (place.path) await openPlacePath(place.path, lineOptions(place.line || (same ? 1 : 0), entry ? entry.term : ''));
    else if (Viewer.current()) Viewer.clearEditor();
    await showSidePlace(place);
  } finally {
    h.applying--;
  }
  record(false);
}

async function showSidePlace(place) {
  if (place.side === 'search') {
    // The results held are drawn again; other ones are asked for.
    if (Side.term('search') !== place.q) {
      $('search').value = place.q;
      await Side.search();
    } else if (state.tab !== 'search') {
      showSide(true);
      setTab('search');
    }
  } else if (place.side === 'deps') {
    if (state.tab !== 'deps' || Side.term('deps') !== place.q) {
      $('search').value = place.q;
      showSide(true);
      setTab('deps', { top: true });
    }
  } else if (state.tab !== place.side) {
    if (place.side === 'meta') showSide(true);
    setTab(place.side);
  }
}

// Start-up: the place of the address and the tabs of the entry, as a
// reload or a copied address left them; the entry's Back and Forward from
// then on.
async function restorePlace() {
  window.addEventListener('popstate', (e) => applyEntry(e.state, location.hash));
  state.history.address = '';
  await applyEntry(history.state, location.hash, true);
}

// ---- Trees and lists ------------------------------------------------------
//
// The keyboard of the side panel's tree (role tree) and result lists (.res
// rows and the .resline rows of a result's every line), over whatever rows
// are drawn there: one Tab stop per tree or list (the row last focused,
// else the selected one, else the first), arrows, Home and End; in the tree
// also Right and Left to expand, collapse and move between levels, and
// type-ahead; in a list Right and Left press a row's own expand button
// (which Tab passes over) and Left goes from a line back to its result. A row is known across redraws by its
// data-* attributes, so the focus stays on "the same" row when the panel
// draws it anew.

const TYPE_AHEAD_MS = 600;
const LIST_ROWS = '.res, .resline';
const ROWS = '[role=treeitem], ' + LIST_ROWS;

function rowKey(el) { return JSON.stringify(Object.assign({ level: el.getAttribute('aria-level') || '' }, el.dataset)); }

function visible(el) { return el.getClientRects().length > 0; }

// The rows of a row's tree or list, and of those the ones shown: the rows
// the keys move over.
function groupOf(row) {
  const tree = row.closest('[role=tree]');
  return [...(tree ? tree.querySelectorAll('[role=treeitem]') : (row.closest('#sidebar') || row.parentElement).querySelectorAll(LIST_ROWS))];
}
function rowsOf(row) { return groupOf(row).filter(visible); }

function levelOf(el) {
  const n = Number(el.getAttribute('aria-level'));
  if (n) return n;
  let level = 1;
  for (let p = el.parentElement; p && p.getAttribute('role') !== 'tree'; p = p.parentElement) if (p.getAttribute('role') === 'group') level++;
  return level;
}

// The focus on a row, which becomes its group's Tab stop (see wireRows).
function focusRow(el) {
  if (!el) return;
  el.focus();
  el.scrollIntoView({ block: 'nearest' });
}

function typeAhead(rows, from, ch) {
  const f = state.focus;
  const now = Date.now();
  f.typed = now - f.typedAt < TYPE_AHEAD_MS ? f.typed + ch : ch;
  f.typedAt = now;
  const want = f.typed.toLocaleLowerCase();
  const start = f.typed.length > 1 ? from : from + 1;   // a new letter looks past the row itself
  for (let k = 0; k < rows.length; k++) {
    const r = rows[(start + k) % rows.length];
    if (r.textContent.trim().toLocaleLowerCase().startsWith(want)) return r;
  }
  return null;
}

function rowKeys(e) {
  const row = e.target.closest(ROWS);
  if (!row || row !== e.target || e.altKey || e.ctrlKey || e.metaKey) return;
  const rows = rowsOf(row);
  const i = rows.indexOf(row);
  const inTree = row.getAttribute('role') === 'treeitem';
  const expanded = row.getAttribute('aria-expanded');
  let to = null;
  if (e.key === 'ArrowDown') to = rows[i + 1];
  else if (e.key === 'ArrowUp') to = rows[i - 1];
  else if (e.key === 'Home') to = rows[0];
  else if (e.key === 'End') to = rows[rows.length - 1];
  else if (inTree && e.key === 'ArrowRight') {
    if (expanded === 'false') { e.preventDefault(); row.click(); return; }
    if (expanded === 'true' && rows[i + 1] && levelOf(rows[i + 1]) > levelOf(row)) to = rows[i + 1];
  } else if (inTree && e.key === 'ArrowLeft') {
    if (expanded === 'true') { e.preventDefault(); row.click(); return; }
    const level = levelOf(row);
    for (let k = i - 1; k >= 0 && !to; k--) if (levelOf(rows[k]) < level) to = rows[k];
  } else if (inTree && e.key.length === 1 && e.key !== ' ') {
    to = typeAhead(rows, i, e.key);
  } else if (!inTree && (e.key === 'ArrowRight' || e.key === 'ArrowLeft')) {
    const toggle = row.querySelector(':scope > [aria-expanded]');
    if (toggle && toggle.getAttribute('aria-expanded') === String(e.key === 'ArrowLeft')) { e.preventDefault(); toggle.click(); return; }
    if (e.key === 'ArrowRight' || row.matches('.res')) return;
    for (let k = i - 1; k >= 0 && !to; k--) if (rows[k].matches('.res')) to = rows[k];
  } else {
    return;
  }
  e.preventDefault();
  focusRow(to);
}

// After each redraw: one Tab stop per tree and list, and the focus back on
// its row when the redraw took the focused row away.
function settleRows(box) {
  const f = state.focus;
  const groups = [...box.querySelectorAll('[role=tree]')].map((t) => [...t.querySelectorAll('[role=treeitem]')]);
  const res = [...box.querySelectorAll(LIST_ROWS)];
  if (res.length) groups.push(res);
  for (const b of box.querySelectorAll('.res button')) b.tabIndex = -1;
  for (const rows of groups) {
    if (!rows.length) continue;
    const shown = rows.filter(visible);
    const stop = rows.find((r) => rowKey(r) === f.key) || shown.find((r) => r.getAttribute('aria-selected') === 'true') ||
      shown[0] || rows[0];
    for (const r of rows) r.tabIndex = r === stop ? 0 : -1;
    if (f.held && (!document.activeElement || document.activeElement === document.body)) stop.focus({ preventScroll: true });
  }
}

function wireRows(box) {
  box.addEventListener('keydown', rowKeys);
  box.addEventListener('focusin', (e) => {
    const row = e.target.closest(ROWS);
    if (row && row === e.target) {
      state.focus.key = rowKey(row);
      for (const r of groupOf(row)) r.tabIndex = r === row ? 0 : -1;
    }
    state.focus.held = !!row && row === e.target;
  });
  // Focus that leaves for another element, or a press elsewhere, is the
  // user's own move; focus that drops to the body is a redraw's, which
  // settleRows gives back.
  box.addEventListener('focusout', (e) => { if (e.relatedTarget) state.focus.held = false; });
  document.addEventListener('pointerdown', (e) => { if (!box.contains(e.target)) state.focus.held = false; }, true);
  new MutationObserver(() => settleRows(box)).observe(box, { childList: true, subtree: true });
}

// ---- Quick panel: a module by name, a line by number ---------------------

const QUICK_SHOWN = 50;

// How well `query` runs through `text` as a subsequence, or -1 when it
// does not: letters in a row and letters at the start of a word (after a
// non-letter or a capital after a small letter) count more, gaps less.
//   ('общназ', 'ОбщегоНазначения Модуль')  ->  a match: О-б-щ at the start, Н-а-з at the capital
//   ('мод', 'Контрагенты Модуль объекта')  ->  a match at the start of "Модуль"
//   ('зк', 'Контрагенты')                  ->  -1
function fuzzyScore(query, text) {
  const low = text.toLocaleLowerCase();
  let score = 0, at = 0, last = -2;
  for (const ch of query) {
    const k = low.indexOf(ch, at);
    if (k < 0) return -1;
    const prev = k > 0 ? text[k - 1] : ' ';
    const wordStart = k === 0 || !/[\p{L}\p{N}]/u.test(prev) || (text[k] !== low[k] && prev === low[k - 1]);
    score += 1 + (k === last + 1 ? 4 : 0) + (wordStart ? 3 : 0) - Math.min(k - at, 10) * 0.1;
    last = k;
    at = k + 1;
  }
  return score;
}

// The module list entries scored against the query, best first; the whole
// list by name when the query is empty. Each word of the query is matched
// on its own, in any order:
//   'справочники контраг'  ->  Контрагенты (Справочники) as well as 'контраг справочники'
function pickModules(list, query) {
  const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  const scored = [];
  for (const m of list) {
    let score = 0;
    for (const w of words) {
      const s = fuzzyScore(w, m.text);
      if (s < 0) { score = -1; break; }
      score += s;
    }
    if (score >= 0) scored.push([score, m]);
  }
  scored.sort((a, b) => b[0] - a[0] || a[1].text.length - b[1].text.length || (a[1].text < b[1].text ? -1 : 1));
  return scored.slice(0, QUICK_SHOWN).map((x) => x[1]);
}

async function moduleList() {
  const q = state.quick;
  if (!q.modules) {
    const reply = await api('/api/modules');
    q.more = !!reply.more;
    q.modules = reply.modules.map((m) => {
      const s = segs(m.path);
      return { id: m.id, path: m.path, object: s[1] || '', kind: modKind(m.path), text: (s[1] || '') + ' ' + modKind(m.path) + ' ' + categoryLabel(s[0]) };
    });
  }
  return q.modules;
}

// Opens the quick panel: mode "module" (Ctrl+P) lists the modules by name,
// mode "line" (Ctrl+G) takes a line number of the open module.
async function openQuick(mode) {
  const q = state.quick;
  if (mode === 'line' && !Viewer.current()) {
    msg('Откройте модуль, чтобы перейти к строке');
    return;
  }
  if (!q.mode) q.back = document.activeElement;
  q.mode = mode;
  const box = $('quick'), input = $('quickin'), list = $('quicklist');
  $('quicktitle').textContent = mode === 'line' ? 'Перейти к строке' : 'Открыть модуль';
  input.value = '';
  if (mode === 'line') {
    const n = Viewer.lineCount();
    input.placeholder = 'Номер строки, от 1 до ' + num(n);
    input.setAttribute('aria-label', 'Номер строки');
    input.setAttribute('inputmode', 'numeric');
    for (const a of ['role', 'aria-controls', 'aria-autocomplete', 'aria-expanded', 'aria-activedescendant']) input.removeAttribute(a);
    list.hidden = true;
    list.innerHTML = '';
    const cur = Viewer.curLine();
    $('quicknote').textContent = cur ? 'Сейчас строка ' + num(cur) + ' из ' + num(n) : '';
  } else {
    input.placeholder = 'Имя объекта или модуля';
    input.setAttribute('aria-label', 'Имя объекта или модуля');
    input.removeAttribute('inputmode');
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-controls', 'quicklist');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-expanded', 'true');
    $('quicknote').textContent = 'Загрузка списка модулей…';
  }
  box.hidden = false;
  input.focus();
  if (mode === 'module') {
    try {
      await moduleList();
    } catch (e) {
      $('quicknote').textContent = e.message;
      return;
    }
    if (q.mode === 'module') drawQuick();
  }
}

function drawQuick() {
  const q = state.quick, list = $('quicklist');
  q.shown = pickModules(q.modules, $('quickin').value);
  q.active = 0;
  $('quicknote').textContent = Navigate.isAddress($('quickin').value) ? 'Enter — открыть это место кода'
    : !q.shown.length ? 'Модулей с таким именем нет'
    : q.more ? 'Список модулей неполон: показаны первые ' + num(q.modules.length) : '';
  list.hidden = !q.shown.length;
  list.innerHTML = q.shown.map((m, i) => `<div class="opt" role="option" id="quick-${i}" data-pick="${i}" aria-selected="${i === 0}"` +
    ` title="${esc(m.path)}"><b>${esc(m.object)}</b><span>${esc(m.kind)}</span><span class="note">${esc(categoryLabel(segs(m.path)[0]))}</span></div>`).join('');
  markQuick();
}

function markQuick() {
  const q = state.quick;
  const options = $('quicklist').children;
  for (let i = 0; i < options.length; i++) options[i].setAttribute('aria-selected', String(i === q.active));
  if (options[q.active]) {
    $('quickin').setAttribute('aria-activedescendant', options[q.active].id);
    options[q.active].scrollIntoView({ block: 'nearest' });
  } else {
    $('quickin').removeAttribute('aria-activedescendant');
  }
}

// Closes the quick panel; the focus goes back where it was unless the
// press that closed it put it elsewhere.
function closeQuick(options = {}) {
  const q = state.quick;
  q.mode = '';
  $('quick').hidden = true;
  const back = q.back;
  q.back = null;
  if (!options.keepFocus && back && back.isConnected) back.focus();
}

async function pickQuick(i) {
  const q = state.quick;
  if (q.mode === 'line') {
    const n = Number($('quickin').value.trim());
    if (!Number.isInteger(n) || n < 1 || n > Viewer.lineCount()) {
      $('quicknote').textContent = 'Нет такой строки: введите число от 1 до ' + num(Viewer.lineCount());
      return;
    }
    closeQuick();
    Viewer.goLine(n);
    navigated();
    return;
  }
  if (Navigate.isAddress($('quickin').value)) {
    const text = $('quickin').value;
    closeQuick();
    await Navigate.openAddress(text);
    return;
  }
  const m = q.shown[i];
  if (!m) return;
  closeQuick();
  await Viewer.openModule(m.id);
}

function wireQuick() {
  const input = $('quickin');
  input.addEventListener('input', () => { if (state.quick.mode === 'module' && state.quick.modules) drawQuick(); });
  input.addEventListener('keydown', (e) => {
    const q = state.quick;
    if (e.key === 'Enter') { e.preventDefault(); pickQuick(q.active); }
    else if (e.key === 'Escape' || e.key === 'Tab') { e.preventDefault(); closeQuick(); }
    else if (q.mode === 'module' && (e.key === 'ArrowDown' || e.key === 'ArrowUp') && q.shown.length) {
      e.preventDefault();
      q.active = (q.active + (e.key === 'ArrowDown' ? 1 : -1) + q.shown.length) % q.shown.length;
      markQuick();
    }
  });
  $('quicklist').addEventListener('click', (e) => {
    const o = e.target.closest('[data-pick]');
    if (o) pickQuick(Number(o.dataset.pick));
  });
  // The input keeps the focus while an option is pressed; focus that moves
  // out of the panel otherwise (another window) closes it, as Tab does.
  $('quicklist').addEventListener('mousedown', (e) => e.preventDefault());
  input.addEventListener('focusout', (e) => {
    if (state.quick.mode && !(e.relatedTarget && $('quick').contains(e.relatedTarget))) closeQuick({ keepFocus: true });
  });
}

// ---- Page-wide facts ----------------------------------------------------

// The index's categories arrived: [{key, label, objects, modules}, ...].
function setCategories(cats) {
  state.categories = cats;
  state.catLabel = Object.fromEntries(cats.map((c) => [c.key, c.label]));
}

// The studio's features arrived ({metadata, bsl_ls, remote_ai}): kept for
// the panels to read, and announced so that they draw what depends on them.
function setFeatures(f) {
  state.features = f || {};
  emit('features-changed', structuredClone(state.features));
}

// The viewer's and the navigation's news that the address follows.
on('navigated', navigated);
on('place-moved', placeMoved);

return Object.freeze({
  TABLES, $, esc, plural, num, lc, cap, segs, modKind, categoryLabel, pathTitle, icon, query, inField, dispatch,
  api, apiOrSay, stream, UNREACHABLE, msg, copyText, store, session, on, emit,
  showSide, showAI, setTab, setMeta, indexLine, activateOnKey, wireShell,
  setCategories, setFeatures, navigated, placeMoved, restorePlace, openQuick, addressOf, placeOf, fuzzyScore,
  tab: () => state.tab,
  features: () => state.features,
  categories: () => state.categories,
  view: () => structuredClone({ tab: state.tab, features: state.features, categories: state.categories }),
});
})();

// The call hierarchy of one method, in the side panel's "calls" view: the
// methods that call it (/api/callers), each opening on demand onto the
// methods that call that one, and so on; or the methods it calls
// (/api/callees), each opening onto the methods that one calls. A row goes
// to the call (incoming) or to the method called (outgoing).
//
//   Shift+Alt+H: the method the caret stands in; the rail's button shows
//   the hierarchy asked last, or at first the caret's method's
//
//   ▾ СообщитьПользователю                      the method asked about
//     ▸ ОбработкаПроверкиЗаполнения  Справочник «Контрагенты», 2 вызова
//     ▾ ПередЗаписью                 Документ «Заказ», 1 вызов
//         ▸ ...                      who calls ПередЗаписью

import { Shell } from './shell.js';
import { Viewer } from './viewer.js';
import { Navigate } from './navigate.js';

export const Hierarchy = (() => {

const { $, esc, num, plural, pathTitle, query, apiOrSay, msg, showSide, setTab, setMeta, on, dispatch, inField } = Shell;

// Only this module writes it.
const state = {
  root: null,          // {module_id, line}: the method asked about
  dir: 'in',           // 'in': who calls it, 'out': what it calls
  replies: new Map(),  // 'in:7:40' -> {method, nodes} once loaded, {failed} after a failure, null while asked
  open: new Set(),     // the row paths expanded ('7:40/3:12/...')
  rows: [],            // the rows drawn, in order: {node, path}
};

const methodKey = (dir, id, line) => dir + ':' + id + ':' + line;

// A reply as the rows of its level: incoming, one row per calling method
// with its calls; outgoing, one row per method called with the calls of it.
//   node {module_id, path, name, line (null: the module's own statements), calls: [{line, col}]}
function nodesOf(dir, reply) {
  if (dir === 'in') return reply.callers;
  const by = new Map();
  for (const c of reply.items) {
    const t = c.target, k = t.module_id + ':' + t.line;
    if (!by.has(k)) by.set(k, { module_id: t.module_id, path: t.path, name: t.name, line: t.line, calls: [] });
    by.get(k).calls.push({ line: c.line, col: c.col });
  }
  return [...by.values()];
}

async function load(dir, id, line) {
  const key = methodKey(dir, id, line);
  if (state.replies.has(key)) return;
  state.replies.set(key, null);
  const reply = await apiOrSay('/api/' + (dir === 'in' ? 'callers' : 'callees') + '?' + query({ module_id: id, line }));
  state.replies.set(key, reply ? { method: reply.method, nodes: nodesOf(dir, reply) } : { failed: true });
  if (Shell.tab() === 'calls') render();
}

// Shows the hierarchy of the method declared at (or holding) `line` of
// module `id`.
function show(id, line, dir = state.dir) {
  state.root = { module_id: Number(id), line: Number(line) };
  state.dir = dir;
  state.open.clear();
  showSide(true);
  setTab('calls');
}

function rowsHtml(dir, nodes, depth, prefix) {
  let h = '';
  for (const node of nodes) {
    const path = prefix + '/' + node.module_id + ':' + node.line;
    // A handler that the export's XML names (module_id null) is said, not opened.
    const inCode = node.module_id !== null && node.module_id !== undefined;
    const canOpen = inCode && node.line !== null && node.line !== undefined;
    const open = canOpen && state.open.has(path);
    const i = state.rows.push({ node, path }) - 1;
    const where = !inCode ? node.path
      : pathTitle(node.path) + ', ' + num(node.calls.length) + ' ' + plural(node.calls.length, 'вызов', 'вызова', 'вызовов');
    h += `<div class="res hnode" role="treeitem" aria-level="${depth}"${canOpen ? ` aria-expanded="${open}"` : ''} tabindex="0"` +
      ` data-hrow="${i}" title="${esc(node.path + ':' + (dir === 'in' ? node.calls[0].line : node.line))}"` +
      ` style="padding-left:${12 + (depth - 1) * 16}px">` +
      // The row itself is the tree's item: its sign is pressed with the
      // mouse, the arrows do the same from the keyboard.
      `<span class="htoggle" aria-hidden="true"${canOpen ? ` data-htoggle="${i}" title="${open ? 'Свернуть' : 'Раскрыть'}"` : ''}>` +
      (canOpen ? (open ? '▾' : '▸') : '') + '</span>' +
      `<span class="l1"><b>${esc(node.name || 'Операторы модуля')}</b><span class="note">${esc(where)}</span></span></div>`;
    if (open) h += childrenHtml(dir, node.module_id, node.line, depth + 1, path);
  }
  return h;
}

function childrenHtml(dir, id, line, depth, path) {
  const reply = state.replies.get(methodKey(dir, id, line));
  if (reply === undefined) load(dir, id, line);
  if (!reply) return `<div class="sidenote loading" style="padding-left:${12 + (depth - 1) * 16}px">Загрузка…</div>`;
  if (reply.failed) return '';
  if (!reply.nodes.length) {
    return `<div class="sidenote" style="padding-left:${12 + (depth - 1) * 16}px">` +
      (dir === 'in' ? 'Вызовов не найдено' : 'Вызовов известных методов нет') + '</div>';
  }
  return rowsHtml(dir, reply.nodes, depth, path);
}

function render() {
  const body = $('sidebar');
  state.rows = [];
  setMeta('');
  if (!state.root) {
    body.innerHTML = '<div class="empty">Нажмите Shift+Alt+H в методе, чтобы увидеть, кто его вызывает и что вызывает он сам.</div>';
    return;
  }
  const { module_id, line } = state.root;
  const reply = state.replies.get(methodKey(state.dir, module_id, line));
  const title = reply && reply.method ? reply.method.name : '';
  const switcher = '<div class="hdirs" role="group" aria-label="Направление">' +
    `<button class="more" data-hdir="in" aria-pressed="${state.dir === 'in'}">Кто вызывает</button>` +
    `<button class="more" data-hdir="out" aria-pressed="${state.dir === 'out'}">Что вызывает</button></div>`;
  const head = title ? `<div class="sidenote" id="hroot">${esc('«' + title + '» — ' + pathTitle(reply.method.path))}</div>` : '';
  body.innerHTML = switcher + head + '<div role="tree" aria-label="Иерархия вызовов" id="htree">' +
    childrenHtml(state.dir, module_id, line, 1, String(module_id) + ':' + line) + '</div>';
}

// A row chosen: the call it stands for (incoming) or the method (outgoing).
function go(i) {
  const r = state.rows[i];
  if (!r) return;
  const n = r.node;
  if (n.module_id === null || n.module_id === undefined) return;
  if (state.dir === 'in') Navigate.jump({ id: n.module_id, line: n.calls[0].line });
  else Navigate.jump({ id: n.module_id, line: n.line });
}

function toggle(i) {
  const r = state.rows[i];
  if (!r || r.node.line === null || r.node.line === undefined) return;
  if (state.open.has(r.path)) state.open.delete(r.path);
  else state.open.add(r.path);
  render();
  const row = $('sidebar').querySelector(`[data-hrow="${state.rows.findIndex((x) => x.path === r.path)}"]`);
  if (row) row.focus();
}

// The method the caret stands in, or a note.
function showHere() {
  const c = Viewer.current();
  if (!c) return;
  const m = Viewer.methodAt(Viewer.curLine());
  if (m) show(c.id, m.line);
  else msg('Поставьте курсор внутрь метода');
}

const CLICKS = [
  ['[data-hdir]', (el) => { state.dir = el.dataset.hdir; state.open.clear(); render(); }],
  ['[data-htoggle]', (el) => toggle(Number(el.dataset.htoggle))],
  ['[data-hrow]', (el) => go(Number(el.dataset.hrow))],
];

function wireHierarchy() {
  $('sidebar').addEventListener('click', (e) => { if (Shell.tab() === 'calls') dispatch(CLICKS, e); });
  $('sidebar').addEventListener('keydown', (e) => {
    if (Shell.tab() !== 'calls') return;
    const row = e.target.closest('[data-hrow]');
    if (!row) return;
    const i = Number(row.dataset.hrow);
    const r = state.rows[i];
    const open = r && state.open.has(r.path);
    // Enter and Space press the row as every row of the panel (side.js).
    if ((e.key === 'ArrowRight' && !open) || (e.key === 'ArrowLeft' && open)) {
      e.preventDefault();
      toggle(i);
    }
  });
  document.addEventListener('keydown', (e) => {
    if (e.code !== 'KeyH' || !e.shiftKey || !e.altKey || e.ctrlKey || e.metaKey || !Viewer.current()) return;
    if (inField(document.activeElement)) return;
    e.preventDefault();
    showHere();
  });
}

on('tab-changed', ({ tab }) => {
  if (tab !== 'calls') return;
  const c = Viewer.current(), m = c && !state.root && Viewer.methodAt(Viewer.curLine());
  if (m) state.root = { module_id: c.id, line: m.line };
  render();
});

return Object.freeze({
  show, wireHierarchy,
  view: () => structuredClone({ root: state.root, dir: state.dir, open: [...state.open],
    rows: state.rows.map((r) => ({ name: r.node.name, path: r.node.path, line: r.node.line, calls: r.node.calls.length,
      depth: r.path.split('/').length - 1 })) }),
});
})();

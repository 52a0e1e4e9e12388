// The configuration's history on the page: the side view "Изменения" with
// the versions, each opening its tree of changes (objects, modules,
// methods, other files), the versions one module or one method changed in
// ("История" on the tool row and in the outline), and the diff of a file
// between two versions in the code view, with the library's merge view:
// side by side, or unified below DIFF_SIDE_BY_SIDE px.
//
//   /api/history?offset          the versions, newest first, a page at a time
//   /api/changes?to=ID           the tree of one version's changes (from the one before)
//   /api/diff?path&from&to       the two texts and their hunks
//   /api/file_history?path       the versions a file changed in
//   /api/method_history?module_id&line   the versions a method changed in
//
// The view's rows are drawn from `state` alone; replies that come after the
// user moved on are dropped (each request notes what it asked for).

import { EditorState, RangeSetBuilder } from '@codemirror/state';
import { EditorView, Decoration, lineNumbers, highlightSpecialChars } from '@codemirror/view';
import { syntaxHighlighting } from '@codemirror/language';
import { MergeView, unifiedMergeView } from '@codemirror/merge';
import { Shell } from './shell.js';
import { Viewer } from './viewer.js';
import { bslLanguage, bslStyle } from './code/bsl.js';

export const Changes = (() => {

const { $, esc, plural, num, cap, segs, modKind, categoryLabel, icon, query, apiOrSay, showSide, setTab, setMeta,
  activateOnKey, on } = Shell;

const DIFF_SIDE_BY_SIDE = 1280;
const STATUS = {
  added: { mark: '+', word: 'добавлен' },
  removed: { mark: '−', word: 'удалён' },
  changed: { mark: '~', word: 'изменён' },
};

// The view's state; only this module writes it.
const state = {
  versions: [], total: 0, loaded: false, seq: 0,
  open: '',                 // the version whose tree is shown
  trees: new Map(),         // version id -> its /api/changes reply
  // The versions of one module or method, when the view lists those
  // ({kind: 'file' | 'method', path, method, module_id, line, versions}); null: all versions.
  focus: null,
  diff: null,               // {path, from, to, status, binary, line, unified}: the diff shown
  merge: null,              // the merge view shown (MergeView or EditorView)
};

// ---- Texts ----------------------------------------------------------------

// "2027-01-02T03:00:00+03:00" -> "02.01.2027 03:00", the version's own clock.
function timeText(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(String(iso || ''));
  return m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}` : String(iso || '');
}

function shortId(id) { return String(id || '').slice(0, 10); }

function countsText(c) {
  if (!c) return '';
  return num(c.modules) + ' ' + plural(c.modules, 'модуль', 'модуля', 'модулей') + ', ' +
    num(c.objects) + ' ' + plural(c.objects, 'объект', 'объекта', 'объектов');
}

function badge(status) {
  const s = STATUS[status] || STATUS.changed;
  return `<span class="chg chg-${esc(status)}" title="${esc(s.word)}" aria-label="${esc(s.word)}">${s.mark}</span>`;
}

function fileName(path) { const s = segs(path); return s[s.length - 1] || path; }

// ---- The side view ----------------------------------------------------------

async function loadVersions(more) {
  const seq = ++state.seq;
  const offset = more ? state.versions.length : 0;
  const page = await apiOrSay('/api/history?' + query({ offset }));
  if (!page || seq !== state.seq) return;
  state.versions = more ? state.versions.concat(page.versions) : page.versions;
  state.total = page.total;
  state.loaded = true;
  if (Shell.tab() === 'changes' && !state.focus) draw();
}

function render() {
  if (state.focus) { draw(); return; }
  if (!state.loaded) {
    $('sidebar').innerHTML = '<div class="sidenote loading">Загрузка…</div>';
  } else {
    draw();
  }
  loadVersions(false);
}

// The index's own message without its date, which the row's first line
// shows ("Выгрузка 02.01.2027 03:00: изменено 12 модулей в 5 объектах" ->
// "Изменено 12 модулей в 5 объектах"); a user's commit message as it is,
// its counts under it.
const OWN_MESSAGE = /^Выгрузка \d\d\.\d\d\.\d{4} \d\d:\d\d: /;

function versionRow(v, i, options = {}) {
  const open = !options.flat && v.id === state.open;
  const own = OWN_MESSAGE.test(v.message);
  const message = own ? cap(v.message.replace(OWN_MESSAGE, '')) : v.message;
  const note = options.note || (own ? '' : countsText(v.counts));
  return `<div class="res ver${open ? ' open' : ''}" role="treeitem" aria-level="1" tabindex="0"` +
    (options.flat ? '' : ` aria-expanded="${open}"`) + ` data-ver="${esc(v.id)}" data-vi="${i}">` +
    `<div class="l1">${options.flat ? '' : icon('i-chev', 'chev')}<span class="nm">${esc(timeText(v.time))}</span>` +
    `<span class="note">${esc(shortId(v.id))}</span></div>` +
    `<div class="l2">${esc(message)}</div>` + (note ? `<div class="l2">${esc(note)}</div>` : '') + '</div>';
}

function draw() {
  const body = $('sidebar');
  if (state.focus) { drawFocus(); return; }
  setMeta(state.loaded ? num(state.total) + ' ' + plural(state.total, 'версия', 'версии', 'версий') : '');
  if (!state.versions.length) {
    body.innerHTML = '<div class="empty">Версий пока нет. Они появятся после следующего запуска korvalis index: ' +
      'каждая выгрузка, отличающаяся от прошлой, сохраняется в истории.</div>';
    return;
  }
  let h = '';
  state.versions.forEach((v, i) => {
    h += versionRow(v, i);
    if (v.id === state.open) h += `<div class="grp" role="group" id="chtree">${treeHtml(state.trees.get(v.id))}</div>`;
  });
  if (state.versions.length < state.total) h += '<button class="more" id="vermore">Показать ещё</button>';
  body.innerHTML = `<div role="tree" aria-label="Версии">${h}</div>`;
}

// The tree of one version's changes; undefined while it is asked for.
function treeHtml(tree) {
  if (!tree) return '<div class="sidenote loading">Загрузка…</div>';
  if (!tree.objects.length) return '<div class="empty">Изменений нет</div>';
  let h = '';
  tree.objects.forEach((o, oi) => {
    h += `<div class="row obj chobj" role="treeitem" aria-level="2" tabindex="0" data-chobj="${oi}">${badge(o.status)}` +
      `<span class="txt">${esc(categoryLabel(o.category) + '.' + o.name)}</span></div>`;
    o.modules.forEach((m, mi) => {
      h += `<div class="row mod chmod" role="treeitem" aria-level="3" tabindex="0" data-chmod="${oi}:${mi}"` +
        ` title="${esc(m.path)}">${badge(m.status)}<span class="txt">${esc(modKind(m.path))}</span></div>`;
      m.methods.forEach((x, xi) => {
        h += `<div class="row meth chmeth" role="treeitem" aria-level="4" tabindex="0" data-chmeth="${oi}:${mi}:${xi}">` +
          `${badge(x.status)}<span class="txt">${esc(x.name)}</span></div>`;
      });
    });
    o.files.forEach((f, fi) => {
      h += `<div class="row mod chfile" role="treeitem" aria-level="3" tabindex="0" data-chfile="${oi}:${fi}"` +
        ` title="${esc(f.path)}">${badge(f.status)}<span class="txt">${esc(fileName(f.path))}</span>` +
        (f.binary ? '<span class="cnt">двоичный</span>' : '') + '</div>';
    });
  });
  return h;
}

async function toggleVersion(id) {
  state.open = state.open === id ? '' : id;
  draw();
  if (!state.open || state.trees.has(id)) return;
  const tree = await apiOrSay('/api/changes?' + query({ to: id }));
  if (!tree) return;
  state.trees.set(id, tree);
  if (state.open === id && Shell.tab() === 'changes' && !state.focus) draw();
}

// ---- One module's or one method's versions ----------------------------------

function drawFocus() {
  const f = state.focus;
  const title = f.kind === 'method' ? 'Метод ' + (f.method || '') : modKind(f.path);
  let h = `<button class="more" id="chall">← Все версии</button>` +
    `<div class="sidenote">${esc(title)}: ${esc(f.path)}</div>`;
  if (!f.versions) {
    h += '<div class="sidenote loading">Загрузка…</div>';
  } else if (!f.versions.length) {
    h += `<div class="empty">${f.kind === 'method' ? 'Метод не менялся в сохранённых версиях'
      : 'Модуль не менялся в сохранённых версиях'}</div>`;
  } else {
    f.versions.forEach((v, i) => { h += versionRow(v, i, { flat: true, note: (STATUS[v.status] || STATUS.changed).word }); });
  }
  setMeta(f.versions ? num(f.versions.length) + ' ' + plural(f.versions.length, 'версия', 'версии', 'версий') : '');
  $('sidebar').innerHTML = `<div role="tree" aria-label="Версии">${h}</div>`;
}

async function showFocus(focus, url) {
  state.focus = { ...focus, versions: null };
  const asked = state.focus;
  showSide(true);
  if (Shell.tab() === 'changes') draw();
  else setTab('changes', { top: true });
  const reply = await apiOrSay(url);
  if (!reply || state.focus !== asked) return;
  asked.versions = reply.versions;
  if (reply.method) asked.method = reply.method;
  if (Shell.tab() === 'changes') draw();
}

// The versions the open module changed in.
function showFileHistory(path) {
  if (!path) return Promise.resolve();
  return showFocus({ kind: 'file', path }, '/api/file_history?' + query({ path }));
}

// The versions the method around `line` of module `id` changed in.
function showMethodHistory(id, line) {
  const rec = Viewer.current();
  return showFocus({ kind: 'method', path: rec && rec.id === id ? rec.path : '', module_id: id, line },
    '/api/method_history?' + query({ module_id: id, line }));
}

// ---- The diff in the code view ----------------------------------------------

function diffBox() {
  let box = $('diffview');
  if (!box) {
    box = document.createElement('div');
    box.id = 'diffview';
    box.setAttribute('role', 'region');
    box.setAttribute('aria-label', 'Сравнение версий');
    box.hidden = true;
    $('codewrap').after(box);
  }
  return box;
}

function sideExtensions(path, label) {
  // Read-only but reachable from the keyboard, and named for the reader of the screen.
  const ext = [EditorState.readOnly.of(true), EditorView.editable.of(false), lineNumbers(), highlightSpecialChars(),
    EditorState.tabSize.of(4), EditorView.contentAttributes.of({ 'aria-label': label, 'aria-readonly': 'true', tabindex: '0' })];
  if (/\.bsl$/i.test(path)) ext.push(bslLanguage, syntaxHighlighting(bslStyle));
  return ext;
}

// The newer text's line of the first change: an added line, or the line
// that follows a removed one.
function firstChange(hunks) {
  for (const h of hunks) {
    let next = h.new_start;
    for (const l of h.lines) {
      if (l.kind !== ' ') return l.new ?? next;
      next = l.new + 1;
    }
  }
  return 1;
}

function closeDiff() {
  if (state.merge) state.merge.destroy();
  state.merge = null;
  state.diff = null;
  const box = $('diffview');
  if (box) { box.hidden = true; box.innerHTML = ''; }
  $('codewrap').hidden = false;
}

// Opens the diff of `path` from version `from` (empty: the one before `to`)
// to version `to`; `line`: a line of the newer text to show first (the
// changed method's declaration), else the first change.
async function openDiff({ path, from = '', to, line = 0 }) {
  const reply = await apiOrSay('/api/diff?' + query({ path, from, to }));
  if (!reply) return false;
  closeDiff();
  state.diff = { path: reply.path, from: reply.from, to: reply.to, status: reply.status, binary: reply.binary,
    line: line || firstChange(reply.hunks), unified: window.innerWidth < DIFF_SIDE_BY_SIDE,
    old_text: reply.old_text, new_text: reply.new_text, hunks: reply.hunks.length };
  drawDiff();
  return true;
}

// Two texts that are no versions of one file, in the same view: `head` says
// what they are; `marks`: blocks of lines of the newer text, each
// {kind, from, to}, drawn with the class "diffmark-KIND".
//   an extension's &ИзменениеИКонтроль wrapper beside its base method
function showTexts({ path, head, old_text, new_text, line = 1, marks = [] }) {
  closeDiff();
  state.diff = { path, from: '', to: '', status: '', binary: false, line, unified: false, old_text, new_text, hunks: 0,
    head, marks };
  drawDiff();
}

// The marks of showTexts as line decorations of the newer text.
function markedLines(text, marks) {
  const doc = EditorState.create({ doc: text }).doc;
  const lines = new Map();
  for (const m of marks) for (let n = m.from; n <= m.to && n <= doc.lines; ++n) lines.set(n, m.kind);
  const b = new RangeSetBuilder();
  for (const n of [...lines.keys()].sort((x, y) => x - y))
    b.add(doc.line(n).from, doc.line(n).from, Decoration.line({ class: 'diffmark-' + lines.get(n) }));
  return EditorView.decorations.of(b.finish());
}

function drawDiff() {
  const d = state.diff, box = diffBox();
  if (state.merge) state.merge.destroy();
  state.merge = null;
  d.unified = window.innerWidth < DIFF_SIDE_BY_SIDE;
  const s = STATUS[d.status];
  const what = d.head !== undefined ? esc(d.head)
    : `${esc(d.from ? shortId(d.from) : 'нет')} → ${esc(shortId(d.to))}${s ? ', ' + esc(s.word) : ''}`;
  box.innerHTML = `<div class="diffhead"><span class="diffpath" title="${esc(d.path)}">${esc(d.path)}</span>` +
    `<span class="diffvers">${what}</span><div class="grow"></div>` +
    `<button id="diffclose" class="textbtn" title="Вернуться к коду модуля (Esc)">Закрыть сравнение</button></div>` +
    '<div id="diffbody"></div>';
  $('codewrap').hidden = true;
  box.hidden = false;
  const body = $('diffbody');
  if (d.binary) {
    body.innerHTML = '<div class="empty">Двоичный файл: его содержимое не показывается.</div>';
    return;
  }
  const ext = sideExtensions(d.path, 'Прежняя версия');
  const later = sideExtensions(d.path, d.unified ? 'Сравнение версий' : 'Новая версия');
  const newer = d.marks && d.marks.length ? [...later, markedLines(d.new_text, d.marks)] : later;
  if (d.unified) {
    state.merge = new EditorView({
      parent: body,
      state: EditorState.create({ doc: d.new_text, extensions: [...newer,
        unifiedMergeView({ original: d.old_text, mergeControls: false, gutter: true, highlightChanges: true })] }),
    });
  } else {
    state.merge = new MergeView({ parent: body, a: { doc: d.old_text, extensions: ext }, b: { doc: d.new_text, extensions: newer },
      gutter: true, highlightChanges: true });
  }
  const view = d.unified ? state.merge : state.merge.b;
  const n = Math.min(Math.max(1, d.line), view.state.doc.lines);
  view.dispatch({ effects: EditorView.scrollIntoView(view.state.doc.line(n).from, { y: 'start', yMargin: 40 }) });
}

// ---- Events ----------------------------------------------------------------------

function place(list, at) {
  const [a, b, c] = String(at).split(':').map(Number);
  return [list[a], b, c];
}

const CLICKS = [
  ['#vermore', () => loadVersions(true)],
  ['#chall', () => { state.focus = null; render(); }],
  ['[data-chmeth]', (el) => {
    const tree = state.trees.get(state.open);
    const [o, mi, xi] = place(tree.objects, el.dataset.chmeth);
    const m = o.modules[mi], x = m.methods[xi];
    openDiff({ path: m.path, from: tree.from || '', to: tree.to, line: x.new_line || x.old_line });
  }],
  ['[data-chmod]', (el) => {
    const tree = state.trees.get(state.open);
    const [o, mi] = place(tree.objects, el.dataset.chmod);
    openDiff({ path: o.modules[mi].path, from: tree.from || '', to: tree.to });
  }],
  ['[data-chfile]', (el) => {
    const tree = state.trees.get(state.open);
    const [o, fi] = place(tree.objects, el.dataset.chfile);
    openDiff({ path: o.files[fi].path, from: tree.from || '', to: tree.to });
  }],
  ['[data-ver]', (el) => {
    if (!state.focus) { toggleVersion(el.dataset.ver); return; }
    const v = state.focus.versions[Number(el.dataset.vi)];
    if (v) openDiff({ path: state.focus.path, to: v.id, line: v.line || 0 });
  }],
];

function wireChanges() {
  $('sidebar').addEventListener('click', (e) => {
    if (Shell.tab() !== 'changes') return;
    for (const [selector, handler] of CLICKS) {
      const el = e.target.closest(selector);
      if (el) { handler(el); return; }
    }
  });
  $('sidebar').addEventListener('keydown', (e) => { if (Shell.tab() === 'changes') activateOnKey(e); });
  $('historybtn').addEventListener('click', () => {
    const rec = Viewer.current();
    if (rec) showFileHistory(rec.path);
  });
  document.addEventListener('click', (e) => { if (e.target.closest('#diffclose')) closeDiff(); });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && state.diff && e.target.closest && e.target.closest('#diffview')) closeDiff();
  });
  $('tabs').addEventListener('click', () => closeDiff());
  window.addEventListener('resize', () => {
    if (state.diff && !state.diff.binary && (window.innerWidth < DIFF_SIDE_BY_SIDE) !== state.diff.unified) drawDiff();
  });
}

on('tab-changed', ({ tab }) => { if (tab === 'changes') render(); });
on('module-shown', () => closeDiff());
on('method-history', ({ module_id, line }) => showMethodHistory(module_id, line));

return Object.freeze({
  render, wireChanges, openDiff, showTexts, closeDiff, showFileHistory, showMethodHistory,
  view: () => structuredClone({ versions: state.versions, total: state.total, open: state.open, focus: state.focus,
    tree: state.open ? state.trees.get(state.open) || null : null,
    diff: state.diff && { path: state.diff.path, from: state.diff.from, to: state.diff.to, status: state.diff.status,
      binary: state.diff.binary, line: state.diff.line, unified: state.diff.unified, hunks: state.diff.hunks } }),
});
})();

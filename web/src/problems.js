// The checks' findings: the "Проблемы" side view (counts by rule, modules
// with findings, a module's findings, a click opens the line), the marks
// beside the lines of the open module with the message as their tooltip,
// and the counts in the status bar. The findings are the ones the last
// rebuild kept (/api/problems_summary, /api/problems?module_id).
//
// The side panel draws the view (render) and hands it the clicks inside it
// (PROBLEM_CLICKS); the rest follows the page's events.

import { Shell } from './shell.js';
import { Viewer } from './panels.js';

export const Problems = (() => {

const { $, esc, num, plural, pathTitle, query, api, apiOrSay, setMeta, on, showSide, setTab } = Shell;

const PAGE = 50;

// `summary`: the /api/problems_summary reply, its module rows appended page
// by page; `open`: module id -> that module's findings (/api/problems),
// shown under its row; `seq`: drops replies that no longer fit.
const state = { summary: null, modules: [], open: new Map(), expanded: new Set(), seq: 0, marked: new Map() };

const SEVERITY = { error: 'ошибка', warning: 'предупреждение' };

function countsText(c) {
  return 'Ошибок: ' + num(c.error) + ' · предупреждений: ' + num(c.warning);
}

// The status bar's counts, hidden while the checks never ran.
function showCounts(summary) {
  const el = $('problemstat');
  if (!el) return;
  el.hidden = !summary || !summary.checked;
  if (el.hidden) return;
  el.textContent = countsText(summary.counts);
  el.classList.toggle('err', summary.counts.error > 0);
}

async function loadSummary() {
  const seq = ++state.seq;
  const reply = await apiOrSay('/api/problems_summary?' + query({ offset: 0, limit: PAGE }));
  if (!reply || seq !== state.seq) return;
  // Other findings since the last reply (a rebuild, which may also have
  // renumbered the modules): the modules' findings are asked anew.
  if (state.summary && JSON.stringify([state.summary.counts, state.summary.rules]) !==
      JSON.stringify([reply.counts, reply.rules])) {
    state.open.clear();
    state.expanded.clear();
    state.marked.clear();
  }
  state.summary = reply;
  state.modules = reply.modules;
  showCounts(reply);
  if (Shell.tab() === 'problems') render();
}

async function moreModules() {
  const seq = state.seq, offset = state.modules.length;
  const reply = await apiOrSay('/api/problems_summary?' + query({ offset, limit: PAGE }));
  if (!reply || seq !== state.seq || offset !== state.modules.length) return;
  state.modules = state.modules.concat(reply.modules);
  render();
}

async function findingsOf(id) {
  if (!state.open.has(id)) {
    const reply = await api('/api/problems?' + query({ module_id: id }));
    state.open.set(id, reply.problems || []);
  }
  return state.open.get(id);
}

function render() {
  const body = $('sidebar');
  const s = state.summary;
  if (!s) {
    body.innerHTML = '<div class="sidenote loading">Загрузка…</div>';
    loadSummary();
    return;
  }
  setMeta(s.checked ? num(s.counts.error + s.counts.warning) : '');
  if (!s.checked) {
    body.innerHTML = '<div class="empty">Проверки ещё не выполнялись: они идут при каждом перестроении индекса ' +
      '(korvalis index).</div>';
    return;
  }
  let h = `<div class="sidenote" id="problemsum">${esc(countsText(s.counts))}</div><div id="problemrules">`;
  for (const r of s.rules) {
    if (!r.count) continue;
    h += `<div class="prule" data-severity="${esc(r.severity)}" title="${esc(r.description)}">` +
      `<b>${esc(r.rule)}</b> <span class="l3">${esc(r.description)}</span><span class="note">${num(r.count)}</span></div>`;
  }
  h += '</div>';
  if (!s.total) h += '<div class="empty">Проблем не найдено.</div>';
  for (const m of state.modules) {
    const open = state.expanded.has(m.module_id);
    const counts = [m.error ? num(m.error) + ' ' + plural(m.error, 'ошибка', 'ошибки', 'ошибок') : '',
      m.warning ? num(m.warning) + ' ' + plural(m.warning, 'предупреждение', 'предупреждения', 'предупреждений') : '']
      .filter(Boolean).join(', ');
    h += `<div class="res pmodule" tabindex="0" data-pmodule="${esc(m.module_id)}" aria-expanded="${open}" ` +
      `title="${esc(m.path)}"><b>${esc(pathTitle(m.path))}</b><span class="note">${esc(counts)}</span></div>`;
    if (!open) continue;
    const rows = state.open.get(m.module_id);
    if (!rows) {
      h += '<div class="sidenote loading">Загрузка…</div>';
      continue;
    }
    rows.forEach((p, i) => {
      h += `<div class="res problem" tabindex="0" data-problem="${esc(m.module_id)}" data-i="${i}" ` +
        `data-severity="${esc(p.severity)}" title="${esc(SEVERITY[p.severity] + ' ' + p.rule + ': ' + p.message)}">` +
        `<span class="ul">${esc(p.line)}</span><span class="l3"><b>${esc(p.rule)}</b> ${esc(p.message)}</span></div>`;
    });
  }
  if (state.modules.length < s.total)
    h += `<button id="problemmore" class="more">${esc('Показать ещё модули: ' + num(s.total - state.modules.length))}</button>`;
  body.innerHTML = h;
}

async function toggleModule(id) {
  id = Number(id);
  if (state.expanded.has(id)) state.expanded.delete(id);
  else {
    state.expanded.add(id);
    render();
    await findingsOf(id);
  }
  if (Shell.tab() === 'problems') render();
}

function openProblem(id, i) {
  const p = (state.open.get(Number(id)) || [])[Number(i)];
  if (p) Viewer.openModule(Number(id), { line: p.line });
}

// The clicks inside the view, in the side panel's order of selectors.
const PROBLEM_CLICKS = [
  ['[data-problem]', (el) => openProblem(el.dataset.problem, el.dataset.i)],
  ['[data-pmodule]', (el) => toggleModule(el.dataset.pmodule)],
  ['#problemmore', () => moreModules()],
];

// A module shown: its findings as marks beside its lines, asked once per
// module while the page lives.
async function markModule(rec) {
  if (!rec || !state.summary || !state.summary.checked || state.marked.has(rec.id)) return;
  state.marked.set(rec.id, true);
  let rows;
  try {
    rows = await findingsOf(rec.id);
  } catch (e) {
    state.marked.delete(rec.id);
    return;
  }
  if (rows.length) Viewer.setMarkers(rec.id, rows.map((p) => ({ line: p.line, severity: p.severity,
    text: p.rule + ': ' + p.message })));
}

function wireProblems() {
  const stat = $('problemstat');
  if (stat) stat.addEventListener('click', () => { showSide(true); setTab('problems'); });
  const loaded = loadSummary();
  on('module-shown', (rec) => { loaded.then(() => markModule(rec)); });
  // The view opened again: the counts of the last rebuild, asked anew.
  on('tab-changed', ({ tab }) => { if (tab === 'problems' && state.summary) loadSummary(); });
}

function view() {
  return { summary: state.summary, modules: state.modules.slice(), expanded: [...state.expanded] };
}

return { render, wireProblems, view, PROBLEM_CLICKS };
})();

// The outline of the open module: a panel under the tool row's procedure
// button with the module's #Область regions, nested as written, and their
// methods in text order, exported and asynchronous ones marked; a filter
// box over it; the method the caret stands in highlighted. A click or
// Enter on an item goes to its line; a method's "История" button (or Alt+H
// on it) asks for the versions it changed in (the event method-history).
// The viewer tells it what is open and where the caret is; the structure
// comes from the studio (/api/outline).
//
//   show(rec)              a module shown: its outline asked for
//   caretAt(line)          the current line moved
//   clear()                no module

import { Shell } from './shell.js';

export const Outline = (() => {

const { $, esc, lc, api, query, emit } = Shell;

const state = {
  rec: null,
  structure: null,      // {regions, top, methods} of the reply, null until it comes
  failed: '',           // the reply's failure, shown in the panel
  caret: 0,
  items: [],        // the items drawn, in order: {line, end, method}
  active: -1,       // index into items of the active one
  go: null,         // (line) -> goes there, given by the viewer
};

function label(n) {
  return 'Процедуры и функции' + (n === null ? '' : ': ' + n);
}

// The reply of /api/outline as the panel walks it: every method with
// `exported` and `async`, the regions' own lists, and all methods in order.
//   {regions: [{name, line, end, regions, methods}], methods: [outside regions]}
//     ->  {regions, top, methods: [every method by line]}
function structureOf(reply) {
  const all = [];
  const method = (m) => { const x = { ...m, exported: !!m.export, async: !!m.async }; all.push(x); return x; };
  const region = (r) => ({ name: r.name, line: r.line, end: r.end, methods: r.methods.map(method), regions: r.regions.map(region) });
  const regions = reply.regions.map(region);
  const top = reply.methods.map(method);
  all.sort((a, b) => a.line - b.line);
  return { regions, top, methods: all };
}

async function show(rec) {
  state.rec = rec;
  state.structure = null;
  state.failed = '';
  state.caret = 0;
  $('symbols').textContent = label(null);
  if (isOpen()) draw();
  let reply;
  try {
    reply = await api('/api/outline?' + query({ module_id: rec.id }));
  } catch (e) {
    if (state.rec !== rec) return;
    state.failed = e.message;
    if (isOpen()) draw();
    return;
  }
  if (state.rec !== rec) return;
  state.structure = structureOf(reply);
  $('symbols').textContent = label(state.structure.methods.length);
  if (isOpen()) draw();
}

function clear() {
  state.rec = null;
  state.structure = null;
  $('symbols').textContent = label(null);
  close(false);
}

function isOpen() { return !$('outline').hidden; }

function open() {
  if (!state.rec) return;
  $('outline').hidden = false;
  $('symbols').setAttribute('aria-expanded', 'true');
  $('outlinefilter').value = '';
  draw();
  $('outlinefilter').focus();
}

function close(refocus) {
  if (!isOpen()) return;
  $('outline').hidden = true;
  $('symbols').setAttribute('aria-expanded', 'false');
  $('outlinelist').innerHTML = '';
  state.items = [];
  if (refocus) $('symbols').focus();
}

// Whether a name passes the filter: a part of it, any letter case.
function passes(name, filter) {
  return !filter || String(name).toLocaleLowerCase().includes(filter);
}

// The items as they are drawn: regions that hold what passes the filter,
// each before its methods and inner regions, in text order.
function itemsOf(filter) {
  const out = [];
  const walk = (regions, methods, level) => {
    // A region's methods and inner regions interleave by line.
    const parts = [...regions.map((r) => ({ r })), ...methods.map((m) => ({ m }))]
      .sort((a, b) => (a.r || a.m).line - (b.r || b.m).line);
    for (const p of parts) {
      if (p.m) {
        if (passes(p.m.name, filter)) out.push({ method: p.m, level, line: p.m.line, end: p.m.end });
        continue;
      }
      const at = out.length;
      walk(p.r.regions, p.r.methods, level + 1);
      if (out.length > at || passes(p.r.name, filter)) {
        out.splice(at, 0, { region: p.r, level, line: p.r.line, end: p.r.end });
      }
    }
  };
  walk(state.structure.regions, state.structure.top, 1);
  return out;
}

// The innermost method (or else region) drawn that holds the caret.
function hereIndex() {
  let best = -1;
  state.items.forEach((it, i) => {
    if (it.line <= state.caret && it.end >= state.caret && (best < 0 || it.method || !state.items[best].method)) best = i;
  });
  return best;
}

function draw() {
  const filter = $('outlinefilter').value.trim().toLocaleLowerCase();
  if (!state.structure) {
    state.items = [];
    state.active = -1;
    $('outlinelist').innerHTML = state.failed ? `<div class="empty failed">${esc(state.failed)}</div>`
      : '<div class="sidenote loading">Загрузка…</div>';
    return;
  }
  state.items = itemsOf(filter);
  const here = hereIndex();
  state.active = here >= 0 ? here : (state.items.length ? 0 : -1);
  const box = $('outlinelist');
  if (!state.items.length) {
    box.innerHTML = `<div class="empty">${esc(filter ? 'Ничего не найдено' : 'В модуле нет процедур и функций')}</div>`;
    return;
  }
  box.innerHTML = state.items.map((it, i) => {
    const cls = 'oitem' + (it.region ? ' oregion' : '') + (i === here ? ' here' : '') + (i === state.active ? ' active' : '');
    const pad = `style="padding-left: ${8 + (it.level - 1) * 14}px"`;
    if (it.region) {
      return `<div class="${cls}" id="oi${i}" role="option" aria-selected="${i === state.active}" data-oline="${it.line}" ${pad}>` +
        `<span class="oname">${esc(it.region.name || 'Область')}</span><span class="ometa">область, строка ${it.line}</span></div>`;
    }
    const m = it.method;
    return `<div class="${cls}" id="oi${i}" role="option" aria-selected="${i === state.active}" data-oline="${it.line}" ${pad}>` +
      `<span class="oname">${esc(m.name)}</span>` + (m.exported ? '<span class="oexp" title="Экспортный метод">экспорт</span>' : '') +
      (m.async ? '<span class="oasync" title="Асинхронный метод">асинх</span>' : '') +
      (m.intercepted ? `<span class="oint" title="${esc(m.intercepted)}">${esc(m.intercepted)}</span>` : '') +
      `<span class="ometa">${esc(lc(m.kind))}, строка ${it.line}</span>` +
      `<button class="ohist" data-ohist="${it.line}" tabindex="-1" title="Версии, в которых менялся метод">История</button></div>`;
  }).join('');
  markActive();
}

function markActive() {
  const box = $('outlinelist');
  for (const el of box.querySelectorAll('.oitem.active')) {
    el.classList.remove('active');
    el.setAttribute('aria-selected', 'false');
  }
  const el = state.active >= 0 ? $('oi' + state.active) : null;
  if (el) {
    el.classList.add('active');
    el.setAttribute('aria-selected', 'true');
    $('outlinefilter').setAttribute('aria-activedescendant', el.id);
    el.scrollIntoView({ block: 'nearest' });
  } else {
    $('outlinefilter').removeAttribute('aria-activedescendant');
  }
}

function caretAt(line) {
  state.caret = line;
  if (!isOpen()) return;
  const here = hereIndex();
  for (const el of $('outlinelist').querySelectorAll('.oitem.here')) el.classList.remove('here');
  if (here >= 0) $('oi' + here).classList.add('here');
}

function choose(line) {
  close(false);
  if (line && state.go) state.go(line);
}

function wire(options) {
  state.go = options.go;
  $('symbols').addEventListener('click', () => (isOpen() ? close(true) : open()));
  $('outlinefilter').addEventListener('input', draw);
  $('outlinefilter').addEventListener('keydown', (e) => {
    const n = state.items.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (n) state.active = (state.active + (e.key === 'ArrowDown' ? 1 : -1) + n) % n;
      markActive();
    } else if (e.key === 'PageDown' || e.key === 'PageUp') {
      e.preventDefault();
      if (n) state.active = Math.min(n - 1, Math.max(0, state.active + (e.key === 'PageDown' ? 10 : -10)));
      markActive();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (state.active >= 0) choose(state.items[state.active].line);
    } else if (e.altKey && e.code === 'KeyH') {
      // The active method's versions.
      e.preventDefault();
      const it = state.items[state.active];
      if (it && it.method && state.rec) {
        close(false);
        emit('method-history', { module_id: state.rec.id, line: it.line });
      }
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    }
  });
  $('outlinelist').addEventListener('click', (e) => {
    const hist = e.target.closest('[data-ohist]');
    if (hist) {
      close(false);
      if (state.rec) emit('method-history', { module_id: state.rec.id, line: Number(hist.dataset.ohist) });
      return;
    }
    const item = e.target.closest('[data-oline]');
    if (item) choose(Number(item.dataset.oline));
  });
  document.addEventListener('pointerdown', (e) => {
    if (isOpen() && !e.target.closest('#outline') && !e.target.closest('#symbols')) close(false);
  });
}

return Object.freeze({
  show, clear, caretAt, wire, isOpen,
  view: () => structuredClone({ open: isOpen(), items: state.items.map((it) => ({ line: it.line, level: it.level,
    region: !!it.region, name: it.region ? it.region.name : it.method.name, exported: !!(it.method && it.method.exported),
    async: !!(it.method && it.method.async), intercepted: (it.method && it.method.intercepted) || '' })),
    active: state.active, here: hereIndex() }),
});
})();

'use strict';
// The frame of the page: shared helpers, the guarded local storage, panel
// switching, splitters, the status bar's index line and the page-wide keys.
// Every panel script below builds its markup as text and wires events by id.
//
// Each script is one panel with one namespace: Shell (this frame), Side (the
// side panel), Viewer (the code viewer), AI (the chat and its extension
// mode). A panel keeps its variables in one state object that only its own
// script writes; the others call its functions:
//   Viewer.current().path            the open module's path, read
//   Shell.setTab('deps')             the frame switches the side view
//   Side.revealInTree(cat, obj)      the side panel opens its own tree

const Shell = (() => {

const $ = (id) => document.getElementById(id);

// The frame's state: the page-wide facts every panel reads through the
// getters below.
const state = {
  tab: 'tree',          // side panel shown: tree, search, deps, meta, subs
  features: {},         // the reply of /api/features
  categories: [],       // the reply of /api/categories
  catLabel: {},         // category key -> its label, from the same reply
  notifyTimer: 0,
};

// ---- Text helpers -------------------------------------------------------

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text made safe for markup; every server or model text goes through it.
function esc(value) {
  if (value === undefined || value === null) return '';
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// The Russian plural form for n: plural(n, 'модуль', 'модуля', 'модулей')
// or plural(n, [three forms]).  1 модуль, 3 модуля, 11 модулей, 21 модуль.
function plural(n, one, few, many) {
  if (Array.isArray(one)) [one, few, many] = one;
  const v = Math.abs(Math.trunc(Number(n) || 0));
  const a = v % 10, b = v % 100;
  if (a === 1 && b !== 11) return one;
  if (a >= 2 && a <= 4 && (b < 12 || b > 14)) return few;
  return many;
}

function num(n) { return Number(n || 0).toLocaleString('ru-RU'); }

function lc(text) {
  const chars = Array.from(String(text ?? ''));
  if (!chars.length) return '';
  return chars[0].toLowerCase() + chars.slice(1).join('');
}

function segs(path) { return String(path ?? '').split(/[\\/]/); }

const MODULE_LABELS = {
  ObjectModule: 'Модуль объекта',
  ManagerModule: 'Модуль менеджера',
  RecordSetModule: 'Модуль набора записей',
  ValueManagerModule: 'Модуль менеджера значения',
  CommandModule: 'Модуль команды',
  Module: 'Модуль',
  ManagedApplicationModule: 'Модуль управляемого приложения',
  OrdinaryApplicationModule: 'Модуль обычного приложения',
  SessionModule: 'Модуль сеанса',
  ExternalConnectionModule: 'Модуль внешнего соединения',
};

// Catalogs/Контрагенты/Forms/ФормаЭлемента/Ext/Form/Module.bsl -> Форма ФормаЭлемента
// Catalogs/Контрагенты/Ext/ObjectModule.bsl                     -> Модуль объекта
function modKind(path) {
  const s = segs(path).filter((x) => x !== 'Ext');
  const stem = (s[s.length - 1] || '').replace(/\.bsl$/i, '');
  for (const [word, prefix] of [['Forms', 'Форма '], ['Commands', 'Команда ']]) {
    const i = s.indexOf(word);
    if (i >= 0 && i + 1 < s.length) return prefix + s[i + 1];
  }
  return Object.hasOwn(MODULE_LABELS, stem) ? MODULE_LABELS[stem] : stem;
}

// Catalogs -> Справочники; a key the index did not list stays as it is.
function categoryLabel(key) { return state.catLabel[key] || key; }

// Catalogs/Контрагенты/Ext/ObjectModule.bsl -> Справочники.Контрагенты, модуль объекта
function pathTitle(path) {
  const s = segs(path);
  const label = categoryLabel(s[0]);
  return label + '.' + (s[1] || '') + ', ' + lc(modKind(path));
}

function icon(name, cls) { return `<svg${cls ? ` class="${cls}"` : ''}><use href="#${name}"/></svg>`; }

// Query string of percent-encoded UTF-8 values.
function query(params) {
  return Object.entries(params).map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(v ?? '')).join('&');
}

// ---- Requests, notifications, clipboard, storage ------------------------

// The parsed JSON reply, or an Error whose message is shown to the user.
async function api(url, options = {}) {
  const init = { method: options.method || 'GET', headers: {} };
  if (options.body !== undefined) {
    init.method = options.method || 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = typeof options.body === 'string' ? options.body : JSON.stringify(options.body);
  }
  if (options.signal) init.signal = options.signal;
  const reply = await fetch(url, init);
  const text = await reply.text();
  let data;
  try { data = JSON.parse(text); } catch (e) {
    throw new Error('Сервер вернул некорректный ответ (' + reply.status + ')');
  }
  if (!reply.ok) throw new Error((data && data.error) || 'Ошибка запроса');
  return data;
}

// The parsed JSON reply of a GET, or null with the failure shown.
async function apiOrSay(url) {
  try {
    return await api(url);
  } catch (e) {
    msg(e.message, 'err');
    return null;
  }
}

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

// True when the text reached the clipboard. Plain-HTTP addresses other than
// the loopback have no clipboard interface: the old copy command serves there.
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) { /* the copy command below */ }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0';
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return !!ok;
  } catch (e) {
    return false;
  }
}

// Local storage that may be switched off: reads give null, writes are dropped.
const store = {
  get(key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } },
  set(key, value) { try { window.localStorage.setItem(key, value); } catch (e) { /* storage is off */ } },
};

// ---- Panels -------------------------------------------------------------

const PANEL_TITLES = { tree: 'Конфигурация', search: 'Результаты поиска', deps: 'Обращения к объекту', meta: 'Состав объекта',
  subs: 'Подсистемы', usages: 'Где вызывается' };

function sideShown() { return !$('app').classList.contains('no-side'); }
function aiShown() { return !$('app').classList.contains('no-ai'); }

function showSide(visible) { $('app').classList.toggle('no-side', !visible); }

function showAI(visible, remember) {
  $('app').classList.toggle('no-ai', !visible);
  $('aitoggle').classList.toggle('active', !!visible);
  if (remember && window.innerWidth >= 1100) store.set('ai-hidden', visible ? '0' : '1');
}

function railClick(name) {
  if (name === state.tab && sideShown()) {
    showSide(false);
  } else {
    showSide(true);
    setTab(name);
  }
}

// Shows the side view `name` (tree, search, deps, meta, subs, usages) and has the side
// panel draw it.
function setTab(name) {
  state.tab = name;
  for (const p of Object.keys(PANEL_TITLES)) $('tab-' + p).classList.toggle('active', p === name);
  $('sidetitle').textContent = PANEL_TITLES[name];
  setMeta('');
  Side.render(name);
}

function setMeta(text) { $('sidemeta').textContent = text || ''; }

function toggleTheme() {
  const next = document.documentElement.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  document.documentElement.setAttribute('data-theme', next);
  store.set('theme', next);
}

// A splitter changes the width of its panel: the side panel grows with the
// pointer's travel to the right, the AI panel with travel to the left.
// Widths stay within [220 px, half the window]; the lower bound wins.
function wireSplitter(splitter, property, panel, direction) {
  splitter.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    splitter.setPointerCapture(e.pointerId);
    splitter.classList.add('drag');
    const startX = e.clientX;
    const startWidth = $(panel).getBoundingClientRect().width;
    const move = (ev) => {
      let width = startWidth + direction * (ev.clientX - startX);
      width = Math.max(Math.min(width, window.innerWidth / 2), 220);
      $('app').style.setProperty(property, Math.round(width) + 'px');
    };
    const up = () => {
      splitter.removeEventListener('pointermove', move);
      splitter.removeEventListener('pointerup', up);
      splitter.removeEventListener('pointercancel', up);
      splitter.classList.remove('drag');
      const value = getComputedStyle($('app')).getPropertyValue(property).trim();
      if (value) store.set(property, value);
    };
    splitter.addEventListener('pointermove', move);
    splitter.addEventListener('pointerup', up);
    splitter.addEventListener('pointercancel', up);
  });
}

function indexLine(s) {
  return 'Индекс: ' + num(s.modules) + ' ' + plural(s.modules, 'модуль', 'модуля', 'модулей') + ', ' +
    num(s.symbols) + ' ' + plural(s.symbols, 'процедура', 'процедуры', 'процедур') + ', ' +
    num(s.refs) + ' ' + plural(s.refs, 'обращение', 'обращения', 'обращений');
}

function inField(el) {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
}

// Enter or Space on a focused row acts as a click.
function activateOnKey(e) {
  if ((e.key === 'Enter' || e.key === ' ') && e.target.matches('.row, .res')) {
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
  wireSplitter($('split-side'), '--side-size', 'side', 1);
  wireSplitter($('split-ai'), '--ai-size', 'aipane', -1);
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
    }
  });
}

// ---- Page-wide facts ----------------------------------------------------

// The index's categories arrived: [{key, label, objects, modules}, ...].
function setCategories(cats) {
  state.categories = cats;
  state.catLabel = Object.fromEntries(cats.map((c) => [c.key, c.label]));
}

// The studio's features arrived ({metadata, bsl_ls, remote_ai}); the panels
// read them at their next drawing.
function setFeatures(f) { state.features = f || {}; }

return Object.freeze({
  $, esc, plural, num, lc, segs, modKind, categoryLabel, pathTitle, icon, query,
  api, apiOrSay, msg, copyText, store,
  showSide, showAI, setTab, setMeta, indexLine, activateOnKey, wireShell,
  setCategories, setFeatures,
  tab: () => state.tab,
  features: () => state.features,
  categories: () => state.categories,
  view: () => structuredClone({ tab: state.tab, features: state.features, categories: state.categories }),
});
})();

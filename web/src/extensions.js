// The base's installed extensions as the page shows them: the tree's
// "Расширения" node (each extension with its purpose and prefix, its
// objects, the adopted ones marked "заимствован" with a link to the base
// object), the card's list of the extensions that adopt an object, the
// workshop's note on a method that an extension intercepts already, and
// the line over a &ИзменениеИКонтроль wrapper shown beside its base method
// (in the history's comparison view, changes.js).
//
// Pure builders of HTML over the replies of /api/extensions,
// /api/interceptions and /api/interception_view; the side panel and the
// AI panel call them and route the clicks.

import { Shell } from './shell.js';

export const Extensions = (() => {

const { esc, icon, num, plural, api } = Shell;

// `list`: /api/extensions once asked (null before); `open`: the node is
// expanded; `ext`: the id of the expanded extension (0: none).
const state = { list: null, asked: null, open: false, ext: 0 };

// The list, asked once; `then` runs when a reply changes what the tree shows.
function load(then) {
  if (state.list || state.asked) return;
  state.asked = api('/api/extensions').then((list) => {
    state.list = list;
    if (list.length) then();
  }, () => { state.list = []; });
}

// Whether the base has extensions (false until the list came).
function any() { return !!(state.list && state.list.length); }

function extension(id) { return (state.list || []).find((e) => e.id === id) || null; }

// The node under the categories, or '' without extensions.
function treeHtml(labels) {
  const list = state.list || [];
  if (!list.length) return '';
  let h = `<div class="row cat exts${state.open ? ' open' : ''}" role="treeitem" aria-level="1" aria-expanded="${state.open}"` +
    ` tabindex="0" data-exts="1" title="${esc('Установленные в базе расширения конфигурации')}">${icon('i-chev', 'chev')}` +
    `<span class="txt">Расширения</span><span class="cnt">${num(list.length)}</span></div>`;
  if (!state.open) return h;
  h += '<div class="grp" role="group">';
  for (const e of list) {
    const open = e.id === state.ext;
    const tip = [e.synonym || e.name, e.purpose_label && 'назначение: ' + e.purpose_label,
      e.name_prefix && 'префикс: ' + e.name_prefix, e.version && 'версия ' + e.version].filter(Boolean).join(', ');
    h += `<div class="row obj ext${open ? ' open' : ''}" role="treeitem" aria-level="2" aria-expanded="${open}" tabindex="0"` +
      ` data-ext="${esc(e.id)}" title="${esc(tip)}">${icon('i-chev', 'chev')}<span class="txt">${esc(e.name)}</span>` +
      `<span class="cnt">${esc(e.purpose_label)}${e.name_prefix ? ' · ' + esc(e.name_prefix) : ''}</span></div>`;
    if (!open) continue;
    h += '<div class="grp" role="group">';
    e.objects.forEach((o, i) => {
      const kind = labels[o.category] || o.kind || o.category;
      const title = kind + '.' + o.name + (o.adopted ? ' — заимствован из конфигурации' : ' — объект расширения') +
        (o.modules.length ? '' : ', без модулей');
      h += `<div class="row mod extobj" role="treeitem" aria-level="3" tabindex="0" data-extobj="${esc(e.id)}" data-i="${i}"` +
        ` title="${esc(title)}">${icon(o.modules.length ? 'i-module' : 'i-cube')}<span class="txt">${esc(o.name)}</span>` +
        (o.adopted ? `<button class="chip adopted" data-extbase="${esc(e.id)}" data-i="${i}"` +
          ` title="${esc('Открыть объект конфигурации ' + kind + '.' + o.name)}">заимствован</button>` : '') +
        `<span class="cnt">${esc(kind)}</span></div>`;
    });
    h += '</div>';
  }
  return h + '</div>';
}

function toggleNode() { state.open = !state.open; }
function toggleExtension(id) { state.ext = state.ext === id ? 0 : id; state.open = true; }
function openExtension(id) { state.ext = id; state.open = true; }
// The object of a row: {category, name, adopted, modules}.
function objectAt(id, i) {
  const e = extension(id);
  return e ? e.objects[i] || null : null;
}

// The card's section of the extensions that adopt the object.
function cardHtml(card) {
  const list = card.extensions || [];
  if (!list.length) return '';
  return '<div class="chips">' + list.map((e) => `<button class="chip" data-extopen="${esc(e.id)}"` +
    ` title="${esc('Расширение ' + e.name + (e.purpose_label ? ' (' + e.purpose_label + ')' : '') + ' — в дереве')}">` +
    `${esc(e.name)}</button>`).join('') + '</div>';
}

// The workshop's note beside the chosen method: the interceptions that
// the installed extensions make of it already (/api/interceptions).
function noteHtml(found) {
  if (!found.length) return '';
  return `<b>${esc(found.length > 1 ? 'Метод уже перехвачен в расширениях:' : 'Метод уже перехвачен в расширении:')}</b> ` +
    found.map((i, k) => `<a class="handler" data-intercept="${k}" tabindex="0" title="${esc(i.path + ':' + i.line)}">` +
      `${esc(i.text)} (${esc(i.name)})</a>` +
      (i.kind === 'change_and_validate'
        ? ` <button class="chip" data-wrapper="${k}" title="Текст расширения рядом с методом конфигурации">Сравнить</button>`
        : '')).join('; ');
}

// The line over a wrapper beside its base (/api/interception_view).
function wrapperHead(view) {
  const count = view.wrapper.blocks.length;
  return 'Метод конфигурации ' + view.base.name + ' (' + view.base.path + ') и обёртка ' + view.wrapper.name + ': ' +
    (view.same ? 'без вставок и удалений совпадает с ним'
      : 'без вставок и удалений с ним не совпадает, метод конфигурации изменился (KV201)') +
    ', ' + num(count) + ' ' + plural(count, 'блок', 'блока', 'блоков') + ' изменений';
}

return Object.freeze({ load, any, treeHtml, toggleNode, toggleExtension, openExtension, objectAt, extension, cardHtml, noteHtml, wrapperHead,
  view: () => structuredClone({ list: state.list, open: state.open, ext: state.ext }) });
})();

// Navigation between methods: from a call to the method it reaches (F12 or
// Ctrl+click), back and forward (Alt+Left, Alt+Right) through the page's
// history, where each jump is an entry as every other opening is,
// and from a method to the calls that reach it (Shift+F12 and the
// "Где вызывается" button beside the procedure list; the side panel's
// usages view draws them).
//
//   F12 on "ОбщегоНазначения.ЗначениеРеквизита(" -> the method opens at its line
//   F12 on "Записать(" with no one method to go to -> a short list to choose from
//   F12 on "Справочники.Пользователи"             -> the object in the tree, its card shown
//   F12 where no call is                          -> a note in the status bar
//
// Also from here: the code view's tooltips (/api/hover: a called method's
// declaration with its comment, an object's first lines of its card), and
// opening a place written as text (/api/address), for the search box and
// the quick panel.
//
// Inside a query text (/api/query_at) F12 on a table opens its object's
// card, on Алиас.Поле the card with the field's type said; a tooltip over
// either says the same (the viewer asks this source before its other one).
//   F12 on "Справочник.Пользователи" of a query  -> the card of Справочники.Пользователи

import { provide } from './panels.js';
import { Shell } from './shell.js';
import { Side } from './side.js';
import { Viewer } from './viewer.js';

export const Navigate = (() => {

const { $, esc, pathTitle, query, api, msg, inField } = Shell;

// The jump stacks: where each jump came from, and the steps back and
// forward over them; only this module writes them. Each place is {id, line}.
const state = {
  back: [],
  forward: [],
  choices: [],   // the candidates of the list shown, [] when none is
};

function here() {
  const c = Viewer.current();
  return c ? { id: c.id, line: Viewer.curLine() || 1 } : null;
}

async function show(place) {
  return Viewer.openModule(place.id, { line: place.line });
}

// Goes to a place, remembering where it came from; the history entry of
// the place left holds the line the jump was made from.
async function jump(place) {
  const from = here();
  Shell.emit('place-moved');
  const shown = await show(place);
  if (!shown) return false;
  if (from && !(from.id === place.id && from.line === place.line)) state.back.push(from);
  state.forward.length = 0;
  return true;
}

// A step through the history (`go`), the stacks following it over the jumps.
function step(from, to, go) {
  if (from.length) {
    from.pop();
    const now = here();
    if (now) to.push(now);
  }
  go();
}

function back() { step(state.back, state.forward, () => history.back()); }
function forward() { step(state.forward, state.back, () => history.forward()); }

function closeChoices() {
  state.choices = [];
  const box = $('navchoices');
  if (box) box.remove();
}

// The candidates of a call that reaches no one method, as a small list over
// the code; Escape or a click elsewhere closes it.
function showChoices(list, name) {
  closeChoices();
  state.choices = list;
  const box = document.createElement('div');
  box.id = 'navchoices';
  box.setAttribute('role', 'listbox');
  box.setAttribute('aria-label', 'Куда перейти');
  box.innerHTML = `<div class="navhead">${esc('«' + name + '»: метод не определён однозначно, выберите')}</div>` +
    list.map((m, i) => `<button class="navpick" role="option" data-pick="${i}" title="${esc(m.path + ':' + m.line)}">` +
      `<b>${esc(m.name)}</b><span>${esc(pathTitle(m.path) + ', строка ' + m.line)}</span></button>`).join('');
  $('editor').appendChild(box);
  box.querySelector('button').focus();
}

// /api/definition at `pos` of module `c`; null (and the failure said) when
// the studio did not answer.
async function definitionAt(c, pos) {
  try {
    return await api('/api/definition?' + query({ module_id: c.id, line: pos.line, col: pos.col }));
  } catch (e) {
    msg(e.message, 'err');
    return null;
  }
}

// What a query text names at `pos` of module `c`, or null (nothing there,
// or the studio did not answer: a query place is never worth a failure note).
async function queryAt(c, pos) {
  try {
    return await api('/api/query_at?' + query({ module_id: c.id, line: pos.line, col: pos.col }));
  } catch (e) {
    return null;
  }
}

const ROLE_NAMES = { 'Реквизит': 'реквизит', 'Измерение': 'измерение', 'Ресурс': 'ресурс',
  'ТабличнаяЧасть': 'табличная часть', 'РеквизитАдресации': 'реквизит адресации', 'СтандартныйРеквизит': 'стандартный реквизит' };

// The text said for a query place:
//   "Справочник.Пользователи.Наименование: Строка(150), реквизит «Наименование»"
function queryText(at) {
  if (at.what === 'table') return at.table + ': таблица запроса, F12 — состав объекта';
  let text = at.table + '.' + at.field;
  if (at.types) text += ': ' + at.types;
  if (at.role) text += (at.types ? ', ' : ': ') + (ROLE_NAMES[at.role] || at.role);
  if (at.synonym && at.synonym !== at.field) text += ' «' + at.synonym + '»';
  if (!at.role) text += ': поле не найдено в метаданных';
  return text;
}

// The tooltip over a query place, or null elsewhere.
async function queryTooltip(place) {
  const c = Viewer.current();
  if (!c) return null;
  const at = await queryAt(c, place);
  return at ? queryText(at) : null;
}

// The method of the call at `pos` ({line, col}) of the open module: opened
// when there is one, offered when there are several, noted when none.
async function goDefinition(pos) {
  const c = Viewer.current();
  if (!c || !pos) {
    msg('Поставьте курсор на имя вызываемого метода');
    return;
  }
  const at = await queryAt(c, pos);
  if (at) {
    Shell.emit('place-moved');
    Side.showObject(at.category, at.name);
    if (at.what === 'field') msg(queryText(at));
    return;
  }
  const found = await definitionAt(c, pos);
  if (!found) return;
  if (found.object) {
    Shell.emit('place-moved');
    Side.showObject(found.object.category, found.object.name);
  } else if (!found.length) {
    msg('Определение не найдено');
  } else if (found.length === 1 && found[0].resolved) {
    await jump({ id: found[0].module_id, line: found[0].line });
  } else {
    showChoices(found, found[0].name);
  }
}

// The usages of the method at `pos`: the method declared on that line, or
// the one the call there reaches.
async function usagesAt(pos) {
  const c = Viewer.current();
  if (!c || !pos) {
    msg('Поставьте курсор на имя метода или его объявление');
    return;
  }
  if ((c.symbols || []).some((s) => s.line === pos.line)) {
    Side.showUsages(c.id, pos.line);
    return;
  }
  const found = await definitionAt(c, pos);
  if (!found) return;
  if (found.length === 1 && found[0].resolved) {
    Side.showUsages(found[0].module_id, found[0].line);
    return;
  }
  // Not on a call: the method around the caret.
  const around = Viewer.methodAt(pos.line);
  if (around) Side.showUsages(c.id, around.line);
  else msg('Метод не найден: поставьте курсор на имя метода или его объявление');
}

// The "Где вызывается" button: the method the caret stands in (the outline
// puts the caret on the method chosen there).
function usagesOfListed() {
  const c = Viewer.current();
  if (!c) return;
  const m = Viewer.methodAt(Viewer.curLine());
  if (m) Side.showUsages(c.id, m.line);
  else msg('Выберите процедуру в списке');
}

// The tooltip over a place of the open module, or null.
async function hoverAt(place) {
  const c = Viewer.current();
  if (!c) return null;
  const reply = await api('/api/hover?' + query({ module_id: c.id, line: place.line, col: place.col }));
  const now = Viewer.current();
  if (!reply.text || !now || now.id !== c.id) return null;
  if (reply.kind !== 'method') return reply.text;
  // A method: its versions a click away (the history's view answers the event).
  return {
    text: reply.text + '\n— ' + pathTitle(reply.path) + ', строка ' + reply.line,
    actions: [{ label: 'История', run: () => Shell.emit('method-history', { module_id: reply.module_id, line: reply.line }) }],
  };
}

// Whether a text is written as a place of code rather than something to
// search for: a path ending in .bsl and ":line", the platform's
// "{Вид.Имя.Модуль(строка)}", or the studio's own address of a line.
const ADDRESS = /^\s*(?:\{[^{}]*\}|\S+\.bsl\s*:\s*\d+\s*$|\S*#\/\S+\.bsl:\d+)/iu;
function isAddress(text) { return ADDRESS.test(String(text ?? '')); }

// Opens the place a text names: its module at its line, with the studio's
// note when the line is past the module's end; what was not understood is
// said in the status bar. Resolves to true when the module was opened.
async function openAddress(text) {
  let q = String(text ?? '').trim();
  const hash = q.indexOf('#/');
  if (hash >= 0) {
    const place = Shell.placeOf(q.slice(hash));
    if (place.path) q = place.path + ':' + (place.line || 1);
  }
  let reply;
  try {
    reply = await api('/api/address?' + query({ q }));
  } catch (e) {
    msg(e.message, 'err');
    return false;
  }
  const shown = await jump({ id: reply.id, line: reply.line });
  if (shown && reply.note) msg(reply.note);
  return shown;
}

function wireNavigate() {
  Viewer.setTooltipSource(hoverAt);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && state.choices.length) {
      e.preventDefault();
      closeChoices();
      return;
    }
    if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
      if (inField(document.activeElement)) return;
      e.preventDefault();
      if (e.key === 'ArrowLeft') back();
      else forward();
      return;
    }
    if (e.key !== 'F12' || e.ctrlKey || e.metaKey || e.altKey || !Viewer.current()) return;
    if (inField(document.activeElement)) return;
    e.preventDefault();
    const pos = Viewer.positionAt();
    if (e.shiftKey) usagesAt(pos);
    else goDefinition(pos);
  });
  $('codewrap').addEventListener('click', (e) => {
    if (!(e.ctrlKey || e.metaKey) || !Viewer.current()) return;
    e.preventDefault();
    goDefinition(Viewer.positionAt(e));
  });
  $('editor').addEventListener('click', (e) => {
    const pick = e.target.closest('[data-pick]');
    if (pick) {
      const m = state.choices[Number(pick.dataset.pick)];
      closeChoices();
      if (m) jump({ id: m.module_id, line: m.line });
    } else if (state.choices.length && !e.target.closest('#navchoices')) {
      closeChoices();
    }
  });
  $('usagesbtn').addEventListener('click', usagesOfListed);
  Viewer.setQueryTooltipSource(queryTooltip);
}

return Object.freeze({
  goDefinition, usagesAt, jump, back, forward, wireNavigate, isAddress, openAddress,
  view: () => structuredClone({ back: state.back, forward: state.forward, choices: state.choices }),
});
})();
provide({ Navigate });

// The AI panel: the chat (models, pinned modules, questions streamed in and
// drawn as Markdown, answer drafts) and its extension mode (target method,
// interception kind, the extension job's stream and its result).

import { provide } from './panels.js';
import { Shell } from './shell.js';
import { Side } from './side.js';
import { Viewer } from './viewer.js';
import { Extensions } from './extensions.js';
import { Changes } from './changes.js';

export const AI = (() => {

const { $, esc, plural, num, lc, modKind, pathTitle, icon, api, stream, msg, copyText, store, session, dispatch, on } = Shell;
const { highlight } = Viewer;

// ---- State of the panel -------------------------------------------------

const MAX_PINS = 8;

// The panel's state; only this module writes it.
const state = {
  mode: 'ask',                // ask: questions; ext: extension jobs
  pins: new Map(),            // pinned modules: id -> {path, object_name}, in pin order
  controller: null,           // abort handle of the running AI request
  lastQuestion: '', lastAnswer: '', lastSources: [],
  // The conversation as drawn, kept in the tab's session storage (CHAT_KEY)
  // so that a reload brings it back: {role: 'user', text} and
  // {role: 'ai', who, label, text, note, stage, sources, ext: {result, task}}.
  log: [],
  ext: {
    listModule: null,         // the module the method list was filled for
    kept: false,              // the refill kept the chosen method
    proc: null,               // the procedure at the cursor last reported, null after a refill
  },
};

const ASK_PLACEHOLDER = 'Например: где при записи контрагента проверяется ИНН и куда безопаснее добавить свою проверку?';
const EXT_PLACEHOLDER = 'Что нужно изменить? Например: не записывать юрлицо без КПП и показывать понятное сообщение';
const CUT_NOTE = 'Ответ оборван: соединение закрылось до завершения.';
const STOP_NOTE = 'Генерация остановлена.';

const MODE_HINT = {
  'Перед': 'Ваш код выполнится до исходного метода, затем исходный метод отработает как обычно.',
  'После': 'Ваш код выполнится после исходного метода.',
  'Вместо': 'Метод заменяется целиком; исходную логику можно вызвать через ПродолжитьВызов.',
  'ИзменениеИКонтроль': 'Точечные вставки и удаления в теле исходного метода. Платформа сверяет тело с оригиналом.',
};

// ---- Models and the status item ----------------------------------------

function setAIStat(ok, text, title) {
  const item = $('ollamastat');
  item.className = 'item ' + (ok ? 'ok' : 'err');
  item.querySelector('.label').textContent = text;
  item.title = title;
}

async function loadModels() {
  const list = $('model');
  const keep = store.get('model') || list.value;
  try {
    const data = await api('/api/models');
    const models = (data && data.models) || [];
    if (!models.length) {
      list.innerHTML = '<option value="">Нет ИИ-движков</option>';
    } else {
      list.innerHTML = models.map((m) => `<option value="${esc(m.id)}">${esc(m.label)}</option>`).join('');
      list.value = models.some((m) => m.id === keep) ? keep : models[0].id;
    }
    setAIStat(models.length > 0, models.length ? 'ИИ: ' + num(models.length) + ' доступно' : 'ИИ: не подключён',
      Shell.features().remote_ai ? 'ИИ-сервер Korvalis' : 'ИИ-движки');
  } catch (e) {
    setAIStat(false, 'ИИ недоступен', 'Не удалось подключиться');
    list.innerHTML = '<option value="">ИИ недоступен</option>';
  }
}

// The studio stopped answering: the indicator says so until a reply comes
// again, when the models are asked anew.
on('studio-down', ({ message }) => setAIStat(false, 'ИИ недоступен', message));
on('studio-up', () => loadModels());

function modelLabel() {
  const opt = $('model').selectedOptions[0];
  return (opt && opt.value && opt.textContent) || 'ИИ';
}

// ---- Pinned modules -----------------------------------------------------

function modTitle(objectName, path) { return (objectName || '') + ', ' + lc(modKind(path)); }

function togglePin() {
  const current = Viewer.current();
  if (!current) return;
  if (state.pins.has(current.id)) {
    state.pins.delete(current.id);
  } else if (state.pins.size >= MAX_PINS) {
    msg('Можно закрепить не больше 8 модулей', 'err');
    return;
  } else {
    state.pins.set(current.id, { path: current.path, object_name: current.object_name });
  }
  renderPins();
  updatePinBtn();
}

function renderPins() {
  const box = $('pins');
  box.innerHTML = [...state.pins].map(([id, p]) =>
    `<span class="pin" data-id="${esc(id)}" title="${esc('Передаётся ИИ всегда: ' + p.path)}">${icon('i-pin')}` +
    `<span class="pname">${esc(modTitle(p.object_name, p.path))}</span>` +
    `<button class="icon unpin" title="Открепить" aria-label="Открепить">${icon('i-x')}</button></span>`).join('');
  box.hidden = state.pins.size === 0 || state.mode === 'ext';
}

function updatePinBtn(current = Viewer.current()) {
  const btn = $('select');
  const on = !!current && state.pins.has(current.id);
  btn.disabled = !current;
  btn.classList.toggle('on', on);
  btn.querySelector('.txt').textContent = on ? 'Закреплён' : 'Закрепить';
}

// The open module changed (`current`, its record or null): the pin button
// tells whether it is pinned.
function updatePin(current = Viewer.current()) { updatePinBtn(current); }

// ---- Messages -----------------------------------------------------------

function addMsg(role, text, label) {
  const m = document.createElement('div');
  if (role === 'user') {
    m.className = 'msg user';
    m.innerHTML = '<div class="mhead"><span class="who">Вы</span></div><div class="qbox"></div>';
    m.querySelector('.qbox').textContent = text;
  } else {
    m.className = 'msg ai';
    m.innerHTML = `<div class="mhead"><span class="who">Ответ</span><span class="mlabel">${esc(label || 'ИИ')}</span></div>` +
      '<div class="stage" hidden></div><div class="md"></div><div class="note" hidden></div><div class="sources" hidden></div>';
    if (text) m.querySelector('.md').innerHTML = renderMarkdown(text);
  }
  const chat = $('chat');
  chat.appendChild(m);
  chat.scrollTop = chat.scrollHeight;
  return m;
}

function setNote(m, text) {
  const n = m.querySelector('.note');
  n.textContent = text || '';
  n.hidden = !text;
}

function setStage(m, text) {
  const s = m.querySelector('.stage');
  s.textContent = text || '';
  s.hidden = !text;
}

function setSources(m, sources) {
  const box = m.querySelector('.sources');
  const list = Array.isArray(sources) ? sources : [];
  if (!list.length) {
    box.innerHTML = '';
    box.hidden = true;
    return;
  }
  box.innerHTML = `<div class="slabel">${esc('Контекст: ' + list.length + ' ' + plural(list.length, 'модуль', 'модуля', 'модулей'))}</div>` +
    list.map((s) => `<a class="src" href="#" data-id="${esc(s.id)}" title="${esc(s.path + (s.reason ? '\n' + s.reason : ''))}">${esc(pathTitle(s.path))}</a>`).join('');
  box.hidden = false;
}

function setAskButton(busy) {
  const b = $('askbtn');
  b.textContent = busy ? 'Остановить' : state.mode === 'ext' ? 'Написать доработку' : 'Спросить';
  b.title = busy ? 'Остановить генерацию' : 'Ctrl+Enter';
  b.className = busy ? 'stop' : 'primary';
}

// ---- The conversation across reloads ----------------------------------------

const CHAT_KEY = 'chat';

function saveChat() {
  if (!state.log.length) {
    session.remove(CHAT_KEY);
    return;
  }
  session.set(CHAT_KEY, JSON.stringify({ log: state.log,
    last: { question: state.lastQuestion, answer: state.lastAnswer, sources: state.lastSources } }));
}

// One finished message, drawn as it was left.
function drawEntry(e) {
  if (e.role === 'user') {
    addMsg('user', e.text);
    return;
  }
  const m = addMsg('ai', '', e.label);
  if (e.who) m.querySelector('.who').textContent = e.who;
  setStage(m, e.stage);
  if (e.ext) renderExtResult(m, e.ext.result, e.ext.task);
  else m.querySelector('.md').innerHTML = e.text ? renderMarkdown(e.text) : '';
  setSources(m, e.sources);
  setNote(m, e.note);
}

// The conversation the tab held before its reload.
function restoreChat() {
  let saved = null;
  try { saved = JSON.parse(session.get(CHAT_KEY) || 'null'); } catch (e) { saved = null; }
  if (!saved || !Array.isArray(saved.log)) return;
  state.log = saved.log;
  for (const e of state.log) drawEntry(e);
  const last = saved.last || {};
  state.lastQuestion = String(last.question ?? '');
  state.lastAnswer = String(last.answer ?? '');
  state.lastSources = Array.isArray(last.sources) ? last.sources : [];
  $('savebtn').disabled = !state.lastAnswer;
}

// "Новый разговор": the messages gone from the panel and from the tab's
// storage; a running answer is stopped first.
function newChat() {
  if (state.controller) state.controller.abort();
  state.log = [];
  state.lastQuestion = '';
  state.lastAnswer = '';
  state.lastSources = [];
  $('savebtn').disabled = true;
  for (const m of $('chat').querySelectorAll('.msg')) m.remove();
  saveChat();
  $('prompt').focus();
}

// ---- Markdown -----------------------------------------------------------

const BSL_LANGS = ['bsl', '1c', '1с', 'onec', 'sdbl'];
const LANG_LINE = /^[\p{L}\p{N}_+#.-]*\s*$/u;

// path:line references in answers; group 1 the path, group 2 the line.
const PATH_RE = new RegExp('(?<![\\p{L}\\p{N}_.\\\\/-])([\\p{L}\\p{N}_.-]+(?:[\\\\/][\\p{L}\\p{N}_.-]+)+?\\.bsl)' +
  '(?:\\s*[:,(]\\s*(?:строк(?:(?=\\p{Script=Cyrillic})\\p{L})*\\.?\\s*|стр\\.\\s*|line\\s*)?(\\d+))?', 'giu');

function codeBlock(piece) {
  let lang = '', code = piece;
  const nl = piece.indexOf('\n');
  if (nl >= 0 && LANG_LINE.test(piece.slice(0, nl))) {
    lang = piece.slice(0, nl).trim();
    code = piece.slice(nl + 1);
  }
  if (code.endsWith('\n')) code = code.slice(0, -1);
  const bsl = !lang || BSL_LANGS.includes(lang.toLowerCase());
  const body = bsl ? code.split('\n').map((l) => highlight(l.replace(/\r$/, ''))).join('\n') : esc(code);
  return codeBox(lang || 'bsl', body);
}

function codeBox(head, body) {
  return `<div class="cblock"><div class="cbhead"><span class="cblang">${esc(head)}</span>` +
    `<button class="cbcopy">Копировать</button></div>` +
    // A long line scrolls sideways, so the block takes the focus for the arrows.
    `<pre class="cbcode" tabindex="0" role="group" aria-label="${esc('Фрагмент кода: ' + head)}"><code>${body}</code></pre></div>`;
}

function renderMarkdown(text) {
  const pieces = String(text ?? '').split('```');
  return pieces.map((piece, i) => {
    if (i % 2) return codeBlock(piece);
    if (i > 0 && piece.startsWith('\n')) piece = piece.slice(1);
    if (i < pieces.length - 1 && piece.endsWith('\n')) piece = piece.slice(0, -1);
    return inlineMd(esc(piece));
  }).join('');
}

// Inline rules on escaped prose.
function inlineMd(text) {
  return text
    .replace(/`([^`\n]+)`/g, '<code class="ic">$1</code>')
    .replace(/\*\*([^*\n]+)\*\*/g, '<b>$1</b>')
    .replace(/^#{1,6}[^\S\n]+(.*)$/gm, '<b class="mdh">$1</b>')
    .replace(PATH_RE, (all, path, line) =>
      `<a class="codelink" href="#" data-path="${path}"${line ? ` data-line="${line}"` : ''} title="Открыть в студии">${all}</a>`);
}

// ---- Event streams ------------------------------------------------------

function failNote(e, signal) {
  return signal.aborted || (e && e.name === 'AbortError') ? STOP_NOTE : 'Ошибка: ' + (e && e.message);
}

// One streamed job drawn into the answer `m`, the question's and the
// extension's alike: POSTs `payload` to `url` while the ask button offers
// to stop it, hands every event to `onEvent` (which may throw to end the
// job), and cancels `paint` at the end. Resolves to the note for the
// answer: '' when `complete()` holds after the last event, CUT_NOTE when
// the stream closed before that, STOP_NOTE when the user stopped it,
// 'Ошибка: …' for any other failure.
async function streamJob(m, url, payload, paint, onEvent, complete) {
  m.classList.add('streaming');
  const ctl = new AbortController();
  state.controller = ctl;
  setAskButton(true);
  let note = '';
  try {
    await stream(url, payload, ctl.signal, onEvent);
    if (!complete()) note = CUT_NOTE;
  } catch (e) {
    note = failNote(e, ctl.signal);
  }
  paint.cancel();
  state.controller = null;
  setAskButton(false);
  m.classList.remove('streaming');
  return note;
}

// Draws a growing answer at most once per animation frame; a reader who
// scrolled up stays where they are.
function painter(body, getText, waiting) {
  let frame = 0;
  const paint = () => {
    frame = 0;
    const chat = $('chat');
    const near = chat.scrollHeight - chat.scrollTop - chat.clientHeight <= 80;
    const text = getText();
    if (text) body.innerHTML = renderMarkdown(text);
    else body.innerHTML = waiting ? `<span class="muted">${esc(waiting)}</span>` : '';
    if (near) chat.scrollTop = chat.scrollHeight;
  };
  return {
    now: paint,
    later() { if (!frame) frame = requestAnimationFrame(paint); },
    cancel() { if (frame) cancelAnimationFrame(frame); frame = 0; },
  };
}

// The last drawing of an answer; the log stays at the bottom when the
// reader was near it.
function finish(m, draw) {
  const chat = $('chat');
  const near = chat.scrollHeight - chat.scrollTop - chat.clientHeight <= 80;
  draw();
  if (near) chat.scrollTop = chat.scrollHeight;
}

// ---- Asking -------------------------------------------------------------

// The text in the prompt box, or nothing, with the box focused and `hint`
// shown, when it is empty.
function typedPrompt(hint) {
  const text = $('prompt').value.trim();
  if (!text) {
    $('prompt').focus();
    msg(hint);
  }
  return text;
}

// The chosen model, or nothing, with `missing` shown as an error.
function chosenModel(missing) {
  const model = $('model').value;
  if (!model) msg(missing, 'err');
  return model;
}

async function askAI() {
  if (state.controller) {
    state.controller.abort();
    return;
  }
  if (state.mode === 'ext') {
    runExtension();
    return;
  }
  const question = typedPrompt('Напишите вопрос');
  if (!question) return;
  const model = chosenModel('Нет доступной модели Ollama');
  if (!model) return;
  state.lastQuestion = question;
  state.lastAnswer = '';
  state.lastSources = [];
  $('savebtn').disabled = true;
  addMsg('user', question);
  const m = addMsg('ai', '', modelLabel());
  const body = m.querySelector('.md');
  body.innerHTML = '<span class="muted">Ищу подходящий код…</span>';

  let text = '', done = false;
  const paint = painter(body, () => text, 'Модель читает контекст…');
  const note = await streamJob(m, '/api/ask_stream', {
    question, model, ids: [...state.pins.keys()], auto: $('auto').checked, agent: $('agent').checked,
  }, paint, (ev) => {
    if (ev.type === 'sources') {
      state.lastSources = Array.isArray(ev.sources) ? ev.sources : [];
      setSources(m, state.lastSources);
      paint.now();
    } else if (ev.type === 'tool') {
      body.textContent = 'Исследую конфигурацию: ' + ev.name + ' (шаг ' + ev.step + ')…';
    } else if (ev.type === 'delta') {
      text += ev.text ?? '';
      paint.later();
    } else if (ev.type === 'error') {
      throw new Error(ev.error);
    } else if (ev.type === 'done') {
      done = true;
    }
  }, () => done);
  finish(m, () => { body.innerHTML = text ? renderMarkdown(text) : ''; setNote(m, note); });
  state.lastAnswer = text;
  $('savebtn').disabled = !text;
  state.log.push({ role: 'user', text: question },
    { role: 'ai', label: m.querySelector('.mlabel').textContent, text, note, sources: state.lastSources });
  saveChat();
}

async function saveDraft() {
  if (!state.lastAnswer) return;
  const title = window.prompt('Название черновика:', Array.from(state.lastQuestion).slice(0, 85).join(''));
  if (title === null) return;
  try {
    const r = await api('/api/draft', { body: { title, question: state.lastQuestion, answer: state.lastAnswer, sources: state.lastSources } });
    msg('Ответ сохранён: ' + r.path);
  } catch (e) {
    msg(e.message, 'err');
  }
}

// ---- Extension mode -----------------------------------------------------

function setAIMode(mode) {
  state.mode = mode === 'ext' ? 'ext' : 'ask';
  store.set('ai-mode', state.mode);
  const ext = state.mode === 'ext';
  for (const [id, on] of [['mode-ask', !ext], ['mode-ext', ext]]) {
    $(id).classList.toggle('on', on);
    $(id).setAttribute('aria-selected', on ? 'true' : 'false');
  }
  $('extrow').hidden = !ext;
  $('agentrow').hidden = ext;
  $('savebtn').hidden = ext;
  renderPins();
  $('prompt').placeholder = ext ? EXT_PLACEHOLDER : ASK_PLACEHOLDER;
  if (!state.controller) setAskButton(false);
  refreshExtTarget();
}

function refreshExtTarget() {
  if (state.mode !== 'ext') return;
  const list = $('extmethod');
  const current = Viewer.current();
  if (!current) {
    $('exttarget').textContent = 'Откройте модуль, который нужно доработать';
    list.innerHTML = '<option value="">Метод не выбран</option>';
    list.disabled = true;
    state.ext.listModule = null;
    syncExtMode();
    return;
  }
  $('exttarget').innerHTML = `<b>${esc(current.object_name)}</b>${esc(', ' + lc(modKind(current.path)))}`;
  const keep = state.ext.listModule === current.id ? list.value : '';
  const syms = current.symbols || [];
  let atCursor = null;
  const curLine = Viewer.curLine();
  if (curLine) for (const s of syms) if (s.line <= curLine) atCursor = s;
  if (!syms.length) {
    list.innerHTML = '<option value="">В модуле нет методов</option>';
    list.disabled = true;
  } else {
    list.innerHTML = syms.map((s) =>
      `<option value="${esc(s.name)}" data-kind="${esc(s.kind)}" data-line="${esc(s.line)}">${esc(s.name + ' — ' + lc(s.kind))}</option>`).join('');
    list.disabled = false;
    const pick = [keep, atCursor && atCursor.name, syms[0].name].find((n) => n && syms.some((s) => s.name === n));
    list.value = pick;
  }
  state.ext.kept = !!keep && list.value === keep;
  state.ext.proc = null;
  state.ext.listModule = current.id;
  syncExtMode();
}

// The procedure around the current line changed (or was first reported
// after the list was filled).
function cursorMoved(procedure) {
  const current = Viewer.current();
  if (state.mode !== 'ext' || !current || state.ext.listModule !== current.id) return;
  const first = state.ext.proc === null;
  if (!first && procedure === state.ext.proc) return;
  state.ext.proc = procedure;
  if (!procedure || (first && state.ext.kept) || document.activeElement === $('extmethod')) return;
  const list = $('extmethod');
  if (list.value !== procedure && [...list.options].some((o) => o.value === procedure)) {
    list.value = procedure;
    syncExtMode();
  }
}

function syncExtMode() {
  const opt = $('extmethod').selectedOptions[0];
  const fn = /функц|function/iu.test((opt && opt.dataset.kind) || '');
  const kinds = $('extmode');
  for (const o of kinds.options) if (o.value === 'Перед' || o.value === 'После') o.disabled = fn;
  if (fn && (kinds.value === 'Перед' || kinds.value === 'После')) kinds.value = 'Вместо';
  let hint = MODE_HINT[kinds.value] || '';
  if (fn) hint += ' Для функций &Перед и &После недоступны.';
  if (Shell.features().bsl_ls === false) hint += ' BSL Language Server не настроен: будет только базовая проверка.';
  $('exthint').textContent = hint;
  noteInterceptions();
}

// The interceptions that installed extensions make of the chosen method,
// said beside it; a later choice drops an older reply.
const intercepted = { seq: 0, found: [] };
async function noteInterceptions() {
  const seq = ++intercepted.seq;
  const box = $('extintercepted');
  const opt = $('extmethod').selectedOptions[0];
  const current = Viewer.current();
  intercepted.found = [];
  box.hidden = true;
  box.innerHTML = '';
  if (!current || !opt || !opt.value) return;
  let found;
  try {
    found = await api('/api/interceptions?' + Shell.query({ module_id: current.id, line: opt.dataset.line }));
  } catch {
    return;
  }
  if (seq !== intercepted.seq || !found.length) return;
  intercepted.found = found;
  box.innerHTML = Extensions.noteHtml(found);
  box.hidden = false;
}

// The wrapper beside its base method in the code view's comparison, its
// #Вставка and #Удаление blocks marked.
async function showWrapper(i) {
  let view;
  try {
    view = await api('/api/interception_view?' + Shell.query({ module_id: i.module_id, line: i.line }));
  } catch (e) {
    msg(e.message, 'err');
    return;
  }
  Changes.showTexts({ path: view.wrapper.path, head: Extensions.wrapperHead(view), old_text: view.base.text,
    new_text: view.wrapper.text, marks: view.wrapper.blocks });
}

function featuresArrived() {
  setAIMode(store.get('ai-mode') === 'ext' ? 'ext' : 'ask');
  syncExtMode();
}

async function runExtension() {
  const current = Viewer.current();
  if (!current) {
    msg('Откройте модуль, который нужно доработать', 'err');
    return;
  }
  const method = $('extmethod').value;
  if (!method) {
    msg('Выберите метод', 'err');
    return;
  }
  const task = typedPrompt('Опишите, что нужно изменить');
  if (!task) return;
  const model = chosenModel('ИИ недоступен');
  if (!model) return;
  const mode = $('extmode').value;
  const moduleId = current.id;
  const asked = task + '\n\n' + modTitle(current.object_name, current.path) + ': &' + mode + '("' + method + '")';
  addMsg('user', asked);
  const m = addMsg('ai', '', modelLabel());
  m.querySelector('.who').textContent = 'Доработка';
  setStage(m, 'Отправляю задачу');
  const body = m.querySelector('.md');

  let text = '', result = null;
  const paint = painter(body, () => text, '');
  const note = await streamJob(m, '/api/extension_stream', {
    module_id: moduleId, method, mode, task, model, auto: $('auto').checked,
  }, paint, (ev) => {
    if (ev.type === 'stage') {
      setStage(m, ev.text + '…');
    } else if (ev.type === 'round') {
      text = '';
      paint.cancel();
      body.innerHTML = '';
      setStage(m, (Number(ev.n) > 1 ? 'Попытка ' + ev.n + '. ' : '') + ev.text + '…');
    } else if (ev.type === 'delta') {
      text += ev.text ?? '';
      paint.later();
    } else if (ev.type === 'checks') {
      const checks = Array.isArray(ev.checks) ? ev.checks : [];
      const diags = (ev.bsl && Array.isArray(ev.bsl.diagnostics)) ? ev.bsl.diagnostics : [];
      const e = checks.filter((c) => c.level === 'error').length + diags.filter((d) => d.severity === 'Error').length;
      setStage(m, e > 0 ? 'Проверка нашла ошибок: ' + e : 'Проверка пройдена');
    } else if (ev.type === 'result') {
      result = ev;
    } else if (ev.type === 'error') {
      throw new Error(ev.error);
    }
  }, () => result !== null);
  finish(m, () => {
    if (result) {
      setStage(m, result.status === 'errors' ? 'Автоисправление не помогло, нужна ручная правка' : '');
      renderExtResult(m, result, task);
    } else {
      setStage(m, '');
      body.innerHTML = text ? renderMarkdown(text) : '';
    }
    setNote(m, note);
  });
  state.log.push({ role: 'user', text: asked }, { role: 'ai', who: 'Доработка', label: m.querySelector('.mlabel').textContent,
    text, note, stage: m.querySelector('.stage').textContent, ext: result ? { result, task } : null });
  saveChat();
}

const BADGES = {
  ok: 'Проверки пройдены',
  warnings: 'Готово, есть замечания',
  errors: 'Есть ошибки: код не готов к вставке',
};
const CHECK_MARKS = { ok: '✓', warn: '!', error: '✗' };
const MAX_DIAGNOSTICS = 25;

function renderExtResult(m, result, task) {
  m.extResult = result;
  m.extTask = task;
  m.classList.add('result');
  const r = result || {};
  const head = '&' + (r.mode || '') + '("' + (r.method || '') + '"), ' + (r.object_name || '');
  const code = String(r.code ?? '');
  let html = `<div class="badge ${esc(r.status)}">${esc(BADGES[r.status] || r.status || '')}</div>`;
  html += code
    ? codeBox(head, code.replace(/\n$/, '').split('\n').map((l) => highlight(l.replace(/\r$/, ''))).join('\n'))
    : `<div class="cblock"><div class="cbhead"><span class="cblang">${esc(head)}</span></div><div class="nocode">Модель не вернула код</div></div>`;
  const checks = Array.isArray(r.checks) ? r.checks : [];
  if (checks.length) {
    html += '<ul class="checks">' + checks.map((c) =>
      `<li class="${esc(c.level)}"><span class="ckmark">${esc(CHECK_MARKS[c.level] || '•')}</span><span>${esc(c.text)}</span></li>`).join('') + '</ul>';
  }
  const bsl = r.bsl || {};
  const diags = Array.isArray(bsl.diagnostics) ? bsl.diagnostics : [];
  html += '<div class="bslbox"><b>BSL Language Server:</b> ';
  if (bsl.status === 'ok' && diags.length) {
    html += esc(diags.length + ' ' + plural(diags.length, 'замечание', 'замечания', 'замечаний')) + '<ul class="diags">' +
      diags.slice(0, MAX_DIAGNOSTICS).map((d) =>
        `<li class="${d.severity === 'Error' ? 'error' : ''}">${esc('Строка ' + d.line + ': ' + d.message)} <small>${esc(d.code)}</small></li>`).join('') +
      '</ul>';
  } else if (bsl.status === 'ok') {
    html += 'замечаний нет';
  } else {
    html += esc(bsl.message || 'не запускался');
  }
  html += '</div>';
  if (r.explanation) html += `<div class="explain">${renderMarkdown(r.explanation)}</div>`;
  html += '<div class="actions">' + (code ? '<button class="primary" data-act="save">Сохранить доработку</button>' : '') +
    '<button data-act="show">Показать исходный метод</button></div>';
  m.querySelector('.md').innerHTML = html;
}

async function extAction(button) {
  const m = button.closest('.msg');
  const r = m && m.extResult;
  if (!r) return;
  if (button.dataset.act === 'show') {
    $('findin').value = '';
    Viewer.openModule(r.module_id, { line: r.method_line });
    return;
  }
  button.disabled = true;
  try {
    const reply = await api('/api/extension_save', {
      body: { module_id: r.module_id, method: r.method, mode: r.mode, code: r.code, explanation: r.explanation, bsl: r.bsl, task: m.extTask },
    });
    button.textContent = 'Сохранено';
    msg('Доработка сохранена: ' + reply.path);
  } catch (e) {
    button.disabled = false;
    msg(e.message, 'err');
  }
}

// ---- Events of the panel ------------------------------------------------

async function copyBlock(button) {
  const code = button.closest('.cblock').querySelector('.cbcode');
  const ok = await copyText(code ? code.textContent : '');
  button.textContent = ok ? 'Скопировано' : 'Не удалось';
  setTimeout(() => { button.textContent = 'Копировать'; }, 1200);
}

// What a click in the chat does, by the element it falls in (first match wins).
const CHAT_CLICKS = [
  ['.cbcopy', (el) => copyBlock(el)],
  ['button[data-act]', (el) => extAction(el)],
  ['a.src', (el, e) => {
    e.preventDefault();
    Viewer.openModule(el.dataset.id);
  }],
  ['a.codelink', (el, e) => {
    e.preventDefault();
    Side.openPath(el.dataset.path, el.dataset.line ? Number(el.dataset.line) : undefined);
  }],
];

// A pinned module's chip: its button unpins it, the rest opens it.
const PIN_CLICKS = [
  ['.unpin', (el) => {
    state.pins.delete(Number(el.closest('.pin').dataset.id));
    renderPins();
    updatePinBtn();
  }],
  ['.pin', (el) => Viewer.openModule(Number(el.dataset.id))],
];

function wireAI() {
  $('model').addEventListener('change', () => store.set('model', $('model').value));
  $('refresh').addEventListener('click', loadModels);
  $('select').addEventListener('click', togglePin);
  $('pins').addEventListener('click', (e) => dispatch(PIN_CLICKS, e));
  $('askbtn').addEventListener('click', askAI);
  $('savebtn').addEventListener('click', saveDraft);
  $('prompt').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      if (!state.controller) askAI();
    }
  });
  $('chat').addEventListener('click', (e) => dispatch(CHAT_CLICKS, e));
  $('mode-ask').addEventListener('click', () => setAIMode('ask'));
  $('mode-ext').addEventListener('click', () => setAIMode('ext'));
  $('extmethod').addEventListener('change', syncExtMode);
  $('extmode').addEventListener('change', syncExtMode);
  $('extintercepted').addEventListener('click', (e) => {
    const to = e.target.closest('[data-intercept]'), wrapper = e.target.closest('[data-wrapper]');
    if (wrapper) showWrapper(intercepted.found[Number(wrapper.dataset.wrapper)]);
    else if (to) {
      const i = intercepted.found[Number(to.dataset.intercept)];
      Viewer.openModule(i.module_id, { line: i.line });
    }
  });
  $('extintercepted').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('[data-intercept]')) e.target.click();
  });
  $('newchat').addEventListener('click', newChat);
  $('prompt').placeholder = ASK_PLACEHOLDER;
  updatePinBtn();
  restoreChat();
}

// The module the viewer shows (or none): the pin button and the extension's
// target follow it; the procedure at the cursor chooses the method.
on('module-shown', (rec) => {
  updatePin(rec);
  refreshExtTarget();
});
on('cursor-moved', ({ procedure }) => cursorMoved(procedure));
on('features-changed', featuresArrived);

return Object.freeze({
  loadModels, updatePin, refreshExtTarget, cursorMoved, featuresArrived, renderMarkdown, wireAI,
  view: () => structuredClone({ mode: state.mode, pins: [...state.pins.keys()], busy: state.controller !== null,
    lastQuestion: state.lastQuestion, lastAnswer: state.lastAnswer, lastSources: state.lastSources }),
});
})();
provide({ AI });

// The AI panel in headless Chromium: questions and extension jobs against the
// real `korvalis serve`, with the fake model server and the fake BSL
// Language Server behind it.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, makeInstallation, openPage as openStudioPage, startStudio, until, ROOT } from './studio.mjs';

let inst, browser;
const running = [];

before(async () => {
  inst = makeInstallation({ reports: 0 });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  for (const stop of running) stop();
});

// The fake model server with a script (see tests/fakes/ollama.py).
async function fakeOllama(script) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvalis-ollama-'));
  const files = { script: path.join(dir, 'script.json'), record: path.join(dir, 'record.jsonl'), port: path.join(dir, 'port') };
  fs.writeFileSync(files.script, JSON.stringify(script));
  const child = spawn('python3', [path.join(ROOT, 'tests/fakes/ollama.py'), '--script', files.script,
    '--record', files.record, '--port-file', files.port], { stdio: 'ignore' });
  running.push(() => child.kill());
  while (!fs.existsSync(files.port)) {
    if (child.exitCode !== null) throw new Error('ollama.py ended with ' + child.exitCode);
    await new Promise((r) => setTimeout(r, 50));
  }
  return `http://127.0.0.1:${fs.readFileSync(files.port, 'utf8')}`;
}

// A studio whose model server answers with `chat`; bsl: the diagnostics the
// fake BSL Language Server reports, or undefined for no server configured.
async function studioWith(chat, bsl) {
  const env = { ...inst.env, KORVALIS_AI_URL: await fakeOllama({ chat }) };
  if (bsl) {
    env.KORVALIS_BSL_LS = path.join(ROOT, 'tests/fakes/bsl-language-server');
    env.FAKE_BSL_LS_DIAGNOSTICS = JSON.stringify(bsl);
  }
  const studio = await startStudio({ ...inst, env });
  running.push(() => studio.stop());
  return studio;
}

// A page with the clipboard allowed, once the model list has come.
async function openPage(studio, options = {}) {
  const opened = await openStudioPage(browser, studio,
    { ...options, context: { permissions: ['clipboard-read', 'clipboard-write'] } });
  await until(opened.page, () => document.getElementById('model').value !== '');
  return opened;
}

const text = (page, sel) => page.locator(sel).innerText();
const idle = (page) => until(page, () => document.getElementById('askbtn').textContent !== 'Остановить');

async function openModulePath(page, p, line) {
  await page.evaluate(([p, line]) => studio.openPath(p, line), [p, line]);
  await until(page, (p) => studio.current()?.path === p, p);
}

const COUNTERPARTY = 'Catalogs/Контрагенты/Ext/ObjectModule.bsl';
const ANSWER = ['Проверка ИНН — в ', 'Catalogs/Контрагенты/Ext/ObjectModule.bsl (стр. 62)', ', пример:\n```bsl\nФункция ',
  'Проверить()\n\tВозврат Истина; // да\nКонецФункции\n```\n**Итог**: <b>не разметка</b> и `Catalogs/Контрагенты/Ext/ObjectModule.bsl:18`.'];

describe('questions', () => {
  test('an answer streams in with a BSL block, code links and sources, and the links open modules', async () => {
    const studio = await studioWith([{ pieces: ANSWER }]);
    const { page, context, errors, posted } = await openPage(studio);
    await openModulePath(page, COUNTERPARTY);
    await page.click('#select');
    assert.equal(await text(page, '#select'), 'Закреплён');
    assert.equal(await page.getAttribute('#pins .pin', 'title'), 'Передаётся ИИ всегда: ' + COUNTERPARTY);
    await page.uncheck('#agent');
    await page.fill('#prompt', '  Где проверяется ИНН контрагента?  ');
    await page.click('#askbtn');
    await idle(page);

    const ask = posted.find((p) => p.url === '/api/ask_stream').body;
    const id = await page.evaluate(() => studio.current().id);
    assert.deepEqual(ask, { question: 'Где проверяется ИНН контрагента?', model: 'qwen2.5-coder:7b', ids: [id], auto: true, agent: false });
    const answer = page.locator('.msg.ai').last();
    assert.equal(await page.locator('.msg.user .qbox').innerText(), 'Где проверяется ИНН контрагента?');
    assert.equal(await answer.locator('.note').isVisible(), false);
    assert.equal(await answer.locator('.cblang').innerText(), 'bsl');
    assert.equal(await answer.locator('.cbcode').innerText(), 'Функция Проверить()\n\tВозврат Истина; // да\nКонецФункции');
    assert.ok(await answer.locator('.cbcode .kw, .cbcode [class]').count() >= 3, 'BSL is coloured');
    assert.equal(await answer.locator('b', { hasText: 'Итог' }).count(), 1);
    assert.match(await answer.locator('.md').innerText(), /<b>не разметка<\/b>/);
    const links = answer.locator('a.codelink');
    assert.deepEqual(await links.allInnerTexts(), ['Catalogs/Контрагенты/Ext/ObjectModule.bsl (стр. 62',
      'Catalogs/Контрагенты/Ext/ObjectModule.bsl:18']);
    assert.equal(await answer.locator('code.ic a.codelink').count(), 1);
    assert.ok(await page.evaluate(() => !document.getElementById('savebtn').disabled));

    await answer.locator('.cbcopy').click();
    await until(page, () => document.querySelector('.cbcopy').textContent === 'Скопировано');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      'Функция Проверить()\n\tВозврат Истина; // да\nКонецФункции');

    const sources = answer.locator('.sources a.src');
    assert.ok(await sources.count() >= 1);
    assert.match(await answer.locator('.slabel').innerText(), /^Контекст: \d+ модул(ь|я|ей)$/);

    await page.evaluate(() => studio.openPath('Catalogs/Контрагенты/Ext/ManagerModule.bsl'));
    await until(page, () => studio.current()?.path.endsWith('ManagerModule.bsl'));
    await links.first().click();
    await until(page, () => studio.current()?.path === 'Catalogs/Контрагенты/Ext/ObjectModule.bsl' && studio.curLine() === 62);
    await links.last().click();
    await until(page, () => studio.curLine() === 18);
    const srcPath = (await sources.first().getAttribute('title')).split('\n')[0];
    await sources.first().click();
    await until(page, (p) => studio.current()?.path === p, srcPath);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the conversation survives a reload of the tab, and a new conversation clears it', async () => {
    const studio = await studioWith([{ pieces: ANSWER }]);
    const { page, context } = await openPage(studio);
    await page.fill('#prompt', 'Где проверяется ИНН контрагента?');
    await page.click('#askbtn');
    await idle(page);
    const drawn = () => page.evaluate(() => [...document.querySelectorAll('#chat .msg')].map((m) =>
      [m.className, m.querySelector('.qbox, .md').innerText, m.querySelectorAll('a.src').length > 0]));
    const before = await drawn();
    assert.equal(before.length, 2);
    assert.deepEqual(before[0], ['msg user', 'Где проверяется ИНН контрагента?', false]);
    assert.equal(before[1][2], true);

    await page.reload();
    await until(page, () => document.getElementById('model').value !== '');
    assert.deepEqual(await drawn(), before);
    assert.equal(await page.locator('.msg.ai .cbcode').innerText(), 'Функция Проверить()\n\tВозврат Истина; // да\nКонецФункции');
    assert.equal(await page.locator('.msg.ai .mlabel').innerText(), await page.locator('#model option:checked').innerText());
    assert.ok(await page.evaluate(() => !document.getElementById('savebtn').disabled));
    assert.equal(await page.evaluate(() => studio.state.ai.lastQuestion), 'Где проверяется ИНН контрагента?');
    // A code link of the answer brought back still opens its module.
    await page.locator('.msg.ai a.codelink').last().click();
    await until(page, () => studio.current()?.path === 'Catalogs/Контрагенты/Ext/ObjectModule.bsl' && studio.curLine() === 18);

    await page.click('#newchat');
    assert.equal(await page.locator('#chat .msg').count(), 0);
    assert.ok(await page.evaluate(() => document.getElementById('savebtn').disabled));
    await page.reload();
    await until(page, () => document.getElementById('model').value !== '');
    assert.equal(await page.locator('#chat .msg').count(), 0);
    assert.equal(await page.locator('#chat .intro').count(), 1);
    await context.close();
  });

  test('Stop keeps the partial answer, which is then saved as a draft on disk', async () => {
    const pieces = ['Первая часть ответа.'].concat(Array(40).fill(' ещё'));
    const studio = await studioWith([{ pieces, delay: 0.5 }]);
    const { page, context } = await openPage(studio);
    await page.uncheck('#agent');
    await page.fill('#prompt', 'Где проверяется ИНН контрагента?');
    await page.press('#prompt', 'Control+Enter');
    const answer = page.locator('.msg.ai').last();
    await until(page, () => document.querySelector('.msg.ai .md').textContent.includes('Первая часть'));
    assert.equal(await text(page, '#askbtn'), 'Остановить');
    await page.press('#prompt', 'Control+Enter');   // ignored while streaming
    await page.click('#askbtn');
    await idle(page);
    assert.equal(await page.locator('.msg.user').count(), 1);
    assert.equal(await answer.locator('.note').innerText(), 'Генерация остановлена.');
    assert.match(await answer.locator('.md').innerText(), /^Первая часть ответа\./);
    assert.equal(await page.locator('.msg.streaming').count(), 0);
    assert.equal(await text(page, '#askbtn'), 'Спросить');
    const partial = await answer.locator('.md').innerText();

    let asked = '';
    page.once('dialog', (d) => { asked = d.message() + '|' + d.defaultValue(); d.accept('Проверка ИНН'); });
    await page.click('#savebtn');
    await until(page, () => document.getElementById('notify').textContent.startsWith('Ответ сохранён: '));
    assert.equal(asked, 'Название черновика:|Где проверяется ИНН контрагента?');
    const file = (await text(page, '#notify')).slice('Ответ сохранён: '.length);
    const saved = fs.readFileSync(file, 'utf8');
    assert.ok(file.startsWith(path.join(inst.dir, 'data')), file);
    assert.ok(saved.includes('Где проверяется ИНН контрагента?'), saved);
    assert.ok(saved.includes(partial.trim()), saved);
    await context.close();
  });

  test('a refusal before the stream leaves the question and an empty answer with the note', async () => {
    const studio = await studioWith([{ pieces: ['не дойдёт'] }]);
    const { page, context } = await openPage(studio);
    await page.evaluate(() => { document.getElementById('model').innerHTML = '<option value="нет:1b">нет</option>'; });
    await page.fill('#prompt', 'Где проверяется ИНН?');
    await page.click('#askbtn');
    await idle(page);
    const answer = page.locator('.msg.ai').last();
    assert.equal(await answer.locator('.note').innerText(), 'Ошибка: Выбранная модель не найдена в Ollama');
    assert.equal(await answer.locator('.md').innerText(), '');
    assert.equal(await page.locator('.msg.user').count(), 1);
    assert.ok(await page.locator('#savebtn').isDisabled());
    await context.close();
  });

  test('broken streams keep what arrived and say why', async () => {
    const studio = await studioWith([{ pieces: ['-'] }]);
    const ev = (o) => JSON.stringify(o) + '\n';
    const cases = [
      { body: ev({ type: 'sources', sources: [] }) + ev({ type: 'delta', text: 'Частичный ' }) + ev({ type: 'delta', text: 'ответ' }),
        note: 'Ответ оборван: соединение закрылось до завершения.' },
      { body: ev({ type: 'delta', text: 'Частичный ответ' }) + 'не json\n' + ev({ type: 'done' }), note: /^Ошибка: .+/ },
      { body: ev({ type: 'delta', text: 'Частичный ответ' }) + ev({ type: 'error', error: 'Модель прервала ответ' }),
        note: 'Ошибка: Модель прервала ответ' },
      { body: ev({ type: 'delta', text: 'Частичный ответ' }) + ev({ type: 'done' }) + '{"type": "delta", "text": "хвост"}',
        note: '' },
    ];
    for (const c of cases) {
      const { page, context } = await openPage(studio, {
        prepare: (p) => p.route('**/api/ask_stream', (r) => r.fulfill({ status: 200, contentType: 'application/x-ndjson', body: c.body })),
      });
      await page.fill('#prompt', 'вопрос');
      await page.click('#askbtn');
      await idle(page);
      const answer = page.locator('.msg.ai').last();
      assert.equal(await answer.locator('.md').innerText(), 'Частичный ответ', c.body);
      const note = await answer.locator('.note').textContent();
      if (c.note instanceof RegExp) assert.match(note, c.note); else assert.equal(note, c.note);
      assert.equal(await page.locator('#savebtn').isDisabled(), false);
      await context.close();
    }
  });

  test('a ninth pin is refused; unpinning one allows another', async () => {
    const studio = await studioWith([{ pieces: ['-'] }]);
    const { page, context } = await openPage(studio);
    const ids = [1, 2, 3, 4, 5, 6, 7, 8, 9];   // the index numbers its modules from 1
    for (const id of ids.slice(0, 9)) {
      await page.evaluate((id) => studio.openModule(id), id);
      await until(page, (id) => studio.current()?.id === id, id);
      await page.click('#select');
    }
    assert.equal(await page.locator('#pins .pin').count(), 8);
    assert.equal(await text(page, '#notify'), 'Можно закрепить не больше 8 модулей');
    assert.equal(await text(page, '#select'), 'Закрепить');
    await page.locator('#pins .pin .unpin').first().click();
    assert.equal(await page.locator('#pins .pin').count(), 7);
    assert.equal(await page.evaluate(() => studio.current().id), ids[8]);   // the cross does not open
    await page.click('#select');
    assert.equal(await text(page, '#select'), 'Закреплён');
    assert.equal(await page.locator('#pins .pin').count(), 8);
    await context.close();
  });
});

const HINT = {
  'Перед': 'Ваш код выполнится до исходного метода, затем исходный метод отработает как обычно.',
  'Вместо': 'Метод заменяется целиком; исходную логику можно вызвать через ПродолжитьВызов.',
};
const FN_HINT = ' Для функций &Перед и &После недоступны.';
const NO_BSL_HINT = ' BSL Language Server не настроен: будет только базовая проверка.';
const GOOD_CODE = '&Перед("ПередЗаписью")\nПроцедура Расш1_ПередЗаписью(Отказ)\n\tОтказ = Ложь;\nКонецПроцедуры';
const NO_CODE = { pieces: ['Не понимаю задачу.'] };

async function extTask(page, method, mode, task) {
  await page.selectOption('#extmethod', method);
  await page.selectOption('#extmode', mode);
  await page.fill('#prompt', task);
  await page.click('#askbtn');
}

describe('extension mode', () => {
  test('the mode switch, the function rule and the hints, without a BSL Language Server', async () => {
    const studio = await studioWith([NO_CODE]);
    const { page, context, errors } = await openPage(studio);
    await page.click('#mode-ext');
    assert.equal(await text(page, '#exttarget'), 'Откройте модуль, который нужно доработать');
    assert.ok(await page.locator('#extmethod').isDisabled());
    await page.click('#askbtn');
    assert.equal(await text(page, '#notify'), 'Откройте модуль, который нужно доработать');
    assert.equal(await page.locator('.msg').count(), 0);

    await openModulePath(page, COUNTERPARTY, 45);
    assert.equal(await text(page, '#exttarget'), 'Контрагенты, модуль объекта');
    assert.equal(await page.inputValue('#extmethod'), 'ПриКопировании');   // the method at the current line
    assert.equal(await text(page, '#askbtn'), 'Написать доработку');
    for (const id of ['#agentrow', '#savebtn']) assert.equal(await page.locator(id).isVisible(), false, id);
    assert.equal(await page.getAttribute('#prompt', 'placeholder'),
      'Что нужно изменить? Например: не записывать юрлицо без КПП и показывать понятное сообщение');

    await page.selectOption('#extmode', 'Перед');
    await page.selectOption('#extmethod', 'ПроверитьИНН');
    assert.equal(await page.inputValue('#extmode'), 'Вместо');
    assert.deepEqual(await page.locator('#extmode option').evaluateAll((os) => os.map((o) => o.disabled)), [true, true, false, false]);
    assert.equal(await text(page, '#exthint'), HINT['Вместо'] + FN_HINT + NO_BSL_HINT);
    await page.selectOption('#extmethod', 'ПередЗаписью');
    await page.selectOption('#extmode', 'Перед');
    assert.equal(await text(page, '#exthint'), HINT['Перед'] + NO_BSL_HINT);

    // A refill for the same module keeps the chosen method; another module
    // takes the method at its current line, or its first one.
    await page.click('#mode-ask');
    await page.click('#mode-ext');
    assert.equal(await page.inputValue('#extmethod'), 'ПередЗаписью');
    await openModulePath(page, 'Catalogs/Контрагенты/Ext/ManagerModule.bsl');
    assert.equal(await page.inputValue('#extmethod'), 'НайтиПоИНН');
    await openModulePath(page, COUNTERPARTY);
    assert.equal(await page.inputValue('#extmethod'), 'ПриКопировании');
    await page.selectOption('#extmethod', 'ПередЗаписью');

    // Moving into another procedure selects it in the list, unless the list
    // has the focus.
    await page.focus('#extmethod');
    await page.evaluate(() => studio.goLine(7));
    assert.equal(await page.inputValue('#extmethod'), 'ПередЗаписью');
    await page.focus('#prompt');
    await page.evaluate(() => studio.goLine(20));
    assert.equal(await page.inputValue('#extmethod'), 'ПередЗаписью');
    await page.evaluate(() => studio.goLine(8));
    assert.equal(await page.inputValue('#extmethod'), 'ОбработкаПроверкиЗаполнения');
    await page.selectOption('#extmethod', 'ПередЗаписью');
    await page.focus('#prompt');

    await page.click('#askbtn');
    assert.equal(await text(page, '#notify'), 'Опишите, что нужно изменить');

    // English declarations: "function" is a function too.
    const goods = 'Catalogs/Номенклатура/Ext/ObjectModule.bsl';
    await openModulePath(page, goods);
    await page.selectOption('#extmethod', 'ТекущаяЦена');
    assert.equal(await page.inputValue('#extmode'), 'Вместо');
    assert.equal(await text(page, '#exthint'), HINT['Вместо'] + FN_HINT + NO_BSL_HINT);

    // A module without methods (the same module, its procedures taken away
    // on the way): nothing to intercept.
    await page.route('**/api/module?**', async (r) => {
      const reply = await r.fetch();
      r.fulfill({ response: reply, json: { ...(await reply.json()), symbols: [] } });
    });
    await page.evaluate(() => studio.closeAll());
    await openModulePath(page, goods);
    assert.equal(await text(page, '#extmethod'), 'В модуле нет методов');
    assert.ok(await page.locator('#extmethod').isDisabled());
    await page.click('#askbtn');
    assert.equal(await text(page, '#notify'), 'Выберите метод');
    assert.equal(await page.locator('.msg').count(), 0);
    await page.unroute('**/api/module?**');

    // The mode is remembered.
    await page.reload();
    await page.waitForSelector('[data-cat="Catalogs"]');
    await until(page, () => !document.getElementById('extrow').hidden);
    await page.click('#mode-ask');
    assert.equal(await page.evaluate(() => localStorage.getItem('ai-mode')), 'ask');
    for (const id of ['#agentrow', '#savebtn']) assert.equal(await page.locator(id).isVisible(), true, id);
    assert.equal(await page.locator('#extrow').isVisible(), false);
    assert.equal(await text(page, '#askbtn'), 'Спросить');
    assert.deepEqual(errors, []);
    await context.close();

    // Before the features arrive the hint says nothing about the server.
    const waiting = await openPage(studio, { prepare: (p) => p.route('**/api/features', () => {}) });
    await waiting.page.click('#mode-ext');
    assert.equal(await text(waiting.page, '#exthint'), HINT['Перед']);
    await waiting.context.close();
  });

  test('a job in two rounds ends in a result with checks and diagnostics, which is saved', async () => {
    const diagnostics = Array.from({ length: 27 }, (_, i) =>
      ({ range: { start: { line: i % 4, character: 0 } }, severity: 'Warning', code: 'Код' + i, message: 'Замечание ' + i }));
    const good = { pieces: ['Вот код:\n```bsl\n', GOOD_CODE + '\n```\n', 'Проверено.'], delay: 0.4 };
    const studio = await studioWith([NO_CODE, good], diagnostics);
    const { page, context, errors, posted } = await openPage(studio);
    await page.click('#mode-ext');
    await openModulePath(page, COUNTERPARTY);
    assert.equal(await text(page, '#exthint'), HINT['Перед']);
    await extTask(page, 'ПередЗаписью', 'Перед', 'Не записывать без ИНН');
    const answer = page.locator('.msg.ai').last();
    assert.equal(await page.locator('.msg.user .qbox').innerText(),
      'Не записывать без ИНН\n\nКонтрагенты, модуль объекта: &Перед("ПередЗаписью")');
    assert.equal(await answer.locator('.who').innerText(), 'Доработка');
    await until(page, () => document.querySelector('.msg.ai .stage').textContent.startsWith('Попытка 2. '));
    assert.ok(!(await answer.locator('.md').innerText()).includes('Не понимаю'));
    await idle(page);

    const body = posted.find((p) => p.url === '/api/extension_stream').body;
    assert.deepEqual(Object.keys(body).sort(), ['auto', 'method', 'mode', 'model', 'module_id', 'task']);
    assert.deepEqual([body.method, body.mode, body.task], ['ПередЗаписью', 'Перед', 'Не записывать без ИНН']);
    assert.equal(await answer.locator('.note').isVisible(), false);
    assert.match(await answer.locator('.badge').innerText(), /^(Проверки пройдены|Готово, есть замечания)$/);
    assert.equal(await answer.locator('.cblang').innerText(), '&Перед("ПередЗаписью"), Контрагенты');
    assert.equal(await answer.locator('.cbcode').innerText(), GOOD_CODE);
    assert.ok(await answer.locator('.checks li').count() >= 1);
    assert.match(await answer.locator('.bslbox').innerText(), /^BSL Language Server: 27 замечаний/);
    assert.equal(await answer.locator('.diags li').count(), 25);

    await answer.locator('button[data-act="show"]').click();
    await until(page, () => studio.current()?.path === 'Catalogs/Контрагенты/Ext/ObjectModule.bsl' && studio.curLine() === 18);

    const save = answer.locator('button[data-act="save"]');
    await page.route('**/api/extension_save', (r) => r.fulfill({ status: 500, json: { error: 'Нет места на диске' } }));
    await save.click();
    await until(page, () => document.getElementById('notify').textContent === 'Нет места на диске');
    assert.equal(await save.isDisabled(), false);
    await page.unroute('**/api/extension_save');
    await save.click();
    await until(page, () => document.getElementById('notify').textContent.startsWith('Доработка сохранена: '));
    assert.equal(await save.innerText(), 'Сохранено');
    assert.ok(await save.isDisabled());
    const folder = (await text(page, '#notify')).slice('Доработка сохранена: '.length);
    assert.ok(fs.statSync(folder).isDirectory(), folder);
    assert.ok(fs.readFileSync(path.join(folder, 'README.md'), 'utf8').includes('Не записывать без ИНН'));
    const saved = posted.filter((p) => p.url === '/api/extension_save').pop().body;
    assert.equal(saved.code, GOOD_CODE);
    assert.equal(saved.task, 'Не записывать без ИНН');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a job whose model never writes code ends without a save button', async () => {
    const studio = await studioWith([NO_CODE]);
    const { page, context } = await openPage(studio);
    await page.click('#mode-ext');
    await openModulePath(page, COUNTERPARTY);
    await extTask(page, 'ПередЗаписью', 'Вместо', 'Сделать что-нибудь');
    await idle(page);
    const answer = page.locator('.msg.ai').last();
    assert.equal(await answer.locator('.badge').innerText(), 'Есть ошибки: код не готов к вставке');
    assert.equal(await answer.locator('.stage').innerText(), 'Автоисправление не помогло, нужна ручная правка');
    assert.equal(await answer.locator('.nocode').innerText(), 'Модель не вернула код');
    assert.equal(await answer.locator('button[data-act="save"]').count(), 0);
    assert.equal(await answer.locator('button[data-act="show"]').count(), 1);
    assert.match(await answer.locator('.bslbox').innerText(), /^BSL Language Server: .+/);
    await context.close();
  });
});

describe('model list', () => {
  test('the stored model, no models and an unreachable list', async () => {
    const studio = await studioWith([{ pieces: ['-'] }]);
    const two = { models: [{ id: 'a:1b', label: 'Модель А' }, { id: 'b:7b', label: 'Модель Б' }] };
    const cases = [
      { stored: 'b:7b', reply: { json: two }, value: 'b:7b', options: ['Модель А', 'Модель Б'], stat: 'ИИ: 2 доступно', title: 'ИИ-движки', ok: true },
      { stored: 'нет:1b', reply: { json: two }, value: 'a:1b', options: ['Модель А', 'Модель Б'], stat: 'ИИ: 2 доступно', title: 'ИИ-движки', ok: true },
      { stored: null, reply: { json: { models: [] } }, value: '', options: ['Нет ИИ-движков'], stat: 'ИИ: не подключён', title: 'ИИ-движки', ok: false },
      { stored: null, reply: { status: 502, body: 'нет' }, value: '', options: ['ИИ недоступен'], stat: 'ИИ недоступен', title: 'Не удалось подключиться', ok: false },
    ];
    for (const c of cases) {
      const { page, context } = await openStudioPage(browser, studio, {
        init: c.stored ? `localStorage.setItem('model', ${JSON.stringify(c.stored)})` : undefined,
        prepare: (p) => p.route('**/api/models', (r) => r.fulfill(c.reply)),
        ready: false,
      });
      await until(page, () => document.querySelector('#model option').textContent !== 'Загрузка…');
      const what = JSON.stringify(c.reply);
      assert.equal(await page.inputValue('#model'), c.value, what);
      assert.deepEqual(await page.locator('#model option').allInnerTexts(), c.options, what);
      assert.equal(await text(page, '#ollamastat'), c.stat, what);
      assert.equal(await page.getAttribute('#ollamastat', 'title'), c.title, what);
      assert.equal(await page.evaluate(() => document.getElementById('ollamastat').className), 'item ' + (c.ok ? 'ok' : 'err'));
      if (c.ok) {
        await page.selectOption('#model', 'a:1b');
        assert.equal(await page.evaluate(() => localStorage.getItem('model')), 'a:1b');
      } else {
        await page.fill('#prompt', 'вопрос');
        await page.click('#askbtn');
        assert.equal(await text(page, '#notify'), 'Нет доступной модели Ollama');
        assert.equal(await page.locator('.msg').count(), 0);
      }
      await context.close();
    }
  });
});

describe('markdown', () => {
  test('fences, languages, inline rules and code references', async () => {
    const studio = await studioWith([{ pieces: ['-'] }]);
    const { page, context } = await openPage(studio);
    // [text, what the rendered markup is reduced to]
    const cases = [
      ['до\n```bsl\nЕсли А Тогда\n```\nпосле', 'до|block bsl [kw]Если А [kw]Тогда|после'],
      ['```1С\nВозврат;\n```', 'block 1С [kw]Возврат;'],
      ['```\nВозврат;\n```', 'block bsl [kw]Возврат;'],
      ['```json\n{"Если": "<b>"}\n```', 'block json {"Если": "<b>"}'],
      ['текст\n```bsl\nПока Истина', 'текст|block bsl [kw]Пока [kw]Истина'],
      ['<i>x</i> & **жирно** и `код`', '<i>x</i> & [b]жирно и [ic]код'],
      ['## Заголовок\nтекст', '[mdh]Заголовок\nтекст'],
      ['см. Catalogs/Товары/Ext/ManagerModule.bsl (стр. 7).', 'см. [link Catalogs/Товары/Ext/ManagerModule.bsl 7]Catalogs/Товары/Ext/ManagerModule.bsl (стр. 7).'],
      ['Documents/Заказ/Ext/ObjectModule.bsl, строка 45', '[link Documents/Заказ/Ext/ObjectModule.bsl 45]Documents/Заказ/Ext/ObjectModule.bsl, строка 45'],
      ['CommonModules\\Пример\\Ext\\Module.bsl:120', '[link CommonModules\\Пример\\Ext\\Module.bsl 120]CommonModules\\Пример\\Ext\\Module.bsl:120'],
      ['a/b.bsl line 3 и Module.bsl и C:/a/b.bsl', '[link a/b.bsl ]a/b.bsl line 3 и Module.bsl и C:/a/b.bsl'],
    ];
    const got = await page.evaluate((texts) => texts.map((t) => {
      const box = document.createElement('div');
      box.innerHTML = studio.text.renderMarkdown(t);
      const walk = (n) => {
        if (n.nodeType === 3) return n.textContent;
        if (n.classList.contains('cblock')) {
          return 'block ' + n.querySelector('.cblang').textContent + ' ' + [...n.querySelector('code').childNodes].map(walk).join('');
        }
        if (n.classList.contains('cbhead')) return '';
        const inner = [...n.childNodes].map(walk).join('');
        if (n.classList.contains('codelink')) return `[link ${n.dataset.path} ${n.dataset.line || ''}]` + inner;
        if (n.classList.contains('kw')) return '[kw]' + inner;
        if (n.classList.contains('mdh')) return '[mdh]' + inner;
        if (n.classList.contains('ic')) return '[ic]' + inner;
        if (n.tagName === 'B') return '[b]' + inner;
        return inner;
      };
      return [...box.childNodes].map((n) => (n.nodeType === 1 && n.classList.contains('cblock') ? '|' + walk(n) + '|' : walk(n)))
        .join('').replace(/^\||\|$/g, '');
    }), cases.map((c) => c[0]));
    assert.deepEqual(got, cases.map((c) => c[1]));
    await context.close();
  });
});

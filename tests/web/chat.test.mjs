// The AI panel in headless Chromium: questions and extension jobs against the
// real `korvalis serve`, with the fake model server and the fake BSL
// Language Server behind it.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, makeInstallation, startStudio, ROOT } from './studio.mjs';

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

async function openPage(studio, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  const errors = [];
  const posted = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('request', (r) => { if (r.method() === 'POST') posted.push({ url: new URL(r.url()).pathname, body: r.postDataJSON() }); });
  if (options.route) await options.route(page);
  await page.goto(studio.url);
  await page.waitForSelector('[data-cat="Catalogs"]');
  await until(page, () => document.getElementById('model').value !== '');
  return { page, context, errors, posted };
}

const text = (page, sel) => page.locator(sel).innerText();
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15000 });
const idle = (page) => until(page, () => document.getElementById('askbtn').textContent !== 'Остановить');

async function openModulePath(page, p, line) {
  await page.evaluate(([p, line]) => openPath(p, line), [p, line]);
  await until(page, (p) => current?.path === p, p);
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
    const id = await page.evaluate(() => current.id);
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

    const sources = answer.locator('.sources a.src');
    assert.ok(await sources.count() >= 1);
    assert.match(await answer.locator('.slabel').innerText(), /^Контекст: \d+ модул(ь|я|ей)$/);

    await page.evaluate(() => openPath('Catalogs/Контрагенты/Ext/ManagerModule.bsl'));
    await until(page, () => current?.path.endsWith('ManagerModule.bsl'));
    await links.first().click();
    await until(page, () => current?.path === 'Catalogs/Контрагенты/Ext/ObjectModule.bsl' && curLine === 62);
    await links.last().click();
    await until(page, () => curLine === 18);
    const srcPath = (await sources.first().getAttribute('title')).split('\n')[0];
    await sources.first().click();
    await until(page, (p) => current?.path === p, srcPath);
    assert.deepEqual(errors, []);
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
        route: (p) => p.route('**/api/ask_stream', (r) => r.fulfill({ status: 200, contentType: 'application/x-ndjson', body: c.body })),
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
      await page.evaluate((id) => openModule(id), id);
      await until(page, (id) => current?.id === id, id);
      await page.click('#select');
    }
    assert.equal(await page.locator('#pins .pin').count(), 8);
    assert.equal(await text(page, '#notify'), 'Можно закрепить не больше 8 модулей');
    assert.equal(await text(page, '#select'), 'Закрепить');
    await page.locator('#pins .pin .unpin').first().click();
    assert.equal(await page.locator('#pins .pin').count(), 7);
    assert.equal(await page.evaluate(() => current.id), ids[8]);   // the cross does not open
    await page.click('#select');
    assert.equal(await text(page, '#select'), 'Закреплён');
    assert.equal(await page.locator('#pins .pin').count(), 8);
    await context.close();
  });
});

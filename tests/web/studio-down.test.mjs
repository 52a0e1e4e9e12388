// Failed requests in headless Chromium: what the page says when a request
// does not reach the studio (the studio stopped, or the route made to fail)
// or comes back wrong, and that the page works again once the studio answers.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, makeInstallation, openPage as open, startStudio, until } from './studio.mjs';

let inst, studio, browser;

before(async () => {
  inst = makeInstallation({ reports: 0 });
  studio = await startStudio(inst);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

const UNREACHABLE = 'Студия не отвечает. Проверьте, что она запущена, и повторите.';
const SEARCH = /\/api\/search\?/;
const MODELS = { models: [{ id: 'fake', label: 'Проверочная модель' }] };

function openPage(options = {}) { return open(browser, studio, options); }
const text = (page, sel) => page.locator(sel).innerText();

// The ways a request fails, each with what the user reads.
const FAILURES = [
  ['the studio unreachable', (r) => r.abort('connectionrefused'), UNREACHABLE],
  ['a reply that is not JSON', (r) => r.fulfill({ status: 502, contentType: 'text/html', body: '<h1>Bad Gateway</h1>' }),
    'Сервер вернул некорректный ответ (502)'],
  ['an error of the studio', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Индекс занят"}' }),
    'Индекс занят'],
];

describe('one mapping of failures', () => {
  test('a search and a question say the same of each failure, in Russian', async () => {
    const { page, context } = await openPage({
      prepare: (p) => p.route('**/api/models', (r) => r.fulfill({ json: MODELS })),
    });
    await until(page, () => document.getElementById('model').value === 'fake');
    for (const [what, fail, says] of FAILURES) {
      await page.route(SEARCH, fail);
      await page.fill('#search', 'ИНН');
      await page.press('#search', 'Enter');
      await until(page, (t) => document.getElementById('notify').textContent === t, says);
      assert.equal(await page.getAttribute('#notify', 'class'), 'item err', what);
      await page.unroute(SEARCH);

      await page.route('**/api/ask_stream', fail);
      await page.fill('#prompt', 'Где проверяется ИНН?');
      await page.click('#askbtn');
      const note = page.locator('.msg.ai').last().locator('.note');
      await until(page, () => !document.querySelector('.msg.ai:last-child .note').hidden);
      assert.equal(await note.innerText(), 'Ошибка: ' + says, what);
      await page.unroute('**/api/ask_stream');
    }
    await context.close();
  });
});

describe('a stopped studio', () => {
  // ОбщегоНазначенияСервер.СообщитьПользователю, declared at line 11, called 8 times.
  const SERVER = 'CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl';

  test('every view says the studio does not answer, nothing is left loading, and all works again once it is back',
    async () => {
      let own = await startStudio(inst);
      const { page, context } = await open(browser, own, {
        prepare: (p) => p.route('**/api/models', (r) => r.fulfill({ json: MODELS })),
      });
      const stat = () => page.evaluate(() => [document.getElementById('ollamastat').className,
        document.querySelector('#ollamastat .label').textContent]);
      await until(page, () => document.getElementById('ollamastat').classList.contains('ok'));
      const { id } = await page.evaluate((p) => studio.resolvePath(p), SERVER);
      await own.stop();

      await page.evaluate((id) => studio.showUsages(id, 11), id);
      await page.waitForSelector('#sidebar .failed');
      assert.equal(await text(page, '#sidebar'), UNREACHABLE);
      assert.equal(await text(page, '#notify'), UNREACHABLE);
      assert.deepEqual(await stat(), ['item err', 'ИИ недоступен']);

      await page.click('#tab-tree');
      await page.click('[data-cat="Catalogs"]');
      await page.waitForSelector('#objlist .failed');
      assert.equal(await text(page, '#objlist'), UNREACHABLE);

      await page.evaluate(() => Shell.msg(''));
      await page.fill('#search', 'ИНН');
      await page.press('#search', 'Enter');
      await until(page, (t) => document.getElementById('notify').textContent === t, UNREACHABLE);

      await page.fill('#prompt', 'Где проверяется ИНН?');
      await page.click('#askbtn');
      await until(page, () => document.getElementById('askbtn').textContent === 'Спросить' &&
        !document.querySelector('.msg.ai .note').hidden);
      const answer = page.locator('.msg.ai').last();
      assert.equal(await answer.locator('.note').innerText(), 'Ошибка: ' + UNREACHABLE);
      assert.equal(await answer.locator('.md').innerText(), '');
      assert.equal(await page.locator('#sidebar .loading, .msg.streaming').count(), 0);

      // Back again: the next requests succeed, without a reload.
      own = await startStudio(inst, { port: own.port });
      await page.click('[data-cat="Catalogs"]');                 // the category closed,
      await page.click('[data-cat="Catalogs"]');                 // and opened again
      await page.waitForSelector('[data-obj="Контрагенты"]');
      await until(page, () => document.getElementById('ollamastat').classList.contains('ok'));
      assert.deepEqual(await stat(), ['item ok', 'ИИ: 1 доступно']);
      await page.evaluate((id) => studio.showUsages(id, 11), id);
      await page.waitForSelector('#usagesum');
      assert.match(await text(page, '#usagesum'), /^«СообщитьПользователю» вызывается 8 раз/);
      await page.press('#search', 'Enter');
      await page.waitForSelector('#sidebar .res');
      await context.close();
      await own.stop();
    });
});

// Failed requests in headless Chromium: what the page says when a request
// does not reach the studio (the studio stopped, or the route made to fail)
// or comes back wrong, and that the page works again once the studio answers.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, makeInstallation, openPage as open, startStudio, until } from './studio.mjs';

let studio, browser;

before(async () => {
  studio = await startStudio(makeInstallation({ reports: 0 }));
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

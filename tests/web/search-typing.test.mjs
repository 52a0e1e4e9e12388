// Search as you type: results follow the search box after a pause in
// typing, a newer query cancels the older one, and a query left for another
// panel does not take the side panel back.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, makeInstallation, openPage as openStudioPage, startStudio, until } from './studio.mjs';

let studio, browser;
before(async () => {
  studio = await startStudio(makeInstallation());
  browser = await launch();
});
after(async () => {
  await browser?.close();
  studio?.stop();
});

// A page with the queries of its searches recorded, in order.
async function openPage() {
  const searches = [];
  const opened = await openStudioPage(browser, studio, {
    prepare: (page) => page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.pathname === '/api/search') searches.push(u.searchParams.get('q'));
    }),
  });
  return { ...opened, searches };
}

describe('search as you type', () => {
  test('the results follow the typed query without Enter; only the last pause asks', async () => {
    const { page, context, searches } = await openPage();
    await page.click('#search');
    await page.keyboard.type('НайтиПо', { delay: 20 });
    await until(page, () => document.getElementById('sidetitle').textContent === 'Результаты поиска');
    await page.waitForSelector('#sidebar .res');
    assert.equal(await page.evaluate(() => studio.state.side.search.query), 'НайтиПо');
    // Keys typed closer than the pause make one request, for the whole word.
    assert.deepEqual(searches, ['НайтиПо']);

    await page.keyboard.type('ИНН', { delay: 20 });
    await until(page, () => studio.state.side.search.query === 'НайтиПоИНН');
    assert.deepEqual(searches, ['НайтиПо', 'НайтиПоИНН']);
    await context.close();
  });

  test('a newer query cancels the older request: only its results are shown', async () => {
    const { page, context } = await openPage();
    // The first answer is held back until the second query is sent.
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/search?*', async (route) => {
      const q = new URL(route.request().url()).searchParams.get('q');
      if (q === 'Сформировать') await held;
      await route.continue().catch(() => {});
    });
    await page.fill('#search', 'Сформировать');
    await page.waitForTimeout(400);
    await page.fill('#search', 'НайтиПоИНН');
    await until(page, () => studio.state.side.search.query === 'НайтиПоИНН');
    release();
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => studio.state.side.search.query), 'НайтиПоИНН');
    assert.notEqual(await page.locator('#sidemeta').innerText(), '60 модулей');
    await context.close();
  });

  test('a query left for another panel keeps that panel', async () => {
    const { page, context, searches } = await openPage();
    await page.fill('#search', 'Контрагенты');
    await page.click('#tab-deps');
    await page.waitForSelector('#sidebar .res');
    await page.waitForTimeout(500);
    assert.equal(await page.locator('#sidetitle').innerText(), 'Обращения к объекту');
    assert.deepEqual(searches, []);
    await context.close();
  });
});

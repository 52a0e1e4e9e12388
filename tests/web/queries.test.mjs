// Query texts on the page, in headless Chromium against the real
// `korvalis serve` over the demo export: the mentions bar and the references
// panel with the tables of queries beside the code's references and their
// filter, F12 and the tooltip inside a query, and the card's "Где
// используется" of an attribute.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, makeInstallation, openPage as openStudioPage, startStudio, until, codePoint } from './studio.mjs';

// Lines 19..26 hold the query of НайтиПоИНН:
//   22  "\t|\tСправочник.Контрагенты КАК Контрагенты"   the table from column 4
//   24  "\t|\tКонтрагенты.ИНН = &ИНН"                   the field ИНН from column 16
const MANAGER = 'Catalogs/Контрагенты/Ext/ManagerModule.bsl';

let studio, browser;

before(async () => {
  studio = await startStudio(makeInstallation({ reports: 0 }));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

async function openManager(page) {
  await page.evaluate((p) => studio.openPath(p, 1), MANAGER);
  await until(page, (p) => studio.current()?.path === p, MANAGER);
}

test('the mentions bar and the references panel show code and query references, with a filter', async () => {
  const { page, context, errors } = await openStudioPage(browser, studio);
  await openManager(page);
  await until(page, () => studio.state.side.mentions.some((m) => m.query_uses > 0));
  const mention = await page.evaluate(() => studio.state.side.mentions.find((m) => m.object_name === 'Контрагенты'));
  assert.equal(mention.kind, 'Справочники');
  assert.ok(mention.uses > 0 && mention.query_uses > 0, JSON.stringify(mention));
  const pill = page.locator('#depbar .pill', { hasText: 'Справочники.Контрагенты' });
  assert.match(await pill.innerText(), /запросы/);
  await pill.click();
  await page.waitForSelector('#sidebar .depsrc');
  const rows = () => page.evaluate(() => studio.state.side.deps.rows.map((r) => r.source));
  const all = await rows();
  assert.ok(all.includes('code') && all.includes('query'), all.join());
  assert.match(await page.locator('#sidebar .deptotal').innerText(), /^Всего \d+ обращени/);
  // Queries only, then code only, then both again.
  await page.locator('#sidebar [data-depsource="query"]').click();
  await until(page, () => studio.state.side.deps.source === 'query' && studio.state.side.deps.rows.length > 0);
  assert.ok((await rows()).every((s) => s === 'query'));
  assert.equal(await page.locator('#sidebar [data-depsource="query"]').getAttribute('aria-pressed'), 'true');
  assert.ok(await page.locator('#sidebar .res .src.q').count() > 0);
  await page.locator('#sidebar [data-depsource="code"]').click();
  await until(page, () => studio.state.side.deps.source === 'code' && studio.state.side.deps.rows.length > 0);
  assert.ok((await rows()).every((s) => s === 'code'));
  await page.locator('#sidebar [data-depsource=""]').click();
  await until(page, (n) => studio.state.side.deps.source === '' && studio.state.side.deps.rows.length === n, all.length);
  // A row of a query opens its module at the query's line.
  await page.locator('#sidebar [data-depsource="query"]').click();
  await until(page, () => studio.state.side.deps.source === 'query' && studio.state.side.deps.rows.length > 0);
  const first = await page.evaluate(() => studio.state.side.deps.rows[0]);
  await page.locator('#sidebar [data-dep="0"]').click();
  await until(page, (r) => studio.current()?.id === r.id && studio.curLine() === r.line, first);
  assert.deepEqual(errors, []);
  await context.close();
});

test('F12 inside a query opens the table\'s object; on Алиас.Поле it says the field\'s type, as the tooltip does', async () => {
  const { page, context, errors } = await openStudioPage(browser, studio);
  await openManager(page);
  await page.evaluate(() => studio.goDefinition({ line: 22, col: 8 }));
  await until(page, () => studio.state.shell.tab === 'meta' && studio.state.side.meta.card?.name === 'Контрагенты');
  await page.evaluate(() => studio.goDefinition({ line: 24, col: 17 }));
  await until(page, () => document.getElementById('notify').textContent.includes('ИНН'));
  assert.equal(await page.locator('#notify').innerText(), 'Справочник.Контрагенты.ИНН: Строка(12), реквизит');
  // The tooltip over the alias.
  const { x, y } = await codePoint(page, 24, 6);
  await page.mouse.move(x, y);
  await page.waitForSelector('#codeview .cm-tooltip .cm-hint');
  assert.equal(await page.locator('#codeview .cm-tooltip .cm-hint').innerText(),
    'Справочник.Контрагенты.ИНН: Строка(12), реквизит');
  assert.deepEqual(errors, []);
  await context.close();
});

test('every attribute of the card has "Где используется"', async () => {
  const { page, context, errors } = await openStudioPage(browser, studio);
  await openManager(page);
  await page.evaluate(() => studio.goDefinition({ line: 22, col: 8 }));
  await page.waitForSelector('#sidebar [data-attrusage="ИНН"]');
  // Every attribute row, every tabular section and its rows, the standard ones.
  const rows = await page.locator('#sidebar .attr').count();
  assert.equal(await page.locator('#sidebar .attr [data-attrusage]').count(), rows);
  assert.ok(await page.locator('#sidebar [data-attrusage="КонтактныеЛица.ФИО"]').count() === 1);
  assert.ok(await page.locator('#sidebar [data-attrusage="Наименование"]').count() === 1);
  await page.locator('#sidebar [data-attrusage="ИНН"]').click();
  await until(page, () => studio.state.side.meta.usage?.items.length > 0);
  const usage = await page.evaluate(() => studio.state.side.meta.usage);
  assert.ok(usage.items.some((i) => i.how === 'query' && i.line === 24), JSON.stringify(usage.items));
  assert.ok(usage.items.some((i) => i.how === 'form_object'));
  assert.match(await page.locator('#sidebar .deptotal').innerText(), /^В запросах: \d+, в коде: \d+$/);
  // A place opens its module there; the card comes back.
  const form = usage.items.findIndex((i) => i.how === 'form_object');
  await page.locator(`#sidebar [data-attruse="${form}"]`).click();
  await until(page, (i) => studio.current()?.id === i.id && studio.curLine() === i.line, usage.items[form]);
  await page.locator('#sidebar #usageback').click();
  await page.waitForSelector('#sidebar [data-attrusage="ИНН"]');
  assert.deepEqual(errors, []);
  await context.close();
});

// The history on the page, in headless Chromium against the real
// `korvalis serve`: the demo export indexed twice with a module's method and
// a binary template changed in between. The side view "Изменения" with the
// versions and their trees, the diff in the code view (side by side, or
// unified on a narrow window), and "История" of a module and of a method.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { index, launch, makeInstallation, openPage as openStudioPage, startStudio, until } from './studio.mjs';

const MODULE = 'CommonModules/Журнал/Ext/Module.bsl';
const TEMPLATE = 'Documents/ЗаказПокупателя/Templates/Бланк/Ext/Template.bin';
const V1 = ['Процедура Записать(Текст) Экспорт', '\tСообщить(Текст);', 'КонецПроцедуры', '',
  'Функция Уровень()', '\tВозврат 1;', 'КонецФункции', ''].join('\n');
const V2 = V1.replace('\tВозврат 1;', '\tВозврат 2;');

let studio, browser;

function write(src, rel, bytes) {
  fs.mkdirSync(path.dirname(path.join(src, rel)), { recursive: true });
  fs.writeFileSync(path.join(src, rel), bytes);
}

before(async () => {
  const inst = makeInstallation({ reports: 0, prepare: (src) => {
    write(src, MODULE, V1);
    write(src, TEMPLATE, Buffer.from([0, 1, 2, 97]));
  } });
  const src = path.join(inst.dir, 'src');
  write(src, MODULE, V2);
  write(src, TEMPLATE, Buffer.from([0, 1, 2, 98]));
  index(inst);
  studio = await startStudio(inst);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

const openPage = (options) => openStudioPage(browser, studio, options);
const changes = (page) => page.evaluate(() => studio.state.changes);

test('Изменения: the versions, a version\'s tree of changes, a method\'s diff side by side', async () => {
  const { page, context, failed } = await openPage();
  await page.click('#tab-changes');
  await until(page, () => document.querySelectorAll('#sidebar .res.ver').length === 2);
  assert.equal(await page.textContent('#sidetitle'), 'Изменения');
  assert.equal(await page.textContent('#sidemeta'), '2 версии');
  const first = page.locator('#sidebar .res.ver').first();
  // The date once, then what the version changed.
  assert.match(await first.textContent(), /^\d\d\.\d\d\.\d{4} \d\d:\d\d[0-9a-f]{10}Изменён 1 модуль в 2 объектах$/);
  assert.match(await page.locator('#sidebar .res.ver').nth(1).textContent(), /Первая версия, \d+ модул/);

  await first.click();
  await page.waitForSelector('#sidebar [data-chmeth]');
  assert.equal(await first.getAttribute('aria-expanded'), 'true');
  const tree = (await changes(page)).tree;
  assert.deepEqual(tree.objects.map((o) => [o.category, o.name, o.status]),
    [['CommonModules', 'Журнал', 'changed'], ['Documents', 'ЗаказПокупателя', 'changed']]);
  const rows = await page.locator('#chtree [role=treeitem]').allTextContents();
  assert.deepEqual(rows.map((t) => t.trim()), ['~Общие модули.Журнал', '~Модуль', '~Уровень',
    '~Документы.ЗаказПокупателя', '~Template.binдвоичный']);

  // The changed method's diff: the two texts side by side, its region first.
  await page.click('#sidebar [data-chmeth]');
  await page.waitForSelector('#diffview .cm-mergeView');
  assert.equal(await page.locator('#codewrap').isVisible(), false);
  const diff = (await changes(page)).diff;
  assert.equal(diff.path, MODULE);
  assert.equal(diff.line, 5);
  assert.equal(diff.unified, false);
  assert.equal(diff.from, tree.from);
  assert.equal(await page.locator('#diffview .cm-mergeView .cm-editor').count(), 2);
  assert.ok(await page.locator('#diffview .cm-changedLine').count() >= 2);
  assert.match(await page.locator('#diffview .cm-mergeView .cm-editor').nth(1).textContent(), /Возврат 2;/);
  // Coloured as BSL.
  assert.ok(await page.locator('#diffview .cm-editor span[class]').count() > 0);

  await page.click('#diffclose');
  assert.equal(await page.locator('#diffview').isVisible(), false);
  assert.equal(await page.locator('#codewrap').isVisible(), true);

  // A binary file is named, never shown.
  await page.click('#sidebar [data-chfile]');
  await until(page, () => document.querySelector('#diffbody .empty')?.textContent ===
    'Двоичный файл: его содержимое не показывается.');
  assert.equal((await changes(page)).diff.binary, true);
  assert.deepEqual(failed, []);
  await context.close();
});

test('below 1280 px the diff is unified, the old lines shown among the new', async () => {
  const { page, context, failed } = await openPage({ context: { viewport: { width: 1200, height: 800 } } });
  assert.equal(await page.evaluate((p) => studio.openDiff({ path: p, to: '' }), MODULE), true);
  await page.waitForSelector('#diffbody .cm-editor');
  assert.equal(await page.locator('#diffview .cm-mergeView').count(), 0);
  assert.ok(await page.locator('#diffbody .cm-deletedChunk').count() >= 1);
  assert.equal((await changes(page)).diff.unified, true);
  assert.equal((await changes(page)).diff.line, 6);  // the first change
  // Wider again: side by side.
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.waitForSelector('#diffview .cm-mergeView');
  assert.equal((await changes(page)).diff.unified, false);
  assert.deepEqual(failed, []);
  await context.close();
});

test('История of a module on its tool row and of a method in the outline', async () => {
  const { page, context, failed } = await openPage();
  await page.evaluate((p) => studio.openPath(p, 1), MODULE);
  await until(page, (p) => studio.current()?.path === p, MODULE);

  await page.click('#historybtn');
  await until(page, () => studio.state.changes.focus?.versions?.length === 2);
  assert.equal(await page.textContent('#sidetitle'), 'Изменения');
  const versions = (await changes(page)).focus.versions;
  assert.deepEqual(versions.map((v) => v.status), ['changed', 'added']);
  const rows = page.locator('#sidebar .res.ver');
  assert.match(await rows.nth(0).textContent(), /изменён/);
  assert.match(await rows.nth(1).textContent(), /добавлен/);
  await rows.nth(0).click();
  await page.waitForSelector('#diffview .cm-mergeView');
  assert.equal((await changes(page)).diff.to, versions[0].id);
  assert.equal((await changes(page)).diff.from, versions[1].id);

  // Opening a module again leaves the diff.
  await page.evaluate(() => studio.closeDiff());
  await page.click('#symbols');
  await page.click('#outlinelist [data-ohist="5"]');
  await until(page, () => studio.state.changes.focus?.kind === 'method' && studio.state.changes.focus.versions);
  let focus = (await changes(page)).focus;
  assert.equal(focus.method, 'Уровень');
  assert.deepEqual(focus.versions.map((v) => v.status), ['changed', 'added']);
  // Записать did not change after it was added.
  await page.click('#symbols');
  await page.focus('#outlinefilter');
  await page.keyboard.press('Alt+KeyH');   // the active item: the method around the caret, line 1
  await until(page, () => studio.state.changes.focus?.method === 'Записать' && studio.state.changes.focus.versions);
  focus = (await changes(page)).focus;
  assert.deepEqual(focus.versions.map((v) => v.status), ['added']);
  await page.click('#chall');
  await until(page, () => document.querySelectorAll('#sidebar .res.ver').length === 2);
  assert.deepEqual(failed, []);
  await context.close();
});

test('the tree marks the objects the last version changed', async () => {
  const { page, context, failed } = await openPage();
  await page.click('[data-cat="CommonModules"]');
  await page.waitForSelector('#sidebar .row.obj[data-obj="Журнал"]');
  await until(page, () => document.querySelector('#sidebar .row.obj[data-obj="Журнал"]')?.classList.contains('changed'));
  assert.match(await page.locator('#sidebar .row.obj[data-obj="Журнал"]').getAttribute('title'), /изменён в последней версии/);
  assert.equal(await page.locator('#sidebar .row.obj.changed').count(), 1);
  assert.deepEqual(failed, []);
  await context.close();
});

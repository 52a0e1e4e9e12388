// The installed extensions in the page, in headless Chromium against the
// real `korvalis serve` over the demo export with the demo's extensions:
// the tree's "Расширения" node, the card of an adopted object, the outline's
// note, the search's scope and the workshop's note on an intercepted method
// with the wrapper beside its base in the history's comparison view.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ROOT, launch, makeInstallation, openPage as openStudioPage, startStudio, until, atLine, axeFindings } from './studio.mjs';

const BASE = 'Catalogs/Контрагенты/Ext/ObjectModule.bsl';
const PATCH = 'Extensions/Исправления/Catalogs/Контрагенты/Ext/ObjectModule.bsl';

let studio, browser;

before(async () => {
  studio = await startStudio(makeInstallation({
    reports: 0,
    // The extensions' folder beside the export, as the export leaves it.
    prepare(src) {
      fs.cpSync(path.join(ROOT, 'examples', 'demo_extensions'), path.join(path.dirname(src), 'src_extensions'),
        { recursive: true });
    },
  }));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

const openPage = () => openStudioPage(browser, studio);
const texts = (page, selector) => page.locator(selector).allInnerTexts();

test('the tree: a node of the extensions, their objects, the adopted ones leading to the base object\'s card', async () => {
  const { page, context, errors } = await openPage();
  await page.waitForSelector('[data-exts]');
  // The extensions' modules are not a category of the configuration.
  assert.equal(await page.locator('[data-cat="Extensions"]').count(), 0);
  assert.equal((await page.locator('[data-exts] .txt').innerText()), 'Расширения');
  await page.click('[data-exts]');
  assert.deepEqual(await texts(page, '.row.ext .txt'), ['Адаптация', 'Дополнения', 'Исправления']);
  assert.deepEqual(await texts(page, '.row.ext .cnt'), ['Адаптация · Ад_', 'Дополнение · Доп_', 'Исправление · Испр_']);
  await page.click('.row.ext[data-ext="3"]');
  assert.deepEqual(await texts(page, '.row.extobj .txt'), ['Контрагенты', 'Русский']);
  assert.equal(await page.locator('.row.extobj .chip.adopted').count(), 2);
  assert.deepEqual(await axeFindings(page), []);
  // An add-on's own objects are not marked.
  await page.click('.row.ext[data-ext="2"]');
  assert.deepEqual(await texts(page, '.row.extobj .txt'), ['Доп_Заметки', 'Доп_Заметки']);
  assert.equal(await page.locator('.row.extobj .chip.adopted').count(), 0);
  // The object's row opens its module of the extension.
  await page.click('.row.ext[data-ext="3"]');
  await page.click('.row.extobj[data-i="0"] .txt');
  await until(page, (p) => studio.current()?.path === p, PATCH);
  // "заимствован" leads to the base object: its card names the extensions that adopt it.
  await page.click('.row.extobj[data-i="0"] .chip.adopted');
  await until(page, () => [...document.querySelectorAll('#sidebar summary span')].some((s) => s.textContent === 'Заимствован в расширениях'));
  assert.deepEqual(await texts(page, '#sidebar [data-extopen]'), ['Адаптация', 'Исправления']);
  // And an extension's chip back to it in the tree.
  await page.click('#sidebar [data-extopen="1"]');
  await until(page, () => !!document.querySelector('.row.ext.open[data-ext="1"]'));
  assert.deepEqual(await texts(page, '.row.extobj .txt'), ['Контрагенты', 'ОбщегоНазначенияСервер']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the outline notes the interceptions; the search keeps to a scope', async () => {
  const { page, context, errors } = await openPage();
  await page.evaluate((p) => studio.openPath(p, 18), BASE);
  await atLine(page, BASE, 18);
  await page.click('#symbols');
  await until(page, () => document.querySelectorAll('#outlinelist .oint').length === 2);
  assert.deepEqual(await texts(page, '#outlinelist .oint'),
    ['перехвачен в расширении Исправления: Перед', 'перехвачен в расширении Исправления: ИзменениеИКонтроль']);
  await page.keyboard.press('Escape');
  // The usages of the method: its interception first, the module's title naming the extension.
  const baseId = await page.evaluate(() => studio.current().id);
  await page.evaluate((id) => studio.showUsages(id, 18), baseId);
  await page.waitForSelector('#sidebar .res.use[data-kind="interception"]');
  assert.equal(await page.locator('#sidebar .res.use').first().getAttribute('data-kind'), 'interception');
  assert.equal(await page.locator('#sidebar .res.use').first().locator('.l3').innerText(),
    'Расширение Исправления: Перед' + 'перехват');
  assert.equal(await page.locator('#sidebar .usegroup b').first().innerText(),
    'Расширение Исправления: Справочники.Контрагенты, модуль объекта');

  const results = () => page.evaluate(() => studio.state.side.search.results.map((r) => r.path));
  await page.fill('#search', 'ПродолжитьВызов');
  await page.press('#search', 'Enter');
  await until(page, () => studio.state.side.search.results.length === 2);
  assert.ok((await results()).every((p) => p.startsWith('Extensions/')));
  await page.selectOption('#optscope', 'configuration');
  await until(page, () => studio.state.side.search.done && studio.state.side.search.scope === 'configuration' &&
    studio.state.side.search.results.length === 0);
  await page.selectOption('#optscope', 'extensions');
  await until(page, () => studio.state.side.search.results.length === 2);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the workshop says when the chosen method is intercepted already, and shows a wrapper beside its base', async () => {
  const { page, context, errors } = await openPage();
  await page.evaluate((p) => studio.openPath(p, 18), BASE);
  await atLine(page, BASE, 18);
  await page.click('#mode-ext');
  const note = page.locator('#extintercepted');
  await page.selectOption('#extmethod', 'ПередЗаписью');
  await until(page, () => !document.getElementById('extintercepted').hidden);
  assert.equal(await note.innerText(), 'Метод уже перехвачен в расширении: Расширение Исправления: Перед (Испр_ПередЗаписью)');
  // The workshop's own hint is as it was.
  assert.match(await page.locator('#exthint').innerText(), /^Ваш код выполнится до исходного метода/);
  // A method nobody intercepts: no note.
  await page.selectOption('#extmethod', 'ПриКопировании');
  await until(page, () => document.getElementById('extintercepted').hidden);
  // The &ИзменениеИКонтроль wrapper beside its base, its blocks marked.
  await page.selectOption('#extmethod', 'ПроверитьИНН');
  await page.waitForSelector('#extintercepted [data-wrapper]');
  assert.deepEqual(await axeFindings(page), []);
  await page.click('#extintercepted [data-wrapper]');
  // In the code view's comparison of the history: the base method beside the wrapper.
  await page.waitForSelector('#diffview:not([hidden]) .cm-mergeView');
  assert.match(await page.locator('#diffview .diffvers').innerText(),
    /^Метод конфигурации ПроверитьИНН \(Catalogs\/Контрагенты\/Ext\/ObjectModule\.bsl\) и обёртка Испр_ПроверитьИНН: без вставок и удалений совпадает с ним, 3 блока изменений$/);
  assert.equal(await page.locator('#diffview .diffpath').innerText(), PATCH);
  assert.equal(await page.locator('#diffview .cm-line.diffmark-insert').count(), 8);
  assert.equal(await page.locator('#diffview .cm-line.diffmark-delete').count(), 5);
  assert.deepEqual(await axeFindings(page), []);   // the comparison's two texts named and reachable
  await page.evaluate(() => studio.closeDiff());
  await page.waitForSelector('#diffview', { state: 'hidden' });
  // The interception's link opens the extension's method.
  await page.click('#extintercepted [data-intercept="0"]');
  await atLine(page, PATCH, 13);
  // F12 on the string of its annotation goes back to the base method.
  await page.evaluate(() => studio.goLine(12));
  await page.evaluate(() => studio.goDefinition({ line: 12, col: 26 }));
  await atLine(page, BASE, 62);
  // The findings of the two checks.
  assert.deepEqual(await page.evaluate(() => fetch('/api/extension_findings').then((r) => r.json()))
    .then((all) => all.map((f) => [f.rule, f.severity, f.line])), [['KV201', 'warning', 9], ['KV202', 'error', 51]]);
  assert.deepEqual(errors, []);
  await context.close();
});

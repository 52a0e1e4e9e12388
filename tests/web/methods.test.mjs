// What the page learns about methods and objects from the studio, in
// headless Chromium against the real `korvalis serve`: the outline from
// /api/outline, tooltips from /api/hover, F12 on a metadata reference,
// places of code written as text in the search box and Ctrl+P, and the
// call hierarchy in the side panel.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  launch, makeInstallation, openPage as openStudioPage, startStudio, until, codePoint, atLine as at, axeFindings,
} from './studio.mjs';

const MODULE = 'CommonModules/Иерархия/Ext/Module.bsl';
const SOURCE = [
  'Процедура Корень() Экспорт',                          // 1
  'КонецПроцедуры',
  '',
  '// Средний уровень.',
  'Процедура Средний() Экспорт',                         // 5
  '\tКорень();',
  'КонецПроцедуры',
  '',
  'Процедура Верхний() Экспорт',                         // 9
  '\tСредний();',
  '\tКорень();',
  'КонецПроцедуры',
  '',
  'Асинх Процедура Ждущий() Экспорт',                    // 14
  '\tТ = Справочники.Контрагенты.ПустаяСсылка();',
  'КонецПроцедуры',
  '',
].join('\n');

let studio, browser;

before(async () => {
  studio = await startStudio(makeInstallation({
    reports: 0,
    prepare(src) {
      fs.mkdirSync(path.dirname(path.join(src, MODULE)), { recursive: true });
      fs.writeFileSync(path.join(src, MODULE), SOURCE);
    },
  }));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

const openPage = () => openStudioPage(browser, studio);
const note = (page, text) => until(page, (t) => document.getElementById('notify').textContent === t, text);

async function openModule(page) {
  await page.evaluate((p) => studio.openPath(p, 1), MODULE);
  await at(page, MODULE, 1);
}

test('the outline comes from the studio: regions and methods, exported and asynchronous ones marked', async () => {
  const { page, context, requests, errors } = await openPage();
  await openModule(page);
  await until(page, () => document.getElementById('symbols').textContent === 'Процедуры и функции: 4');
  assert.ok(requests.some((r) => r.startsWith('/api/outline?module_id=')));
  await page.click('#symbols');
  const items = await page.evaluate(() => studio.state.outline.items);
  assert.deepEqual(items.map((i) => [i.name, i.line, i.exported, i.async]),
    [['Корень', 1, true, false], ['Средний', 5, true, false], ['Верхний', 9, true, false], ['Ждущий', 14, true, true]]);
  assert.deepEqual(await page.locator('#outlinelist .oasync').allInnerTexts(), ['асинх']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('tooltips: a called method\'s comment and declaration, an object\'s card', async () => {
  const { page, context, errors } = await openPage();
  await openModule(page);
  const hint = async (line, col) => {
    const { x, y } = await codePoint(page, line, col);
    await page.mouse.move(x, y);
    await page.waitForSelector('#codeview .cm-tooltip .cm-hint');
    const text = await page.locator('#codeview .cm-tooltip .cm-hint').innerText();
    await page.mouse.move(5, 5);
    await until(page, () => !document.querySelector('#codeview .cm-tooltip .cm-hint'));
    return text;
  };
  // Line 10: "\tСредний();".
  const method = (await hint(10, 4)).split('\n');
  assert.deepEqual(method.slice(0, 2), ['// Средний уровень.', 'Процедура Средний() Экспорт']);
  assert.match(method[2], /, строка 5$/);
  assert.equal(method[3], 'История');
  // The method's versions from its tooltip: the history's view opens on them.
  {
    const { x, y } = await codePoint(page, 10, 4);
    await page.mouse.move(x, y);
    await page.waitForSelector('#codeview .cm-hint-actions button');
    await page.click('#codeview .cm-hint-actions button');
    await until(page, () => studio.state.shell.tab === 'changes');
    await page.mouse.move(5, 5);
  }
  // Line 15: "\tТ = Справочники.Контрагенты.ПустаяСсылка();", the object's name from column 18.
  assert.match(await hint(15, 20), /^Справочник\.Контрагенты\n {2}Стандартные реквизиты: /);
  assert.deepEqual(errors, []);
  await context.close();
});

test('F12 on a metadata reference opens the object in the tree with its card', async () => {
  const { page, context, errors } = await openPage();
  await openModule(page);
  await page.evaluate(() => studio.goDefinition({ line: 15, col: 8 }));   // on "Справочники"
  await until(page, () => studio.state.shell.tab === 'meta' && document.querySelector('#sidebar .card-head .name')?.textContent === 'Контрагенты');
  const tree = await page.evaluate(() => studio.state.side.tree);
  assert.deepEqual([tree.cat, tree.obj, tree.query], ['Catalogs', 'Контрагенты', 'Контрагенты']);
  assert.equal(await page.evaluate(() => studio.current().path), MODULE);
  await page.click('#tab-tree');
  await page.waitForSelector('[data-obj="Контрагенты"][aria-expanded="true"]');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the search box and Ctrl+P open places written as text, and say what they did not understand', async () => {
  const { page, context, requests, errors } = await openPage();
  const search = async (text) => {
    await page.fill('#search', text);
    await page.press('#search', 'Enter');
  };
  await search('{ОбщийМодуль.Иерархия.Модуль(10)}: Ошибка при вызове процедуры');
  await at(page, MODULE, 10);
  assert.ok(!requests.some((r) => r.startsWith('/api/search?')), 'an address is not searched for');
  await search('CommonModules/Иерархия/Ext/Module.bsl:999');
  await at(page, MODULE, 16);
  await note(page, 'В модуле 16 строк, строки 999 нет: показана последняя');
  await search('{Фигня.Иерархия.Модуль(3)}');
  await note(page, 'Не понят вид объекта «Фигня» в адресе «{Фигня.Иерархия.Модуль(3)}»');
  await search('{ОбщийМодуль.НетТакого.Модуль(3)}');
  await note(page, 'Модуль не найден в индексе: CommonModules/НетТакого/Ext/Module.bsl');
  // The studio's own copied address of a line.
  await search(studio.url + '#/' + MODULE.split('/').map(encodeURIComponent).join('/') + ':5');
  await at(page, MODULE, 5);

  await page.locator('#codeview .cm-content').focus();
  await page.keyboard.press('Control+p');
  await page.waitForSelector('#quick:not([hidden])');
  await page.keyboard.type('{CommonModule.Иерархия.Module(6)}');
  await until(page, () => document.getElementById('quicknote').textContent === 'Enter — открыть это место кода');
  await page.keyboard.press('Enter');
  await at(page, MODULE, 6);
  // Back goes through the places opened.
  await page.evaluate(() => studio.back());
  await at(page, MODULE, 5);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the call hierarchy: callers as a tree opened on demand, callees, rows that go to the code', async () => {
  const { page, context, requests, errors } = await openPage();
  await openModule(page);
  const rows = () => page.evaluate(() => studio.state.hierarchy.rows.map((r) => [r.depth, r.name, r.calls]));
  await page.click('#tab-calls');            // the caret on line 1: Корень
  await until(page, () => document.querySelectorAll('#htree [data-hrow]').length === 2);
  assert.equal(await page.locator('#sidetitle').innerText(), 'Иерархия вызовов');
  assert.match(await page.locator('#hroot').innerText(), /^«Корень» — /);
  assert.deepEqual(await rows(), [[1, 'Средний', 1], [1, 'Верхний', 1]]);
  // Средний opened: who calls it, asked for then.
  const asked = requests.filter((r) => r.startsWith('/api/callers')).length;
  await page.click('[data-hrow="0"] [data-htoggle]');
  await until(page, () => document.querySelectorAll('#htree [data-hrow]').length === 3);
  assert.deepEqual(await rows(), [[1, 'Средний', 1], [2, 'Верхний', 1], [1, 'Верхний', 1]]);
  assert.equal(requests.filter((r) => r.startsWith('/api/callers')).length, asked + 1);
  assert.deepEqual(await axeFindings(page), []);
  // From the keyboard: Left closes the focused row, Right opens it again (its callers kept).
  await page.locator('[data-hrow="0"]').focus();
  await page.keyboard.press('ArrowLeft');
  await until(page, () => document.querySelectorAll('#htree [data-hrow]').length === 2);
  await page.keyboard.press('ArrowRight');
  await until(page, () => document.querySelectorAll('#htree [data-hrow]').length === 3);
  assert.equal(requests.filter((r) => r.startsWith('/api/callers')).length, asked + 1);
  // A row goes to its call: Верхний calls Средний on line 10.
  await page.click('[data-hrow="1"]');
  await at(page, MODULE, 10);

  // What Верхний calls, in the order of its calls; a row goes to the method.
  await page.evaluate(() => studio.goLine(11));
  await page.locator('#codeview .cm-content').focus();
  await page.keyboard.press('Shift+Alt+KeyH');
  await page.click('[data-hdir="out"]');
  await until(page, () => document.querySelectorAll('#htree [data-hrow]').length === 2);
  assert.deepEqual(await rows(), [[1, 'Средний', 1], [1, 'Корень', 1]]);
  await page.click('[data-hrow="1"]');
  await at(page, MODULE, 1);
  assert.deepEqual(errors, []);
  await context.close();
});

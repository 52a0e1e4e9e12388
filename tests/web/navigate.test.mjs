// Going to definitions and finding usages on the page, in headless Chromium
// against the real `korvalis serve`: the demo export plus a few modules
// whose calls show each case (one method, several candidates, none, and a
// method called more often than one page of usages holds).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { EXE, launch, makeInstallation, openPage as openStudioPage, startStudio, until, codePoint, chooseInOutline } from './studio.mjs';

const CALLER = 'DataProcessors/Переходы/Ext/ObjectModule.bsl';
const FIRST = 'CommonModules/НавигацияА/Ext/Module.bsl';
const SECOND = 'CommonModules/НавигацияБ/Ext/Module.bsl';
const MANY = 610;  // calls of НавигацияА.Обновить in one module: more than a page
// The one call of НавигацияБ.Обновить, on a line far longer than the side panel.
const LONG = 'DataProcessors/Длинная/Ext/ObjectModule.bsl';
const LONG_LINE = 'Результат = СтоимостьСУчётомВсехСкидокИНаценокПоДоговору + НавигацияБ.Обновить() + ДоплатаЗаСрочностьИДоставку;';

let studio, browser;

before(async () => {
  const inst = makeInstallation({ reports: 0 });
  const src = path.join(inst.dir, 'src');
  const write = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(src, rel)), { recursive: true });
    fs.writeFileSync(path.join(src, rel), text);
  };
  write(FIRST, 'Процедура Обновить() Экспорт\nКонецПроцедуры\n');
  write(SECOND, 'Процедура Обновить() Экспорт\nКонецПроцедуры\n');
  write(CALLER, 'Процедура Проверить()\n\tОбновить();\n\tНавигацияА.Обновить();\n\tНечто();\nКонецПроцедуры\n');
  write(LONG, 'Процедура Д()\n\tА = 1;\n\t' + LONG_LINE + '\n\tБ = 2;\nКонецПроцедуры\n');
  write('DataProcessors/Много/Ext/ObjectModule.bsl',
    'Процедура П()\n' + '\tНавигацияА.Обновить();\n'.repeat(MANY - 1) + 'КонецПроцедуры\n');
  const r = spawnSync(EXE, ['index', '--skip-dump'], { env: inst.env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`korvalis index: ${r.status}\n${r.stdout}\n${r.stderr}`);
  studio = await startStudio(inst);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

const openPage = () => openStudioPage(browser, studio);
const at = (page, p, line) => until(page, ([p, l]) => studio.current()?.path === p && studio.curLine() === l, [p, line]);

async function clickAt(page, line, col, modifiers = []) {
  const { x, y } = await codePoint(page, line, col);
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.click(x, y);
  for (const m of modifiers) await page.keyboard.up(m);
}

test('F12 on a call opens its method; Alt+Left and Alt+Right go back and forward', async () => {
  const { page, context, errors } = await openPage();
  await page.evaluate((p) => studio.openPath(p, 1), CALLER);
  await at(page, CALLER, 1);
  const caller = await page.evaluate(() => studio.current().id);
  // Line 3: "\tНавигацияА.Обновить();", the name from column 13.
  await clickAt(page, 3, 15);
  await page.keyboard.press('F12');
  await at(page, FIRST, 1);
  assert.deepEqual(await page.evaluate(() => studio.state.navigate.back), [{ id: caller, line: 3 }]);
  await page.keyboard.press('Alt+ArrowLeft');
  await at(page, CALLER, 3);
  await page.keyboard.press('Alt+ArrowRight');
  await at(page, FIRST, 1);
  await page.keyboard.press('Alt+ArrowLeft');
  await at(page, CALLER, 3);
  // Where no call is: a note, and the module stays.
  await clickAt(page, 1, 3);
  await page.keyboard.press('F12');
  await until(page, () => document.getElementById('notify').textContent === 'Определение не найдено');
  assert.equal(await page.evaluate(() => studio.current().path), CALLER);
  assert.deepEqual(errors, []);
  await context.close();
});

test('from the keyboard alone: the caret put on a call with the arrows, F12 goes; Shift+F12 inside a method', async () => {
  const { page, context, errors } = await openPage();
  await page.evaluate((p) => studio.openPath(p, 1), CALLER);
  await at(page, CALLER, 1);
  // Tab from the copy button reaches the code; the caret moves with the keys.
  await page.focus('#copy');
  await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.activeElement.classList.contains('cm-content')));
  await page.keyboard.press('Control+Home');
  for (let i = 0; i < 2; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Home');
  for (let i = 0; i < 14; i++) await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => studio.curLine()), 3);
  await page.keyboard.press('F12');
  await at(page, FIRST, 1);
  await page.keyboard.press('Alt+ArrowLeft');
  await at(page, CALLER, 3);
  // Shift+F12 on a line that calls nothing known: the usages of the method around it.
  await page.focus('#copy');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => studio.curLine()), 5);
  await page.keyboard.press('Shift+F12');
  await until(page, () => /^Вызовов «Проверить» не найдено/.test(document.getElementById('sidebar').innerText));
  assert.deepEqual(errors, []);
  await context.close();
});

test('Ctrl+click: several candidates give a list to choose from, none a note in the status bar', async () => {
  const { page, context, errors } = await openPage();
  await page.evaluate((p) => studio.openPath(p, 1), CALLER);
  await at(page, CALLER, 1);
  // Line 2: "\tОбновить();" reaches no one method (neither module is global).
  await clickAt(page, 2, 4, ['Control']);
  await page.waitForSelector('#navchoices .navpick');
  const picks = await page.locator('#navchoices .navpick').evaluateAll((els) => els.map((e) => e.title));
  assert.deepEqual(picks, [FIRST + ':1', SECOND + ':1']);
  await page.locator('#navchoices .navpick').nth(1).click();
  await at(page, SECOND, 1);
  assert.equal(await page.locator('#navchoices').count(), 0);
  await page.keyboard.press('Alt+ArrowLeft');
  await at(page, CALLER, 2);
  // Line 4: "\tНечто();" is no method of the export.
  await clickAt(page, 4, 3, ['Control']);
  await until(page, () => document.getElementById('notify').textContent === 'Определение не найдено');
  assert.equal(await page.evaluate(() => studio.current().path), CALLER);
  assert.equal(await page.locator('#navchoices').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Shift+F12 on a declaration shows its usages grouped by module, paged; a click opens the call', async () => {
  const { page, context, errors } = await openPage();
  const asked = [];
  page.on('request', (r) => { if (r.url().includes('/api/usages')) asked.push(new URL(r.url()).searchParams.get('offset')); });
  await page.evaluate((p) => studio.openPath(p, 1), FIRST);
  await at(page, FIRST, 1);
  await clickAt(page, 1, 13);   // "Обновить" of the declaration
  await page.keyboard.press('Shift+F12');
  await page.waitForSelector('#usagesum');
  assert.equal(await page.locator('#usagesum').innerText(), `«Обновить» вызывается ${MANY} раз в 2 модулях`);
  assert.equal(await page.locator('#sidetitle').innerText(), 'Где вызывается');
  // The first page: 500 of the calls, by path: Много before Переходы.
  assert.equal(await page.locator('[data-use]').count(), 500);
  const groups = await page.locator('.usegroup').evaluateAll((els) => els.map((e) => [e.title, e.querySelector('.note').textContent]));
  assert.deepEqual(groups, [['DataProcessors/Много/Ext/ObjectModule.bsl', '500']]);
  // A double click asks for the next page once.
  await page.dblclick('#usemore');
  await until(page, (n) => document.querySelectorAll('[data-use]').length === n, MANY);
  assert.deepEqual(asked, ['0', '500']);
  const all = await page.locator('.usegroup').evaluateAll((els) => els.map((e) => [e.title, e.querySelector('.note').textContent]));
  assert.deepEqual(all, [['DataProcessors/Много/Ext/ObjectModule.bsl', String(MANY - 1)], [CALLER, '1']]);
  assert.equal(await page.locator('#usemore').count(), 0);
  const last = page.locator('[data-use]').last();
  assert.equal(await last.locator('mark').innerText(), 'Обновить');
  assert.equal(await last.locator('.l3').innerText(), 'НавигацияА.Обновить();');
  await last.click();
  await at(page, CALLER, 3);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Shift+F12 on a call and the button beside the procedure list show the same usages', async () => {
  const { page, context } = await openPage();
  const server = 'CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl';
  await page.evaluate(() => studio.openPath('Documents/ЗаказПокупателя/Ext/ObjectModule.bsl', 1));
  await until(page, () => studio.current()?.path === 'Documents/ЗаказПокупателя/Ext/ObjectModule.bsl');
  // Line 29 calls ОбщегоНазначенияСервер.СообщитьПользователю from column 27.
  await clickAt(page, 29, 30);
  await page.keyboard.press('Shift+F12');
  await page.waitForSelector('#usagesum');
  const summary = await page.locator('#usagesum').innerText();
  assert.match(summary, /^«СообщитьПользователю» вызывается 8 раз в \d+ модул/);
  const counts = await page.locator('.usegroup .note').evaluateAll((els) => els.map((e) => Number(e.textContent)));
  assert.equal(counts.reduce((a, b) => a + b, 0), 8);

  await page.evaluate((p) => studio.openPath(p, 1), server);
  await until(page, (p) => studio.current()?.path === p, server);
  await page.click('#tab-tree');
  await chooseInOutline(page, 11);
  await page.click('#usagesbtn');
  await until(page, (s) => document.getElementById('usagesum')?.textContent === s, summary);
  await context.close();
});

test('a usage row shows its whole line; the row chosen shows the lines around it, asked from the studio', async () => {
  const { page, context, requests, errors } = await openPage();
  const ids = await page.evaluate((ps) => Promise.all(ps.map((p) => studio.resolvePath(p).then((r) => r.id))), [SECOND, FIRST]);
  await page.evaluate((id) => studio.showUsages(id, 1), ids[0]);
  await page.waitForSelector('#usagesum');
  const row = page.locator('[data-use]');
  assert.equal(await row.count(), 1);
  assert.equal(await row.locator('.l3').innerText(), LONG_LINE);
  assert.equal(await row.locator('mark').innerText(), 'Обновить');
  // Nothing of the line is hidden: it wraps within the panel.
  assert.ok(await row.locator('.l3').evaluate((el) => el.scrollWidth <= el.clientWidth && el.getClientRects().length > 0));
  const preview = () => page.evaluate(() => {
    const box = document.getElementById('usepreview');
    return box && [box.previousElementSibling.dataset.use, ...[...box.querySelectorAll('.pl')].map((l) =>
      l.querySelector('.ul').textContent + (l.classList.contains('cur') ? ' > ' : ' | ') + l.querySelector('.pt').textContent)];
  });
  assert.equal(await preview(), null);
  await row.focus();
  await until(page, () => document.getElementById('usepreview'));
  // The indentation all three share is left out.
  assert.deepEqual(await preview(), ['0', '2 | А = 1;', '3 > ' + LONG_LINE, '4 | Б = 2;']);
  assert.equal(await page.locator('#usepreview mark').innerText(), 'Обновить');

  // The arrows choose another row: one preview, under it.
  await page.evaluate((id) => studio.showUsages(id, 1), ids[1]);
  await page.waitForSelector('#usagesum');
  await page.locator('[data-use]').first().focus();
  await until(page, () => document.getElementById('usepreview')?.previousElementSibling.dataset.use === '0');
  assert.deepEqual(await preview(), ['0', '1 | Процедура П()', '2 > \tНавигацияА.Обновить();', '3 | \tНавигацияА.Обновить();']);
  await page.keyboard.press('ArrowDown');
  await until(page, () => document.getElementById('usepreview')?.previousElementSibling.dataset.use === '1');
  assert.deepEqual(await preview(), ['1', '2 | НавигацияА.Обновить();', '3 > НавигацияА.Обновить();',
    '4 | НавигацияА.Обновить();']);
  assert.equal(await page.locator('#usepreview .cur mark').innerText(), 'Обновить');
  assert.equal(await page.locator('#usepreview').count(), 1);
  await page.keyboard.press('ArrowUp');                     // asked once: the lines are kept
  await until(page, () => document.getElementById('usepreview')?.previousElementSibling.dataset.use === '0');
  assert.equal(requests.filter((r) => r.startsWith('/api/lines_around')).length, 3);
  assert.deepEqual(errors, []);
  await context.close();
});

test('usages list the platform\'s callers first, then the calls with how they reach the method', async () => {
  const { page, context, errors } = await openPage();
  const server = 'CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl';
  const form = 'CommonForms/ИсторияЦен/Ext/Form/Module.bsl';
  const ids = await page.evaluate((ps) => Promise.all(ps.map((p) => studio.resolvePath(p).then((r) => r.id))), [server, form]);
  // The scheduled job's handler (line 109): called by the platform only.
  await page.evaluate((id) => studio.showUsages(id, 109), ids[0]);
  await page.waitForSelector('#usagesum');
  assert.equal(await page.locator('#usagesum').innerText(), '«ОчисткаУстаревшихЦен» вызывается 1 раз в 1 модуле');
  assert.equal(await page.locator('.res.bind').innerText(), '13\nРегламентное задание ОчисткаУстаревшихЦен');
  assert.equal(await page.locator('[data-use]').count(), 0);
  // A callback named in a string: a call row, said to be a handler.
  await page.evaluate((id) => studio.showUsages(id, 38), ids[1]);
  await until(page, () => document.querySelector('[data-use="0"]')?.dataset.kind === 'callback');
  assert.equal(await page.locator('[data-use="0"] .ukind').innerText(), 'обработчик');
  assert.deepEqual(errors, []);
  await context.close();
});

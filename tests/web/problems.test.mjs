// The checks' findings on the page, in headless Chromium against the real
// `korvalis serve`: the demo export plus one common module with an error
// (a call of a method its module lacks) and a method nothing calls.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch, makeInstallation, openPage as openStudioPage, startStudio, until } from './studio.mjs';

const FAULTY = 'DataProcessors/Проверки/Ext/ObjectModule.bsl';

let studio, browser;

before(async () => {
  const inst = makeInstallation({
    reports: 0,
    prepare: (src) => {
      const file = path.join(src, FAULTY);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, 'Процедура Обработать() Экспорт\n\tОбщегоНазначенияСервер.НетТакогоМетода();\n' +
        'КонецПроцедуры\n\nПроцедура Забытая()\nКонецПроцедуры\n');
    },
  });
  studio = await startStudio(inst);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

test('the status bar counts, the Проблемы view and a click to the line', async () => {
  const { page, context, errors } = await openStudioPage(browser, studio);
  await page.waitForSelector('#problemstat:not([hidden])');
  assert.equal(await page.locator('#problemstat').innerText(), 'Ошибок: 1 · предупреждений: 1');

  await page.click('#problemstat');
  await page.waitForSelector('#problemsum');
  assert.equal(await page.locator('#sidetitle').innerText(), 'Проблемы');
  assert.deepEqual(await page.locator('.prule b').allInnerTexts(), ['KV001', 'KV008']);
  assert.equal(await page.locator('.res.pmodule').count(), 1);

  await page.click('.res.pmodule');
  await page.waitForSelector('.res.problem');
  assert.deepEqual(await page.locator('.res.problem .ul').allInnerTexts(), ['2', '5']);
  assert.match(await page.locator('.res.problem').first().innerText(),
    /KV001 Метод «НетТакогоМетода» не найден в общем модуле «ОбщегоНазначенияСервер»/);

  await page.locator('.res.problem').nth(1).click();
  await until(page, (p) => studio.current()?.path === p && studio.curLine() === 5, FAULTY);
  // The module's findings beside its lines, the message as the marker's tooltip.
  await page.waitForSelector('#codeview .cm-lint-marker-error');
  assert.equal(await page.locator('#codeview .cm-lint-marker-error').count(), 1);
  assert.equal(await page.locator('#codeview .cm-lint-marker-warning').count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});

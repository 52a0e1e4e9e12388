// The page half of bench/navigation.sh: figures measured inside the page
// (performance.now), medians of RUNS, printed; nothing is asserted.
//   node bench/navigation.mjs STUDIO_URL RUNS [BEFORE_PAGE]
// BEFORE_PAGE: the HTML of an earlier page, served at "/" instead of the
// studio's own for the Tab stops and axe-core's findings, printed first.

import fs from 'node:fs';
import { launch, requireModule } from '../tests/web/studio.mjs';

const [url, runsText, beforePage] = process.argv.slice(2);
const runs = Number(runsText) || 9;
const AXE = fs.readFileSync(requireModule.resolve('axe-core/axe.min.js'), 'utf8');

const browser = await launch();
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const ms = (x) => x.toFixed(1).padStart(7) + ' мс';
const presses = (n) => n + ' ' + (n % 10 === 1 && n % 100 !== 11 ? 'нажатие'
  : n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14) ? 'нажатия' : 'нажатий');

async function fresh(address = '', html = '') {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  if (html) await page.route(url, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body: html }));
  await page.goto(url + address);
  await page.waitForFunction(() => document.getElementById('stats').textContent.startsWith('Индекс: '), null, { timeout: 60000 });
  return { page, context };
}

const BIG = 'CommonModules/ОбщегоНазначения/Ext/Module.bsl';
const BIGGEST = 'CommonModules/УправлениеДоступомСлужебный/Ext/Module.bsl';

// A copied address in a fresh page: from the start of the page's load to
// the module shown at its line.
console.log('адрес в новой странице, от начала загрузки до модуля на строке (медиана):');
for (const [path, line] of [[BIG, 2042], [BIGGEST, 9000]]) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const { page, context } = await fresh('#/' + path + ':' + line);
    times.push(await page.evaluate(async ([p, l]) => {
      while (!(studio.current()?.path === p && studio.curLine() === l)) await new Promise((r) => setTimeout(r, 1));
      return performance.now();
    }, [path, line]));
    await context.close();
  }
  console.log(`  ${ms(median(times))}   #/${path}:${line}`);
}

// Back and Forward between three places of two large modules and a small one.
{
  const { page, context } = await fresh();
  const places = [[BIG, 2042], [BIGGEST, 9000], ['CommonModules/ОбщегоНазначенияКлиент/Ext/Module.bsl', 10]];
  for (const [p, l] of places) await page.evaluate(([path, line]) => studio.openPath(path, line), [p, l]);
  const step = (dir, [p, l]) => page.evaluate(async ([d, path, line]) => {
    const t = performance.now();
    if (d < 0) history.back(); else history.forward();
    while (!(studio.current()?.path === path && studio.curLine() === line)) await new Promise((r) => setTimeout(r, 1));
    return performance.now() - t;
  }, [dir, p, l]);
  const back = [], forward = [];
  for (let i = 0; i < runs; i++) {
    back.push(await step(-1, places[1]));
    back.push(await step(-1, places[0]));
    forward.push(await step(1, places[1]));
    forward.push(await step(1, places[2]));
  }
  console.log(`Back: ${ms(median(back))}   Forward: ${ms(median(forward))}   (шаг между закэшированными вкладками, медиана)`);
  await context.close();
}

// The quick panel: one filtering and drawing of the list per keystroke.
{
  const { page, context } = await fresh();
  await page.keyboard.press('Control+KeyP');
  await page.waitForSelector('#quicklist [role=option]', { timeout: 60000 });
  const count = await page.evaluate(async () => (await (await fetch('/api/modules')).json()).modules.length);
  console.log(`Ctrl+P: подбор по ${count} модулям за одно нажатие (медиана):`);
  for (const q of ['о', 'общназ', 'УправлениеДоступомСлужебный', 'справочники польз модуль менеджера', 'zzzz']) {
    const [time, shown] = await page.evaluate(([text, n]) => {
      const input = document.getElementById('quickin');
      const times = [];
      for (let i = 0; i < n; i++) {
        input.value = text;
        const t = performance.now();
        input.dispatchEvent(new Event('input'));
        times.push(performance.now() - t);
      }
      times.sort((a, b) => a - b);
      return [times[times.length >> 1], document.querySelectorAll('#quicklist [role=option]').length];
    }, [q, runs]);
    console.log(`  ${ms(time)}   показано ${String(shown).padStart(2)}   «${q}»`);
  }
  await context.close();
}

// The tree's keys over every object of the largest category, all pages loaded.
{
  const { page, context } = await fresh();
  await page.click('[data-cat="CommonModules"]');
  await page.waitForSelector('#objlist .row.obj', { timeout: 60000 });
  while (await page.locator('#treemore').count()) {
    const n = await page.locator('#objlist .row.obj').count();
    await page.click('#treemore');
    await page.waitForFunction((k) => document.querySelectorAll('#objlist .row.obj').length > k, n);
  }
  const rows = await page.locator('#objlist .row.obj').count();
  const [down, end, redraw] = await page.evaluate(async (n) => {
    const press = (key) => {
      const t = performance.now();
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      return performance.now() - t;
    };
    document.querySelector('#objlist .row.obj').focus();
    const downs = [];
    for (let i = 0; i < 50; i++) downs.push(press('ArrowDown'));
    const ends = [];
    for (let i = 0; i < n; i++) { ends.push(press('End')); press('Home'); }
    // A redraw of the whole object list (an object expanded), the focus given back.
    const redraws = [];
    for (let i = 0; i < n; i++) {
      const row = document.querySelectorAll('#objlist .row.obj')[5];
      row.focus();
      const t = performance.now();
      row.click();
      await Promise.resolve();
      redraws.push(performance.now() - t);
    }
    const med = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
    return [med(downs), med(ends), med(redraws)];
  }, runs);
  console.log(`дерево, ${rows} объектов «Общие модули»: ArrowDown ${ms(down)}, End ${ms(end)}, ` +
    `перерисовка списка с возвратом фокуса ${ms(redraw)} (медиана)`);
  await context.close();
}

// Tab stops from the top of the page to the prompt, and axe-core's findings.
async function tabsAndAxe(label, html) {
  const { page, context } = await fresh('', html);
  let tabs = 0;
  await page.evaluate(() => document.activeElement?.blur());
  while (tabs < 500 && (await page.evaluate(() => document.activeElement?.id)) !== 'prompt') {
    await page.keyboard.press('Tab');
    tabs++;
  }
  console.log(`${label}Tab от начала страницы до поля вопроса: ${presses(tabs)}`);
  await page.evaluate(AXE);
  const axeNow = async (what) => {
    const found = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
      .map((v) => [v.id, v.impact]));
    const heavy = found.filter(([id, impact]) => (impact === 'critical' || impact === 'serious') && id !== 'color-contrast');
    console.log(`${label}axe-core, ${what}: критичных и серьёзных (кроме контраста) ${heavy.length}` +
      (heavy.length ? ' (' + heavy.map((x) => x.join(' ')).join(', ') + ')' : '') + `; всего правил с нарушениями ${found.length}`);
  };
  await axeNow('начальная страница');
  await page.click('[data-cat="CommonModules"]');
  await page.fill('#treeq', 'ОбщегоНазначения');
  await page.click('[data-obj="ОбщегоНазначения"]');
  await page.locator('#modlist .row.mod').first().click();
  await page.waitForFunction(() => studio.current()?.object_name === 'ОбщегоНазначения', null, { timeout: 60000 });
  await axeNow('дерево и открытый модуль');
  await page.fill('#search', 'ЗначениеЗаполнено');
  await page.press('#search', 'Enter');
  await page.waitForSelector('#sidebar .res', { timeout: 60000 });
  await axeNow('результаты поиска');
  await context.close();
}
if (beforePage) await tabsAndAxe('до:    ', fs.readFileSync(beforePage, 'utf8'));
await tabsAndAxe(beforePage ? 'после: ' : '', '');

await browser.close();

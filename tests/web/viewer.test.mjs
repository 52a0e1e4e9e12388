// The code viewer on a module far larger than one answer of /api/module:
// 50,000 lines, past 2,000,000 characters, in headless Chromium against the
// real `korvalis serve`. Every line must be reachable and behave as on a
// small module, while the page holds only the lines in view; and the view's
// own features: find with its options, folding, the caret, copy, the
// outline, the markers and tooltips hooks.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  launch, makeInstallation, openPage as openStudioPage, startStudio, until, codePoint, codeShown as shown, chooseInOutline,
} from './studio.mjs';

// 50 procedures of 1000 lines each: line 1000 * (p - 1) + 1 declares Блок<p>,
// every line in between names its own number (but line 3, wider than any
// window, and line CALL_LINE, a call of Блок7), the last line of the module
// holds a word found nowhere else.
const PATH = 'CommonModules/Огромный/Ext/Module.bsl';
const LINES = 50000;
const LAST_WORD = 'ПоследняяСтрокаМодуля';
const CALL_LINE = 45005;
const CALL = '\tБлок7();';
function bigModule() {
  const lines = [];
  for (let p = 1; p <= 50; p++) {
    lines.push(`Процедура Блок${p}() Экспорт`);
    for (let k = 2; k < 1000; k++) lines.push(`\tЗначение = "строка ${(p - 1) * 1000 + k}"; // пояснение`);
    lines.push('КонецПроцедуры');
  }
  lines[LINES - 1] += ' // ' + LAST_WORD;
  lines[2] = `\tДлинная = "${'ж'.repeat(400)}";`;   // wider than the window
  lines[CALL_LINE - 1] = CALL;
  return lines.join('\n');
}
const SOURCE = bigModule();

// A small module with what the outline, folding and colouring read: nested
// regions, an async function, a method outside every region, a query text.
const SMALL = 'CommonModules/Малый/Ext/Module.bsl';
const SMALL_SOURCE = [
  '#Область ПрограммныйИнтерфейс',                   // 1
  '',
  'Процедура Открыть(Параметр) Экспорт',              // 3
  '\tЗапрос = Новый Запрос("ВЫБРАТЬ Т.Ссылка ИЗ Справочник.Валюты КАК Т ГДЕ Т.Код = &Код");',
  '\tТекст = "Открыть из списка";',
  'КонецПроцедуры',                                   // 6
  '',
  '#Область Внутренняя',                              // 8
  'Асинх Функция Загрузить(',                         // 9
  '\tАдрес, Знач Таймаут = 10) Экспорт',
  '\tВозврат Ждать Получить(Адрес);',
  'КонецФункции',                                     // 12
  '#КонецОбласти',                                    // 13
  '',
  '#КонецОбласти',                                    // 15
  '',
  'Функция Служебная()',                              // 17
  '\tВозврат \'20240101\';',
  'КонецФункции',                                     // 19
  '',
].join('\n');

let studio, browser;

before(async () => {
  assert.ok(SOURCE.length > 2000000);
  studio = await startStudio(makeInstallation({
    reports: 0,
    prepare(src) {
      fs.mkdirSync(path.dirname(path.join(src, PATH)), { recursive: true });
      fs.writeFileSync(path.join(src, PATH), SOURCE);
      fs.mkdirSync(path.dirname(path.join(src, SMALL)), { recursive: true });
      fs.writeFileSync(path.join(src, SMALL), SMALL_SOURCE);
    },
  }));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

// This installation has no catalogs: the tree is there once its common
// modules are.
const openPage = (options = {}) => openStudioPage(browser, studio, { ready: '[data-cat="CommonModules"]', ...options });
const curLine = (page) => page.evaluate(() => studio.curLine());
const scrollTop = (page) => page.evaluate(() => document.querySelector('#codeview .cm-scroller').scrollTop);
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function openBig(page, line) {
  await page.evaluate(([p, n]) => studio.openPath(p, n), [PATH, line]);
  await until(page, (p) => studio.current()?.path === p, PATH);
}

// Tab from the copy button: the code takes the focus.
async function focusCode(page) {
  await page.focus('#copy');
  await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.activeElement.classList.contains('cm-content')));
}

describe('a module of 50,000 lines', () => {
  test('a search hit on its last line opens it there, the word found and shown', async () => {
    const { page, context, requests, errors } = await openPage();
    await page.fill('#search', LAST_WORD);
    await page.press('#search', 'Enter');
    await page.click('#sidebar .res');
    await until(page, (n) => studio.curLine() === n, LINES);
    const s = await shown(page);
    assert.deepEqual(s.cur, { line: LINES, text: 'КонецПроцедуры // ' + LAST_WORD, inView: true });
    assert.equal(await page.locator('#findcount').innerText(), '1 из 1');
    assert.deepEqual(await page.evaluate(() => studio.state.viewer.hits), [LINES]);
    assert.equal(await page.locator('#codeview .cm-searchMatch-selected').innerText(), LAST_WORD);
    assert.match(await page.locator('#cursorstat').innerText(), /^Блок50\s+Строка 50\s000 из 50\s000\s+BSL$/);
    assert.equal(await page.locator('#truncated').isVisible(), false);
    // The whole text in one answer.
    const asked = requests.filter((r) => r.startsWith('/api/module'));
    assert.equal(asked.length, 1, asked.join(' '));
    assert.match(asked[0], /^\/api\/module\?id=\d+&whole=1$/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('holds only the lines around the view, wherever it is scrolled', async () => {
    const { page, context } = await openPage();
    await openBig(page);
    for (const [line, why] of [[1, 'the top'], [25000, 'the middle'], [LINES, 'the end']]) {
      await page.evaluate((n) => studio.goLine(n), line);
      await frames(page);
      const s = await shown(page);
      assert.ok(s.elements < 3000, `${why}: ${s.elements} elements in the page`);
      assert.ok(s.drawn < 300, `${why}: ${s.drawn} lines drawn`);
      assert.ok(s.consecutive && s.first <= line && s.last >= line, `${why}: lines ${s.first}..${s.last}`);
      assert.equal(s.cur?.line, line, why);
      assert.equal(s.cur.inView, true, why);
      if (line === 25000) assert.ok(Math.abs(s.middle - line) <= 1, `${why}: line ${s.middle} in the middle`);
      assert.ok(s.height >= LINES * 20, `${why}: ${s.height} px high`);
    }
    // Scrolled by hand, not through goLine: the lines in view are drawn.
    await page.evaluate(() => { document.querySelector('#codeview .cm-scroller').scrollTop = 30000 * 20; });
    await until(page, () => [...document.querySelectorAll('#codeview .cm-lineNumbers .cm-gutterElement')]
      .some((e) => Number(e.textContent) > 30000));
    await frames(page);
    const s = await shown(page);
    assert.ok(s.middle > 30000 && s.middle < 30040, `line ${s.middle} in the middle`);
    await context.close();
  });

  test('find counts over the whole text and steps with Enter and Shift+Enter past the first answer', async () => {
    const { page, context } = await openPage();
    await openBig(page);
    await page.fill('#findin', 'процедура блок');
    await until(page, () => document.getElementById('findcount').textContent !== '');
    const hits = Array.from({ length: 50 }, (_, i) => i * 1000 + 1);
    assert.deepEqual(await page.evaluate(() => studio.state.viewer.hits), hits);
    const steps = [
      ['Enter', '2 из 50', 1001],
      ['Shift+Enter', '1 из 50', 1],
      ['Shift+Enter', '50 из 50', 49001],
      ['Shift+Enter', '49 из 50', 48001],
      ['Enter', '50 из 50', 49001],
      ['Enter', '1 из 50', 1],
    ];
    for (const [key, count, line] of steps) {
      await page.press('#findin', key);
      assert.equal(await page.locator('#findcount').innerText(), count, key);
      assert.equal(await curLine(page), line, key);
      await frames(page);
      const s = await shown(page);
      assert.equal(s.cur?.inView, true, `${key}: line ${line} in view`);
      // The match itself is selected, not its whole line.
      assert.equal(await page.locator('#codeview .cm-searchMatch-selected').innerText(), 'Процедура Блок', key);
    }
    await page.fill('#findin', 'строка 49999"');
    await until(page, () => document.getElementById('findcount').textContent === '1 из 1');
    assert.equal(await curLine(page), 49999);

    // Typed anew, the find starts from the caret, not from the top.
    await page.evaluate(() => studio.goLine(20500));
    await page.fill('#findin', 'процедура блок');
    await until(page, () => document.getElementById('findcount').textContent === '22 из 50');
    assert.equal(await curLine(page), 21001);
    await context.close();
  });

  test('find with match case, whole word and a regular expression, each a button and a key', async () => {
    const { page, context } = await openPage();
    await openBig(page);
    const count = async (term) => {
      await page.fill('#findin', term);
      await page.press('#findin', 'Enter');
      return page.locator('#findcount').innerText();
    };
    const pressed = (id) => page.locator('#' + id).getAttribute('aria-pressed');
    assert.equal(await count('БЛОК1('), '1 из 1');
    await page.click('#findcase');
    assert.equal(await pressed('findcase'), 'true');
    assert.equal(await page.locator('#findcount').innerText(), 'нет');     // found again at once
    assert.equal(await count('Блок1('), '1 из 1');
    await page.click('#findcase');
    assert.equal(await count('Блок4'), '1 из 11');                         // Блок4, Блок40 … Блок49
    await page.press('#findin', 'Alt+KeyW');
    assert.equal(await pressed('findword'), 'true');
    assert.equal(await page.locator('#findcount').innerText(), '1 из 1');  // not Блок40 … Блок49
    assert.equal(await count('Блок'), 'нет');                              // a part of every name
    await page.press('#findin', 'Alt+KeyW');
    await page.click('#findre');
    assert.equal(await count('Блок4\\d\\('), '1 из 10');
    assert.equal(await count('строка 4999[0-9]"'), '1 из 10');
    assert.equal(await count('строка (4'), 'ошибка');
    assert.equal(await page.locator('#findcount').getAttribute('title'), 'Неверное регулярное выражение');
    // The options are kept for the next visit.
    await page.reload();
    await page.waitForSelector('[data-cat="CommonModules"]');
    assert.equal(await pressed('findre'), 'true');
    assert.equal(await pressed('findcase'), 'false');
    await context.close();
  });

  test('the outline, the cursor item, clicks and copying work on lines past the cut', async () => {
    const { page, context } = await openPage({ context: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await openBig(page);
    // The count comes with the studio's outline of the module.
    await until(page, () => document.getElementById('symbols').textContent === 'Процедуры и функции: 50');
    await page.click('#symbols');
    assert.equal(await page.locator('#outlinelist .oitem').count(), 50);
    await page.fill('#outlinefilter', 'блок4');
    assert.equal(await page.locator('#outlinelist .oitem').count(), 11);
    await page.press('#outlinefilter', 'ArrowDown');
    await page.press('#outlinefilter', 'ArrowDown');
    await page.press('#outlinefilter', 'Enter');                          // Блок4, Блок40, Блок41
    assert.equal(await curLine(page), 40001);
    assert.equal(await page.locator('#outline').isVisible(), false);
    await chooseInOutline(page, 45001);
    assert.equal(await curLine(page), 45001);
    assert.match(await page.locator('#cursorstat').innerText(), /^Блок46\s+Строка 45\s001 из 50\s000\s+BSL$/);
    assert.equal((await shown(page)).cur.text, 'Процедура Блок46() Экспорт');

    // A click on a number copies the address of that line; a click on the
    // text puts the caret there and makes it current.
    await page.locator('#codeview .cm-lineNumbers .cm-gutterElement', { hasText: /^45010$/ }).click();
    const address = studio.url + '#/' + PATH.split('/').map(encodeURIComponent).join('/') + ':45010';
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), address);
    assert.equal(await page.locator('#notify').innerText(), 'Скопировано: ' + address);
    assert.equal(await curLine(page), 45010);
    const { x, y } = await codePoint(page, 45012, 5);
    await page.mouse.click(x, y);
    assert.equal(await curLine(page), 45012);
    assert.match(await page.locator('#cursorstat').innerText(), /^Блок46\s+Строка 45\s012/);

    await page.click('#copy');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), SOURCE);
    // The whole text selected in the code and copied, every line of it, not
    // only the lines drawn.
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.mouse.click(x, y);
    await page.keyboard.press('Control+KeyA');
    await page.keyboard.press('Control+KeyC');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), SOURCE);
    await context.close();
  });

  test('a code link in an answer opens the module at its line', async () => {
    const { page, context } = await openPage();
    await page.evaluate((text) => {
      document.getElementById('chat').insertAdjacentHTML('beforeend', `<div class="msg">${studio.text.renderMarkdown(text)}</div>`);
    }, `Смотрите ${PATH}:47500`);
    await page.click('#chat a.codelink');
    await until(page, () => studio.curLine() === 47500);
    await frames(page);
    const s = await shown(page);
    assert.equal(s.cur.text, '\tЗначение = "строка 47500"; // пояснение');
    assert.equal(s.cur.inView, true);
    await context.close();
  });

  test('a tab brought back shows the same lines and asks the studio nothing', async () => {
    const { page, context, requests } = await openPage();
    await openBig(page, 33333);
    await page.evaluate(() => studio.openPath('CommonModules/КонтрагентыСобытия/Ext/Module.bsl'));
    await until(page, () => studio.current()?.path.includes('КонтрагентыСобытия'));
    const before = requests.filter((r) => r.startsWith('/api/module')).length;
    await page.locator('#tabs .tab').first().click();
    await until(page, (p) => studio.current()?.path === p, PATH);
    await frames(page);
    const s = await shown(page);
    assert.equal(s.cur.line, 33333);
    assert.ok(Math.abs(s.middle - 33333) <= 1, `line ${s.middle} in the middle`);
    assert.equal(requests.filter((r) => r.startsWith('/api/module')).length, before);
    await context.close();
  });

  test('a selection made with the keys is copied whole after scrolling far from it', async () => {
    const { page, context } = await openPage({ context: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await openBig(page, 19995);
    await page.focus('#codeview .cm-content');
    for (let i = 0; i < 10; i++) await page.keyboard.press('Shift+ArrowDown');
    await page.evaluate(() => { document.querySelector('#codeview .cm-scroller').scrollTop += 12 * 700; });
    await frames(page);
    await page.keyboard.press('Control+KeyC');
    const selected = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(selected, /^\tЗначение = "строка 19995"[^]*"строка 20004"; \/\/ пояснение\n$/);
    assert.equal(selected.split('\n').length, 11);
    await context.close();
  });

  test('a line far down, opened from its address: selected up to lines never drawn, copied exactly, F12 from it', async () => {
    const address = '#/' + PATH.split('/').map(encodeURIComponent).join('/') + ':' + CALL_LINE;
    const { page, context, errors } = await openPage({ address, context: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await until(page, ([p, n]) => studio.current()?.path === p && studio.curLine() === n, [PATH, CALL_LINE]);
    await frames(page);
    const s = await shown(page);
    assert.deepEqual(s.cur, { line: CALL_LINE, text: CALL, inView: true });
    assert.ok(s.first > 40000, `lines ${s.first}..${s.last} drawn`);
    // From the caret at the line's start to the top: 45,004 lines, none of
    // them drawn but the ones near the view, copied as the text has them.
    await page.focus('#codeview .cm-content');
    await page.keyboard.press('Shift+Control+Home');
    await page.keyboard.press('Control+KeyC');
    const lines = SOURCE.split('\n');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), lines.slice(0, CALL_LINE - 1).join('\n') + '\n');
    // And from the top back down to the end of the call's line.
    await page.evaluate((n) => studio.goLine(n), CALL_LINE);
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Control+Home');
    await page.keyboard.press('Control+KeyC');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), lines.slice(0, CALL_LINE).join('\n'));
    // F12 on the call goes to the method, 39,000 lines up.
    const { x, y } = await codePoint(page, CALL_LINE, 3);
    await page.mouse.click(x, y);
    await page.keyboard.press('F12');
    await until(page, () => studio.curLine() === 6001);
    await frames(page);
    assert.deepEqual((await shown(page)).cur, { line: 6001, text: 'Процедура Блок7() Экспорт', inView: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('line numbers stay at the left edge however far the code is scrolled sideways', async () => {
    const { page, context } = await openPage();
    await openBig(page);
    for (const x of [0, 300, 2000, 0]) {
      const gap = await page.evaluate(async (x) => {
        const scroller = document.querySelector('#codeview .cm-scroller');
        scroller.scrollLeft = x;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const gutters = document.querySelector('#codeview .cm-gutters').getBoundingClientRect();
        return [scroller.scrollLeft > 0 === x > 0, gutters.left - scroller.getBoundingClientRect().left];
      }, x);
      assert.deepEqual(gap, [true, 0], `scrolled ${x} px`);
    }
    await context.close();
  });

  test('the caret moves through the whole text by keys, the view with it, to the last line', async () => {
    const { page, context } = await openPage();
    await openBig(page);
    assert.equal(await page.locator('#codewrap').getAttribute('aria-label'), 'Код модуля');
    await focusCode(page);
    await page.keyboard.press('PageDown');
    await frames(page);
    assert.ok(await scrollTop(page) > 300);
    assert.ok(await curLine(page) > 10);
    await page.keyboard.press('Control+End');
    await frames(page);
    assert.equal(await curLine(page), LINES);
    assert.deepEqual((await shown(page)).cur, { line: LINES, text: 'КонецПроцедуры // ' + LAST_WORD, inView: true });
    const bottom = await scrollTop(page);
    await page.keyboard.press('PageUp');
    await frames(page);
    assert.ok(await scrollTop(page) < bottom);
    await page.keyboard.press('Control+Home');
    await frames(page);
    assert.ok(await scrollTop(page) < 20);
    assert.deepEqual((await shown(page)).cur, { line: 1, text: 'Процедура Блок1() Экспорт', inView: true });
    // The text stays as it is whatever is typed.
    await page.keyboard.type('абв');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Delete');
    assert.equal(await page.evaluate(() => studio.lineCount()), LINES);
    assert.equal((await shown(page)).cur.text, 'Процедура Блок1() Экспорт');
    await context.close();
  });

  test('a piece of the text that fails leaves the module shown as cut, with the notice and the message', async () => {
    const { page, context } = await openPage({
      prepare: async (p) => {
        // A studio that cuts the text anyway: the page asks for the rest in pieces.
        await p.route('**/api/module?**', (r) => r.continue({ url: r.request().url().replace('&whole=1', '') }));
        await p.route('**/api/module_text?**', (r) => r.fulfill({
          status: 400, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ error: 'База занята' }),
        }));
      },
    });
    await openBig(page);
    assert.equal(await page.locator('#truncated').innerText(), 'Модуль очень длинный и показан не полностью.');
    assert.equal(await page.locator('#notify').innerText(), 'База занята');
    // The lines of the first 600,000 characters, no more.
    const cut = SOURCE.slice(0, 600000).split('\n').length;
    const count = await page.locator('#cursorstat').innerText();
    assert.equal(Number(count.replace(/\D/g, '')), cut, count);
    await context.close();
  });
});

describe('a module with regions', () => {
  async function openSmall(page) {
    await page.evaluate((p) => studio.openPath(p, 1), SMALL);
    await until(page, (p) => studio.current()?.path === p, SMALL);
  }

  test('the outline: regions nested with their methods in text order, exports marked, the caret\'s method, a filter', async () => {
    const { page, context } = await openPage();
    await openSmall(page);
    await until(page, () => document.getElementById('symbols').textContent === 'Процедуры и функции: 3');
    await page.click('#symbols');
    const items = await page.evaluate(() => studio.state.outline.items);
    assert.deepEqual(items.map((i) => [i.level, i.name, i.region, i.exported]), [
      [1, 'ПрограммныйИнтерфейс', true, false],
      [2, 'Открыть', false, true],
      [2, 'Внутренняя', true, false],
      [3, 'Загрузить', false, true],          // async, its Экспорт on the line after the declaration
      [1, 'Служебная', false, false],
    ]);
    assert.equal(await page.locator('#outlinelist .oexp').count(), 2);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'symbols');
    await page.evaluate(() => studio.goLine(11));
    await page.click('#symbols');
    assert.equal(await page.locator('#outlinelist .oitem.here .oname').innerText(), 'Загрузить');
    await page.fill('#outlinefilter', 'внутр');
    assert.deepEqual(await page.locator('#outlinelist .oname').allInnerTexts(), ['ПрограммныйИнтерфейс', 'Внутренняя']);
    await page.fill('#outlinefilter', 'нетТакого');
    assert.equal(await page.locator('#outlinelist').innerText(), 'Ничего не найдено');
    await context.close();
  });

  test('methods and regions fold and unfold from the gutter and the keys', async () => {
    const { page, context } = await openPage();
    await openSmall(page);
    const numbers = () => page.locator('#codeview .cm-lineNumbers .cm-gutterElement')
      .evaluateAll((els) => els.filter((e) => e.style.visibility !== 'hidden').map((e) => Number(e.textContent)).filter(Boolean));
    assert.deepEqual((await numbers()).slice(0, 8), [1, 2, 3, 4, 5, 6, 7, 8]);
    // The method Открыть from its marker: its first and last lines stay.
    const markers = page.locator('#codeview .cm-foldGutter .cm-gutterElement span');
    const { y } = await codePoint(page, 3, 1);
    const fold = await page.locator('#codeview .cm-foldGutter').boundingBox();
    await page.mouse.click(fold.x + fold.width / 2, y);
    assert.deepEqual((await numbers()).slice(0, 5), [1, 2, 3, 6, 7]);
    assert.equal(await page.locator('#codeview .cm-foldPlaceholder').count(), 1);
    await page.locator('#codeview .cm-foldPlaceholder').click();
    assert.deepEqual((await numbers()).slice(0, 5), [1, 2, 3, 4, 5]);
    assert.ok(await markers.count() >= 4);
    // The outer region from the keyboard, with the caret on its first line.
    await focusCode(page);
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('Control+Shift+BracketLeft');
    assert.deepEqual((await numbers()).slice(0, 3), [1, 15, 16]);
    await page.keyboard.press('Control+Shift+BracketRight');
    assert.deepEqual((await numbers()).slice(0, 3), [1, 2, 3]);
    await context.close();
  });

  test('colours: keywords, a query inside its string, a string that is no query, a date', async () => {
    const { page, context } = await openPage();
    await openSmall(page);
    const line = (n) => page.locator('#codeview .cm-line').nth(n - 1);
    assert.deepEqual(await line(4).locator('.qkw').allInnerTexts(), ['ВЫБРАТЬ', 'ИЗ', 'КАК', 'ГДЕ']);
    assert.deepEqual(await line(4).locator('.qparam').allInnerTexts(), ['&Код']);
    assert.deepEqual(await line(4).locator('.kw').allInnerTexts(), ['Новый']);
    assert.equal(await line(5).locator('.qkw').count(), 0);
    assert.equal(await line(5).locator('.string').innerText(), '"Открыть из списка"');
    assert.deepEqual(await line(9).locator('.kw').allInnerTexts(), ['Асинх', 'Функция']);
    assert.deepEqual(await line(18).locator('.num').allInnerTexts(), ["'20240101'"]);
    assert.deepEqual(await line(1).locator('.dir').allInnerTexts(), ['#Область ПрограммныйИнтерфейс']);
    await context.close();
  });

  test('the markers and tooltips hooks: marks beside lines, an answer over the code', async () => {
    const { page, context } = await openPage();
    await openSmall(page);
    const id = await page.evaluate(() => studio.current().id);
    await page.evaluate((id) => studio.setMarkers(id, [
      { line: 3, severity: 'error', text: 'Метод не найден' }, { line: 9, severity: 'warning', text: 'Лишний параметр' },
      { line: 999, severity: 'error', text: 'нет такой строки' },
    ]), id);
    assert.equal(await page.locator('#codeview .cm-lint-marker-error').count(), 1);
    assert.equal(await page.locator('#codeview .cm-lint-marker-warning').count(), 1);
    // Kept with the module: another module and back, the marks are there.
    await page.evaluate(() => studio.openPath('CommonModules/КонтрагентыСобытия/Ext/Module.bsl'));
    await until(page, () => studio.current()?.path.includes('КонтрагентыСобытия'));
    assert.equal(await page.locator('#codeview .cm-lint-marker-error').count(), 0);
    await openSmall(page);
    assert.equal(await page.locator('#codeview .cm-lint-marker-error').count(), 1);
    await page.evaluate((id) => studio.setMarkers(id, []), id);
    assert.equal(await page.locator('#codeview .cm-lint-marker').count(), 0);

    await page.evaluate(() => studio.setTooltipSource(async ({ line, col }) => `строка ${line}, колонка ${col}`));
    const { x, y } = await codePoint(page, 4, 3);
    await page.mouse.move(x, y);
    await page.waitForSelector('#codeview .cm-tooltip .cm-hint');
    assert.equal(await page.locator('#codeview .cm-tooltip .cm-hint').innerText(), 'строка 4, колонка 3');
    await page.evaluate(() => studio.setTooltipSource(null));
    await context.close();
  });
});

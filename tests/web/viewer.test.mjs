// The code viewer on a module far larger than one answer of /api/module:
// 50,000 lines, past 2,000,000 characters, in headless Chromium against the
// real `korvalis serve`. Every line must be reachable and behave as on a
// small module, while the page holds only the lines in view.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, makeInstallation, openPage as openStudioPage, startStudio, until } from './studio.mjs';

// 50 procedures of 1000 lines each: line 1000 * (p - 1) + 1 declares Блок<p>,
// every line in between names its own number (but line 3, wider than any
// window), the last line of the module holds a word found nowhere else.
const PATH = 'CommonModules/Огромный/Ext/Module.bsl';
const LINES = 50000;
const LAST_WORD = 'ПоследняяСтрокаМодуля';
function bigModule() {
  const lines = [];
  for (let p = 1; p <= 50; p++) {
    lines.push(`Процедура Блок${p}() Экспорт`);
    for (let k = 2; k < 1000; k++) lines.push(`\tЗначение = "строка ${(p - 1) * 1000 + k}"; // пояснение`);
    lines.push('КонецПроцедуры');
  }
  lines[LINES - 1] += ' // ' + LAST_WORD;
  lines[2] = `\tДлинная = "${'ж'.repeat(400)}";`;   // wider than the window
  return lines.join('\n');
}
const SOURCE = bigModule();

let studio, browser;

before(async () => {
  assert.ok(SOURCE.length > 2000000);
  studio = await startStudio(makeInstallation({
    reports: 0,
    prepare(src) {
      fs.mkdirSync(path.dirname(path.join(src, PATH)), { recursive: true });
      fs.writeFileSync(path.join(src, PATH), SOURCE);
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

async function openBig(page, line) {
  await page.evaluate(([p, n]) => studio.openPath(p, n), [PATH, line]);
  await until(page, (p) => studio.current()?.path === p, PATH);
}

// Presses a key that scrolls the code area and waits for the end of the
// scroll it starts (its "scrollend"). The keys scroll smoothly: a key pressed
// while the last one's scroll still runs may be folded into it, so the next
// key waits until the area stands where this one took it.
async function scrollByKey(page, key) {
  await page.evaluate(() => {
    window.scrolling = true;
    document.getElementById('codewrap').addEventListener('scrollend', () => { window.scrolling = false; }, { once: true });
  });
  await page.keyboard.press(key);
  await until(page, () => !window.scrolling);
}

// What the code area shows: the line drawn at its vertical middle, the
// current line's element, the drawn lines and the page's element count.
function shown(page) {
  return page.evaluate(() => {
    const wrap = document.getElementById('codewrap');
    const box = wrap.getBoundingClientRect();
    const mid = document.elementFromPoint(box.left + 200, box.top + box.height / 2)?.closest('.ln');
    const cur = document.querySelector('#code .ln.cur');
    const drawn = [...document.querySelectorAll('#code .ln')].map((el) => Number(el.dataset.line));
    const curBox = cur?.getBoundingClientRect();
    return {
      middle: mid ? Number(mid.dataset.line) : 0,
      cur: cur ? { line: Number(cur.dataset.line), no: cur.querySelector('.no').textContent, text: cur.querySelector('.tx').textContent,
        inView: curBox.top >= box.top && curBox.bottom <= box.bottom } : null,
      drawn: drawn.length,
      consecutive: drawn.every((n, i) => i === 0 || n === drawn[i - 1] + 1),
      first: drawn[0], last: drawn.at(-1),
      elements: document.getElementsByTagName('*').length,
      height: wrap.scrollHeight,
    };
  });
}

describe('a module of 50,000 lines', () => {
  test('a search hit on its last line opens it there, the word found and shown', async () => {
    const { page, context, requests, errors } = await openPage();
    await page.fill('#search', LAST_WORD);
    await page.press('#search', 'Enter');
    await page.click('#sidebar .res');
    await until(page, (n) => studio.curLine() === n, LINES);
    const s = await shown(page);
    assert.deepEqual(s.cur, { line: LINES, no: String(LINES), text: 'КонецПроцедуры // ' + LAST_WORD, inView: true });
    assert.equal(await page.locator('#findcount').innerText(), '1 из 1');
    assert.deepEqual(await page.evaluate(() => studio.state.viewer.hits), [LINES]);
    assert.match(await page.locator('#cursorstat').innerText(), /^Блок50\s+Строка 50\s000 из 50\s000\s+BSL$/);
    assert.equal(await page.locator('.truncated').count(), 0);
    assert.ok(requests.some((r) => r.startsWith('/api/module_text?')), requests.join(' '));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('holds only the lines around the view, wherever it is scrolled', async () => {
    const { page, context } = await openPage();
    await openBig(page);
    const wholeHeight = 6 + LINES * 20 + 40;
    for (const [line, why] of [[1, 'the top'], [25000, 'the middle'], [LINES, 'the end']]) {
      await page.evaluate((n) => studio.goLine(n), line);
      const s = await shown(page);
      assert.ok(s.elements < 3000, `${why}: ${s.elements} elements in the page`);
      assert.ok(s.drawn < 300, `${why}: ${s.drawn} lines drawn`);
      assert.ok(s.consecutive && s.first <= line && s.last >= line, `${why}: lines ${s.first}..${s.last}`);
      assert.equal(s.cur?.line, line, why);
      assert.equal(s.cur.inView, true, why);
      if (line === 25000) assert.ok(Math.abs(s.middle - line) <= 1, `${why}: line ${s.middle} in the middle`);
      assert.equal(s.height, wholeHeight, why);
    }
    // Scrolled by hand, not through goLine: the lines in view are drawn.
    await page.evaluate(() => { document.getElementById('codewrap').scrollTop = 30000 * 20; });
    await until(page, () => {
      const box = document.getElementById('codewrap').getBoundingClientRect();
      return document.elementFromPoint(box.left + 200, box.top + 10)?.closest('.ln');
    });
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
      const s = await shown(page);
      assert.equal(s.cur?.inView, true, `${key}: line ${line} in view`);
      assert.equal(await page.locator('#code .ln.cur.hit').count(), 1, key);
    }
    await page.fill('#findin', 'строка 49999"');
    await until(page, () => document.getElementById('findcount').textContent === '1 из 1');
    assert.equal(await curLine(page), 49999);
    await context.close();
  });

  test('the procedure list, the cursor item, clicks and the copy button work on lines past the cut', async () => {
    const { page, context } = await openPage({ context: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await openBig(page);
    await until(page, () => document.querySelectorAll('#symbols option').length === 51);
    await page.selectOption('#symbols', '45001');
    assert.equal(await curLine(page), 45001);
    assert.match(await page.locator('#cursorstat').innerText(), /^Блок46\s+Строка 45\s001 из 50\s000\s+BSL$/);
    assert.equal((await shown(page)).cur.text, 'Процедура Блок46() Экспорт');

    // A click on a number copies that line's own reference; a click on the
    // text makes it current.
    const row = page.locator('#code .ln[data-line="45010"]');
    await row.locator('.no').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), PATH + ':45010');
    assert.equal(await curLine(page), 45010);
    await page.locator('#code .ln[data-line="45012"] .tx').click();
    assert.equal(await curLine(page), 45012);
    assert.match(await page.locator('#cursorstat').innerText(), /^Блок46\s+Строка 45\s012/);

    await page.click('#copy');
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
    const s = await shown(page);
    assert.equal(s.cur.line, 33333);
    assert.ok(Math.abs(s.middle - 33333) <= 1, `line ${s.middle} in the middle`);
    assert.equal(requests.filter((r) => r.startsWith('/api/module')).length, before);
    await context.close();
  });

  test('a selection survives scrolling away from it, and the lines go once it is gone', async () => {
    const { page, context } = await openPage();
    await openBig(page, 20000);
    const selected = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const tx = (n) => document.querySelector(`#code .ln[data-line="${n}"] .tx`);
      const range = document.createRange();
      range.setStart(tx(19995).firstChild, 0);
      range.setEnd(tx(20005), 0);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      const wrap = document.getElementById('codewrap');
      for (let i = 0; i < 12; i++) {   // a screen at a time, some 400 lines down
        wrap.scrollTop += wrap.clientHeight;
        await frame();
      }
      return String(getSelection());
    });
    assert.match(selected, /^\tЗначение = "строка 19995"[^]*"строка 20004"; \/\/ пояснение\n$/);
    assert.equal(selected.split('\n').length, 11);
    await page.evaluate(() => getSelection().removeAllRanges());
    await page.evaluate(() => { document.getElementById('codewrap').scrollTop += 2000; });
    await until(page, () => document.querySelectorAll('#code .ln').length < 300);
    await context.close();
  });

  test('line numbers stay at the left edge however far the code is scrolled sideways', async () => {
    const { page, context } = await openPage();
    await openBig(page);
    for (const [x, line] of [[0, 2], [300, 3], [2000, 40], [0, 20]]) {
      const gap = await page.evaluate(async ([x, line]) => {
        const wrap = document.getElementById('codewrap');
        wrap.scrollLeft = x;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const no = document.querySelector(`#code .ln[data-line="${line}"] .no`).getBoundingClientRect();
        return [wrap.scrollLeft > 0 === x > 0, no.left - wrap.getBoundingClientRect().left];
      }, [x, line]);
      assert.deepEqual(gap, [true, 0], `scrolled ${x} px, line ${line}`);
    }
    await context.close();
  });

  test('the code area takes the focus and scrolls by keys', async () => {
    const { page, context } = await openPage();
    await openBig(page);
    const wrap = page.locator('#codewrap');
    assert.equal(await wrap.getAttribute('tabindex'), '0');
    assert.equal(await wrap.getAttribute('aria-label'), 'Код модуля');
    await page.focus('#copy');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'codewrap');
    const top = () => page.evaluate(() => document.getElementById('codewrap').scrollTop);
    await scrollByKey(page, 'PageDown');
    assert.ok(await top() > 300);
    await scrollByKey(page, 'End');
    assert.ok(await page.evaluate(() => {
      const w = document.getElementById('codewrap');
      return w.scrollTop + w.clientHeight >= w.scrollHeight - 1;
    }));
    await until(page, (n) => document.querySelector(`#code .ln[data-line="${n}"]`), LINES);
    const bottom = await top();
    await scrollByKey(page, 'ArrowUp');
    assert.ok(await top() < bottom);
    await scrollByKey(page, 'Home');
    assert.equal(await top(), 0);
    await context.close();
  });

  test('a piece of the text that fails leaves the module shown as cut, with the notice and the message', async () => {
    const { page, context } = await openPage({
      prepare: (p) => p.route('**/api/module_text?**', (r) => r.fulfill({
        status: 400, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ error: 'База занята' }),
      })),
    });
    await openBig(page);
    assert.equal(await page.locator('.truncated').innerText(), 'Модуль очень длинный и показан не полностью.');
    assert.equal(await page.locator('#notify').innerText(), 'База занята');
    // The lines of the first 600,000 characters, no more.
    const cut = SOURCE.slice(0, 600000).split('\n').length;
    const count = await page.locator('#cursorstat').innerText();
    assert.equal(Number(count.replace(/\D/g, '')), cut, count);
    await context.close();
  });
});

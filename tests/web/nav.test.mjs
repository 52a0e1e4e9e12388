// Finding one's way in the studio's page, in headless Chromium against the
// real `korvalis serve` on the demo export (plus generated reports): the
// address and its history, the quick panel (Ctrl+P, Ctrl+G), the keyboard
// of the tree, the lists and the splitters, floating panels, and what
// axe-core says of the page.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, makeInstallation, openPage, startStudio, until, chooseInOutline, axeFindings } from './studio.mjs';

const OBJECT_MODULE = 'Catalogs/Контрагенты/Ext/ObjectModule.bsl';
const MANAGER_MODULE = 'Catalogs/Контрагенты/Ext/ManagerModule.bsl';
const EVENTS_MODULE = 'CommonModules/КонтрагентыСобытия/Ext/Module.bsl';

let studio, browser;

before(async () => { [studio, browser] = await Promise.all([startStudio(makeInstallation()), launch()]); });

after(async () => {
  await browser?.close();
  studio?.stop();
});

// A page at `address` (the studio's root by default), once the status bar
// tells of the index; `failed` holds its script errors and missing
// addresses. (The model list fails here by design: no model server runs.)
async function visit(address = '', viewport = { width: 1600, height: 860 }) {
  const opened = await openPage(browser, studio, { address, context: { viewport }, ready: false });
  await until(opened.page, () => document.getElementById('stats').textContent.startsWith('Индекс: '));
  return opened;
}


// Where the page is: the open module's path, the current line, the side
// view's title and the address after the "#". Given `expected`, whether the
// page is there. Run in the page.
function place(expected) {
  const here = [studio.current()?.path ?? '', studio.curLine(), document.getElementById('sidetitle').textContent,
    decodeURIComponent(location.hash)];
  return expected === undefined ? here : JSON.stringify(here) === JSON.stringify(expected);
}

function where(page) { return page.evaluate(place); }

// Waits until the page is at `expected` (as `where` gives it): Back and
// Forward show their entry a step at a time. A page that never gets there
// fails on the comparison, which shows where it is instead.
async function arrive(page, expected) {
  await until(page, place, expected).catch(() => {});
  assert.deepEqual(await where(page), expected);
}

async function waitPlace(page, path, line) {
  await until(page, ([p, l]) => studio.current()?.path === p && studio.curLine() === l, [path, line]);
}

function hash(path, line, side = '') { return '#/' + path + (line ? ':' + line : '') + side; }

// The Tab stops of a part of the page: the elements a Tab would visit,
// of those matching `only` when given.
function tabStops(page, selector, only = '*') {
  return page.evaluate(([sel, kind]) => [...document.querySelectorAll(sel + ' *')]
    .filter((el) => el.matches(kind) && el.tabIndex >= 0 && !el.disabled && el.getClientRects().length).length, [selector, only]);
}

// Russian letters typed as a Russian keyboard sends them: a key down with
// the letter as its key (Playwright's own typing inserts such text without
// any key event).
const RUSSIAN_KEYS = { 'о': 'KeyJ', 'б': 'Comma', 'ц': 'KeyW' };
async function typeRussian(page, text) {
  const cdp = await page.context().newCDPSession(page);
  for (const ch of text) {
    const key = { key: ch, code: RUSSIAN_KEYS[ch], text: ch, unmodifiedText: ch };
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...key });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch, code: RUSSIAN_KEYS[ch] });
  }
  await cdp.detach();
}

async function focusedRow(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    return el && el.getAttribute('role') === 'treeitem' ? el.querySelector('.txt')?.textContent ?? el.textContent : el?.tagName;
  });
}

describe('address and history', () => {
  test('Back and Forward move through three jumps: the tree, a search hit, a reference row', async () => {
    const { page, context, failed } = await visit();
    await page.click('[data-cat="CommonModules"]');
    await page.click('[data-obj="КонтрагентыСобытия"]');
    await page.locator('#modlist .row.mod').click();
    await waitPlace(page, EVENTS_MODULE, 0);
    assert.deepEqual(await where(page), [EVENTS_MODULE, 0, 'Конфигурация', hash(EVENTS_MODULE, 0)]);

    await page.fill('#search', 'НайтиПоИНН');
    await page.press('#search', 'Enter');
    await page.locator('#sidebar .res', { hasText: 'Модуль менеджера' }).click();
    await waitPlace(page, MANAGER_MODULE, 15);
    assert.deepEqual(await where(page), [MANAGER_MODULE, 15, 'Результаты поиска', hash(MANAGER_MODULE, 15, '?search=НайтиПоИНН')]);

    await page.fill('#search', 'Контрагенты');
    await page.click('#tab-deps');
    await page.locator('#sidebar .res', { hasText: 'Модуль объекта' }).first().click();
    await waitPlace(page, OBJECT_MODULE, 30);
    const refPlace = await where(page);
    assert.deepEqual(refPlace, [OBJECT_MODULE, 30, 'Обращения к объекту', hash(OBJECT_MODULE, 30, '?refs=Контрагенты')]);

    // Each entry comes back as it was left: the references were asked
    // while the search hit was open, the search while the tree's module was.
    await page.goBack();
    await arrive(page, [MANAGER_MODULE, 15, 'Обращения к объекту', hash(MANAGER_MODULE, 15, '?refs=Контрагенты')]);
    assert.equal(await page.inputValue('#findin'), 'НайтиПоИНН');   // the find text of the jump comes back
    await page.goBack();
    await arrive(page, [EVENTS_MODULE, 0, 'Результаты поиска', hash(EVENTS_MODULE, 0, '?search=НайтиПоИНН')]);
    await page.goForward();
    await arrive(page, [MANAGER_MODULE, 15, 'Обращения к объекту', hash(MANAGER_MODULE, 15, '?refs=Контрагенты')]);
    await page.goForward();
    await arrive(page, refPlace);
    // Back and Forward opened no tab of their own.
    assert.equal(await page.locator('#tabs .tab').count(), 3);
    assert.deepEqual(failed, []);
    await context.close();
  });

  test('a procedure chosen and a line gone to by Ctrl+G are jumps; a click on a line is not', async () => {
    const { page, context } = await visit();
    await page.evaluate((p) => studio.openPath(p, 5), OBJECT_MODULE);
    await chooseInOutline(page, 40);
    await waitPlace(page, OBJECT_MODULE, 40);
    await page.locator('#codewrap').click({ position: { x: 200, y: 30 } });   // a line of the view
    const clicked = await page.evaluate(() => studio.curLine());
    assert.ok(clicked > 0 && clicked !== 40, String(clicked));
    assert.equal((await where(page))[3], hash(OBJECT_MODULE, clicked));
    await page.keyboard.press('Control+KeyG');
    await page.keyboard.type('18');
    await page.keyboard.press('Enter');
    await waitPlace(page, OBJECT_MODULE, 18);
    await page.goBack();
    await waitPlace(page, OBJECT_MODULE, clicked);   // the click updated the procedure's entry
    await page.goBack();
    await waitPlace(page, OBJECT_MODULE, 5);
    await context.close();
  });

  test('Alt+Left and Alt+Right step through the same history as Back and Forward', async () => {
    const { page, context } = await visit();
    await page.evaluate((p) => studio.openPath(p, 15), MANAGER_MODULE);
    await page.keyboard.press('Control+KeyP');
    await page.waitForSelector('#quicklist [role=option]');
    await page.fill('#quickin', 'контрагентысобытия');
    await page.keyboard.press('Enter');
    await waitPlace(page, EVENTS_MODULE, 0);
    await page.keyboard.press('Control+KeyG');
    await page.keyboard.type('3');
    await page.keyboard.press('Enter');
    await waitPlace(page, EVENTS_MODULE, 3);
    await page.locator('#codeview .cm-content').focus();
    await page.keyboard.press('Alt+ArrowLeft');
    await waitPlace(page, EVENTS_MODULE, 1);                 // the module as opened, at its top
    await page.keyboard.press('Alt+ArrowLeft');
    await waitPlace(page, MANAGER_MODULE, 15);
    await page.keyboard.press('Alt+ArrowRight');
    await waitPlace(page, EVENTS_MODULE, 1);
    await page.goForward();
    await waitPlace(page, EVENTS_MODULE, 3);
    await context.close();
  });

  test('a subscription handler opens at its procedure, and the address keeps that line', async () => {
    const { page, context } = await visit();
    await page.evaluate(() => studio.setFeatures({ metadata: true }));
    await page.evaluate((p) => studio.openPath(p), OBJECT_MODULE);
    await page.click('#tab-meta');
    await page.locator('#sidebar a.handler').first().click();
    await until(page, (p) => studio.current()?.path === p && studio.curLine() > 0, EVENTS_MODULE);
    const line = await page.evaluate(() => studio.current().symbols.find((s) => s.name === 'ПередЗаписьюКонтрагента').line);
    assert.deepEqual(await where(page), [EVENTS_MODULE, line, 'Состав объекта', hash(EVENTS_MODULE, line, '?card')]);
    await page.reload();
    await waitPlace(page, EVENTS_MODULE, line);
    await context.close();
  });

  test('a reload brings back both tabs in their order, each with its line and find text', async () => {
    const { page, context, failed } = await visit();
    await page.evaluate((p) => studio.openPath(p, 15), MANAGER_MODULE);
    await page.fill('#findin', 'ИНН');
    await page.press('#findin', 'Enter');
    const managerLine = await page.evaluate(() => studio.curLine());
    await page.evaluate((p) => studio.openPath(p, 30), OBJECT_MODULE);
    const fetched = [];
    page.on('request', (r) => { if (r.url().includes('/api/module?')) fetched.push(r.url()); });
    await page.reload();
    await page.waitForSelector('[data-cat="Catalogs"]');
    await waitPlace(page, OBJECT_MODULE, 30);
    assert.deepEqual(await page.locator('#tabs .tab').evaluateAll((tabs) => tabs.map((t) => t.title)),
      [MANAGER_MODULE, OBJECT_MODULE]);
    assert.equal(await page.locator('#tabs .tab.active').getAttribute('title'), OBJECT_MODULE);
    assert.equal(fetched.length, 1);                           // the other tab's module waits until it is shown
    await page.locator('#tabs .tab .tb').first().click();
    await waitPlace(page, MANAGER_MODULE, managerLine);
    assert.equal(fetched.length, 2);
    assert.equal(await page.inputValue('#findin'), 'ИНН');
    assert.deepEqual(failed, []);
    await context.close();
  });

  test('an address opens its place in a fresh page, by paths alone', async () => {
    const cases = [
      { address: hash(OBJECT_MODULE, 30), path: OBJECT_MODULE, line: 30, side: 'Конфигурация' },
      { address: hash(EVENTS_MODULE, 0, '?search=НайтиПоИНН'), path: EVENTS_MODULE, line: 0, side: 'Результаты поиска' },
      { address: hash(OBJECT_MODULE, 0, '?refs=Контрагенты'), path: OBJECT_MODULE, line: 0, side: 'Обращения к объекту' },
      { address: '#/?search=Сформировать', path: '', line: 0, side: 'Результаты поиска' },
      // Percent-encoded as a browser copies it, with the other separator.
      { address: '#/' + encodeURIComponent('Catalogs/Контрагенты/Ext/ManagerModule.bsl') + ':15', path: MANAGER_MODULE, line: 15,
        side: 'Конфигурация' },
    ];
    for (const c of cases) {
      const { page, context, failed } = await visit(c.address);
      if (c.path) await waitPlace(page, c.path, c.line);
      await until(page, (title) => document.getElementById('sidetitle').textContent === title, c.side);
      if (c.side !== 'Конфигурация') await page.waitForSelector('#sidebar .res');
      const [path, line] = await where(page);
      assert.deepEqual([path, line], [c.path, c.line], c.address);
      assert.deepEqual(failed, [], c.address);
      await context.close();
    }
    // A copied address of one page opens the same place in another.
    const first = await visit();
    await first.page.evaluate((p) => studio.openPath(p, 62), OBJECT_MODULE);
    await first.page.fill('#search', 'ИНН');
    await first.page.press('#search', 'Enter');
    await first.page.waitForSelector('#sidebar .res');
    const copied = first.page.url();
    const place = await where(first.page);
    await first.context.close();
    const second = await visit(new URL(copied).hash);
    await waitPlace(second.page, OBJECT_MODULE, 62);
    await second.page.waitForSelector('#sidebar .res');
    assert.deepEqual(await where(second.page), place);
    assert.equal(await second.page.inputValue('#search'), 'ИНН');
    await second.context.close();
  });

  test('a mention pill\'s object goes into the address with its kind, and opens as exactly that object', async () => {
    const order = 'Documents/ЗаказПокупателя/Ext/ObjectModule.bsl';
    const first = await visit();
    await first.page.evaluate((p) => studio.openPath(p), order);
    await first.page.locator('#depbar .pill', { hasText: 'СтатусыЗаказов' }).click();
    await first.page.waitForSelector('#sidebar .res');
    const [, line, side, address] = await where(first.page);
    assert.equal(side, 'Обращения к объекту');
    assert.equal(address, hash(order, line, '?refs=Перечисления.СтатусыЗаказов'));
    const shown = await first.page.locator('#sidebar .res .l1 b').allInnerTexts();
    await first.context.close();
    const second = await visit(address);
    await waitPlace(second.page, order, line);
    await second.page.waitForSelector('#sidebar .res');
    assert.deepEqual(await second.page.locator('#sidebar .res .l1 b').allInnerTexts(), shown);
    assert.ok(shown.every((t) => t === 'Перечисления.СтатусыЗаказов'), String(shown));
    await second.context.close();
  });

  test('a module missing from the index is reported, the page stays usable', async () => {
    const { page, context } = await visit(hash('Catalogs/Нет/Ext/ObjectModule.bsl', 3));
    await until(page, () => document.getElementById('notify').textContent !== '');
    assert.equal(await page.locator('#notify').innerText(), 'Модуль не найден в индексе: Catalogs/Нет/Ext/ObjectModule.bsl');
    assert.match(await page.locator('#codewrap').innerText(), /Откройте модуль/);
    await context.close();
  });

  test('addresses are written and read back as the same place', async () => {
    const { page, context } = await visit();
    const places = [
      { path: OBJECT_MODULE, line: 30, side: 'tree', q: '' },
      { path: 'A B/С#Д/Ext/Module.bsl', line: 0, side: 'search', q: 'a&b=c?' },
      { path: '', line: 0, side: 'deps', q: 'Контрагенты' },
      { path: MANAGER_MODULE, line: 7, side: 'meta', q: '' },
    ];
    const back = await page.evaluate((list) => list.map((p) => studio.text.placeOf(studio.text.addressOf(p))), places);
    assert.deepEqual(back, places);
    const odd = await page.evaluate(() => ['', '#', '#x', '#/%E0%A4%A:5', '#/a.bsl:x', '#/?view=toString', '#/?view=meta']
      .map((h) => studio.text.placeOf(h)));
    assert.deepEqual(odd.map((p) => [p.path, p.side]),
      [['', 'tree'], ['', 'tree'], ['', 'tree'], ['', 'tree'], ['a.bsl:x', 'tree'], ['', 'tree'], ['', 'meta']]);
    await context.close();
  });
});

describe('quick panel', () => {
  test('Ctrl+P opens a module by a fuzzy name; arrows choose, Enter opens', async () => {
    const { page, context, failed } = await visit();
    await page.keyboard.press('Control+KeyP');
    await until(page, () => document.querySelectorAll('#quicklist [role=option]').length > 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'quickin');
    await page.keyboard.type('контрмен');
    await until(page, () => document.querySelector('#quicklist [role=option]')?.textContent.startsWith('КонтрагентыМодуль менеджера'));
    await page.keyboard.type(' x');
    assert.equal(await page.locator('#quicknote').innerText(), 'Модулей с таким именем нет');
    // Words match in any order, each against the object, the module and the category.
    for (const words of ['справочники контраг объекта', 'объекта справ контраг']) {
      await page.fill('#quickin', words);
      assert.equal(await page.locator('#quicklist [role=option]').first().getAttribute('title'), OBJECT_MODULE, words);
    }
    await page.fill('#quickin', 'общназ');
    const names = await page.locator('#quicklist [role=option] b').allInnerTexts();
    assert.deepEqual(names.slice(0, 2).sort(), ['ОбщегоНазначенияКлиент', 'ОбщегоНазначенияСервер']);
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.locator('#quicklist [aria-selected=true] b').innerText(), names[1]);
    assert.equal(await page.getAttribute('#quickin', 'aria-activedescendant'), 'quick-1');
    await page.keyboard.press('Enter');
    await until(page, (n) => studio.current()?.object_name === n, names[1]);
    assert.equal(await page.locator('#quick').isVisible(), false);
    assert.deepEqual(failed, []);
    await context.close();
  });

  test('the fuzzy score: letters in order, word starts and runs first', async () => {
    const { page, context } = await visit();
    const scores = await page.evaluate(() => {
      const f = studio.text.fuzzyScore;
      return {
        misses: [f('зк', 'Контрагенты'), f('ба', 'аб'), f('модульх', 'Контрагенты Модуль')],
        hits: [f('мод', 'Контрагенты Модуль объекта'), f('общназ', 'ОбщегоНазначенияКлиент Модуль'), f('', 'x')],
        // a run at word starts beats the same letters scattered
        order: [f('цен', 'ЦеныНоменклатуры') > f('цен', 'ЗагрузкаЦен'), f('зц', 'ЗагрузкаЦен') > f('зц', 'Зацикливание')],
      };
    });
    assert.deepEqual(scores.misses, [-1, -1, -1]);
    assert.ok(scores.hits.every((s) => s >= 0), String(scores.hits));
    assert.deepEqual(scores.order, [true, true]);
    await context.close();
  });

  test('Ctrl+G goes to a line of the open module; a line it lacks is refused', async () => {
    const { page, context } = await visit();
    await page.keyboard.press('Control+KeyG');
    assert.equal(await page.locator('#notify').innerText(), 'Откройте модуль, чтобы перейти к строке');
    assert.equal(await page.locator('#quick').isVisible(), false);
    await page.evaluate((p) => studio.openPath(p, 5), OBJECT_MODULE);
    // The module's lines as the viewer splits its text: a last empty line after the final line feed.
    const lines = await page.evaluate(async () => (await (await fetch('/api/module?id=' + studio.current().id)).json())
      .source.split('\n').length);
    await page.keyboard.press('Control+KeyG');
    assert.equal(await page.locator('#quicktitle').innerText(), 'Перейти к строке');
    assert.equal(await page.locator('#quicknote').innerText(), `Сейчас строка 5 из ${lines}`);
    for (const wrong of ['0', String(lines + 1), 'abc', '2.5']) {
      await page.fill('#quickin', wrong);
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#quicknote').innerText(), `Нет такой строки: введите число от 1 до ${lines}`, wrong);
      assert.equal(await page.evaluate(() => studio.curLine()), 5, wrong);
    }
    await page.fill('#quickin', String(lines));
    await page.keyboard.press('Enter');
    await waitPlace(page, OBJECT_MODULE, lines);
    assert.equal(await page.locator('#quick').isVisible(), false);
    await context.close();
  });
});

describe('keyboard', () => {
  test('the tree by keyboard alone: one Tab stop, arrows, Home and End, type-ahead, Enter; focus survives redraws', async () => {
    const { page, context } = await visit();
    // The whole-configuration switch above the tree comes with the studio's features.
    await until(page, () => Object.keys(studio.state.shell.features).length > 0 && document.querySelector('#sidebar [role=tree]'));
    await page.focus('#search');
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement.id === 'treewhole')) await page.keyboard.press('Tab');
    const categories = await page.locator('#sidebar [role=treeitem] .txt').allInnerTexts();
    assert.equal(await focusedRow(page), categories[0]);   // Отчёты: most modules first
    assert.equal(await tabStops(page, '#sidebar [role=tree]'), 1);
    await page.keyboard.press('End');
    assert.equal(await focusedRow(page), categories.at(-1));
    await page.keyboard.press('Home');
    assert.equal(await focusedRow(page), categories[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRow(page), categories[1]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');                    // stays at the first
    assert.equal(await focusedRow(page), categories[0]);

    // Type-ahead: "О" goes to Общие модули; Right expands it and the
    // redrawn row keeps the focus; Right again goes into its objects.
    await typeRussian(page, 'об');
    assert.equal(await focusedRow(page), 'Общие модули');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#objlist .row.obj');
    assert.equal(await focusedRow(page), 'Общие модули');
    assert.equal(await page.getAttribute('[data-cat="CommonModules"]', 'aria-expanded'), 'true');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedRow(page), 'КонтрагентыСобытия');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRow(page), 'ОбщегоНазначенияКлиент');
    await page.keyboard.press('Enter');                      // Enter expands an object, as a click does
    await page.waitForSelector('#modlist .row.mod');
    assert.equal(await focusedRow(page), 'ОбщегоНазначенияКлиент');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRow(page), 'Модуль');
    await page.keyboard.press(' ');                          // Space opens the module; the focus stays
    await until(page, () => studio.current()?.object_name === 'ОбщегоНазначенияКлиент');
    assert.equal(await focusedRow(page), 'Модуль');
    await page.keyboard.press('ArrowLeft');                  // to its object
    assert.equal(await focusedRow(page), 'ОбщегоНазначенияКлиент');
    await page.keyboard.press('ArrowLeft');                  // collapses it
    assert.equal(await page.locator('#modlist').count(), 0);
    assert.equal(await focusedRow(page), 'ОбщегоНазначенияКлиент');
    await page.keyboard.press('ArrowLeft');                  // to the category
    assert.equal(await focusedRow(page), 'Общие модули');
    assert.equal(await tabStops(page, '#sidebar [role=tree]'), 1);
    // Tab leaves the tree's rows for the filter box inside it, Shift+Tab comes back to the same row.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'treeq');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedRow(page), 'Общие модули');
    await context.close();
  });

  test('the filter box, outside the tree, sits between its category row and the first object', async () => {
    for (const width of [1600, 700]) {   // at 700 px the side panel is hidden at first and shown later
      const { page, context } = await visit('', { width, height: 800 });
      if (!(await page.locator('#side').isVisible())) await page.click('#tab-tree');
      await page.click('[data-cat="Catalogs"]');
      await page.waitForSelector('#objlist .row.obj');
      assert.equal(await page.locator('[role=tree] #treeq').count(), 0);
      const [cat, filter, first] = await Promise.all(['[data-cat="Catalogs"]', '#treeq', '#objlist .row.obj']
        .map((sel) => page.locator(sel).first().boundingBox()));
      assert.ok(cat.y + cat.height <= filter.y && filter.y + filter.height <= first.y, JSON.stringify([width, cat, filter, first]));
      assert.ok(first.y - (cat.y + cat.height) < filter.height + 12, JSON.stringify([width, cat, filter, first]));
      await context.close();
    }
  });

  test('search results and references move by arrows; one Tab stop each', async () => {
    const { page, context } = await visit();
    await page.fill('#search', 'ИНН');
    await page.press('#search', 'Enter');
    await page.waitForSelector('#sidebar .res');
    const count = await page.locator('#sidebar .res').count();
    assert.ok(count > 2);
    const ROWS = '.res, .resline, .res *';
    assert.equal(await tabStops(page, '#sidebar', ROWS), 1);
    await page.locator('#sidebar .res').last().focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');                        // back to the list: its one stop, the row last focused
    const index = () => page.evaluate(() => [...document.querySelectorAll('#sidebar .res')].indexOf(document.activeElement));
    assert.equal(await index(), count - 1);
    await page.keyboard.press('Home');
    assert.equal(await index(), 0);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await index(), 2);
    await page.keyboard.press('End');
    assert.equal(await index(), count - 1);
    await page.keyboard.press('ArrowDown');                  // stays at the last
    assert.equal(await index(), count - 1);
    // Right shows a result's every line (its own button, which Tab passes
    // over), Down goes into them, Left back to the result and then folds it.
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#sidebar .resline');
    assert.equal(await index(), 0);
    assert.equal(await tabStops(page, '#sidebar', ROWS), 1);
    await page.keyboard.press('ArrowDown');
    assert.ok(await page.evaluate(() => document.activeElement.matches('.resline')));
    const line = Number(await page.evaluate(() => document.activeElement.dataset.line));
    await page.keyboard.press('ArrowLeft');
    assert.equal(await index(), 0);
    await page.keyboard.press('ArrowLeft');
    await until(page, () => !document.querySelector('#sidebar .resline'));
    assert.equal(await index(), 0);
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#sidebar .resline');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await until(page, (l) => studio.curLine() === l, line);

    await page.fill('#search', 'Контрагенты');
    await page.click('#tab-deps');
    await page.waitForSelector('#sidebar .res');
    await page.locator('#sidebar .res').first().focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await index(), 1);
    assert.equal(await tabStops(page, '#sidebar', ROWS), 1);
    await context.close();
  });

  test('the mentions bar is one Tab stop: Left, Right, Home and End move between the pills, Enter presses one', async () => {
    const { page, context } = await visit();
    await page.evaluate((p) => studio.openPath(p, 1), OBJECT_MODULE);
    await page.waitForSelector('#depbar .pill');
    const pills = await page.locator('#depbar .pill').count();
    assert.ok(pills >= 2, String(pills));
    assert.equal(await tabStops(page, '#depbar'), 1);
    const at = () => page.evaluate(() => [...document.querySelectorAll('#depbar .pill')].indexOf(document.activeElement));
    await page.locator('#depbar .pill').first().focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await at(), 1);
    await page.keyboard.press('End');
    assert.equal(await at(), pills - 1);
    await page.keyboard.press('ArrowRight');                 // stays at the last
    assert.equal(await at(), pills - 1);
    await page.keyboard.press('Home');
    assert.equal(await at(), 0);
    await page.keyboard.press('ArrowLeft');                  // stays at the first
    assert.equal(await at(), 0);
    await page.keyboard.press('ArrowRight');
    // Leaving and coming back by Tab: the pill last focused is the stop.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.equal(await at(), 1);
    assert.equal(await tabStops(page, '#depbar'), 1);
    const name = await page.evaluate(() => document.activeElement.querySelector('b').textContent);
    await page.keyboard.press('Enter');
    await until(page, (n) => document.getElementById('sidetitle').textContent === 'Обращения к объекту' &&
      document.getElementById('findin').value === n, name);
    await context.close();
  });

  test('the rail and the AI mode switch are one Tab stop each, arrows inside; the question box within 15 Tab presses', async () => {
    const { page, context } = await visit('', { width: 1920, height: 1080 });
    const active = () => page.evaluate(() => document.activeElement.id);
    await page.focus('#themebtn');
    await page.keyboard.press('Tab');
    assert.equal(await active(), 'tab-tree');
    await page.keyboard.press('ArrowDown');
    assert.equal(await active(), 'tab-search');
    await page.keyboard.press('End');
    assert.equal(await active(), 'aitoggle');
    await page.keyboard.press('Tab');
    assert.equal(await active(), 'search');                   // out of the rail at once
    await page.keyboard.press('Shift+Tab');
    assert.equal(await active(), 'aitoggle');                 // back to the one last focused
    await page.focus('#mode-ask');
    await page.keyboard.press('ArrowRight');
    assert.equal(await active(), 'mode-ext');
    await page.keyboard.press('Tab');
    assert.notEqual(await active(), 'mode-ask');
    // From the top of a fresh page to the question box.
    await page.reload();
    await page.waitForSelector('[data-cat="Catalogs"]');
    let presses = 0;
    while (presses < 40 && await active() !== 'prompt') {
      await page.keyboard.press('Tab');
      presses++;
    }
    assert.ok(presses <= 15, `${presses} Tab presses`);
    await context.close();
  });

  test('every control of the page shows a focus ring when reached from the keyboard', async () => {
    const { page, context } = await visit();
    await page.evaluate((p) => studio.openPath(p, 1), OBJECT_MODULE);
    await page.waitForSelector('#depbar .pill');
    await page.click('[data-cat="Catalogs"]');
    await page.waitForSelector('[data-obj]');
    await page.keyboard.press('Tab');                        // the keyboard in use: focus is drawn from now on
    const bare = await page.evaluate(() => {
      const controls = [...document.querySelectorAll('button, select, input, textarea, a[href], [tabindex]')]
        .filter((el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length && !el.closest('#codewrap'));
      const without = [];
      for (const el of controls) {
        el.focus();
        const style = getComputedStyle(el);
        if (document.activeElement === el && (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) < 1)) {
          without.push(el.id || el.className || el.tagName);
        }
      }
      return [controls.length, without];
    });
    assert.ok(bare[0] > 20, String(bare[0]));
    assert.deepEqual(bare[1], []);
    await context.close();
  });

  test('splitters move by arrow keys within their bounds and are remembered', async () => {
    const { page, context } = await visit();
    const widths = () => page.evaluate(() => [document.getElementById('side').getBoundingClientRect().width,
      document.getElementById('aipane').getBoundingClientRect().width,
      Number(document.getElementById('split-side').getAttribute('aria-valuenow'))]);
    await page.focus('#split-side');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await widths(), [310, 420, 310]);
    await page.keyboard.press('Shift+ArrowLeft');
    assert.deepEqual((await widths()).slice(0, 1), [260]);
    await page.keyboard.press('Home');
    assert.deepEqual(await widths(), [220, 420, 220]);
    await page.keyboard.press('ArrowLeft');                 // not below 220
    assert.equal((await widths())[0], 220);
    await page.keyboard.press('End');
    assert.equal((await widths())[0], 800);                 // half of 1600
    assert.equal(await page.evaluate(() => localStorage.getItem('--side-size')), '800px');
    await page.keyboard.press('Home');
    await page.focus('#split-ai');
    await page.keyboard.press('ArrowLeft');                  // the AI panel's splitter moves left: the panel grows
    assert.equal((await widths())[1], 430);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal((await widths())[1], 410);
    assert.equal(await page.getAttribute('#split-ai', 'aria-valuenow'), '410');
    await context.close();
  });

  test('Escape and a press outside close the floating panels', async () => {
    const medium = await visit('', { width: 1000, height: 700 });
    const ai = () => medium.page.locator('#aipane').isVisible();
    await medium.page.click('#aitoggle');
    assert.equal(await ai(), true);
    await medium.page.keyboard.press('Escape');
    assert.equal(await ai(), false);
    assert.equal(await medium.page.evaluate(() => document.activeElement.id), 'aitoggle');
    await medium.page.click('#aitoggle');
    await medium.page.click('#codewrap', { position: { x: 50, y: 50 } });
    assert.equal(await ai(), false);
    await medium.page.click('#aitoggle');
    await medium.page.click('#prompt');                          // inside: stays
    assert.equal(await ai(), true);
    await medium.context.close();

    const narrow = await visit('', { width: 700, height: 700 });
    const side = () => narrow.page.locator('#side').isVisible();
    assert.equal(await side(), false);
    await narrow.page.click('#tab-tree');
    assert.equal(await side(), true);
    await narrow.page.click('[data-cat="Catalogs"]');            // inside: stays
    assert.equal(await side(), true);
    await narrow.page.keyboard.press('Escape');
    assert.equal(await side(), false);
    await narrow.page.click('#tab-tree');
    await narrow.page.mouse.click(600, 300);                     // the editor, outside
    assert.equal(await side(), false);
    // Escape in the search box clears the box first, and leaves the panel.
    await narrow.page.click('#tab-search');
    await narrow.page.fill('#search', 'x');
    await narrow.page.press('#search', 'Escape');
    assert.equal(await side(), true);
    assert.equal(await narrow.page.inputValue('#search'), '');
    await narrow.context.close();

    const wide = await visit();
    await wide.page.focus('#search');
    await wide.page.keyboard.press('Control+KeyP');
    await wide.page.waitForSelector('#quick:not([hidden])');
    await wide.page.keyboard.press('Escape');
    assert.equal(await wide.page.locator('#quick').isVisible(), false);
    assert.equal(await wide.page.evaluate(() => document.activeElement.id), 'search');   // the focus goes back
    assert.equal(await wide.page.locator('#aipane').isVisible(), true);                   // not floating: stays
    await wide.page.evaluate(() => studio.openPath('Catalogs/Контрагенты/Ext/ObjectModule.bsl'));
    await until(wide.page, () => studio.current());
    await wide.page.keyboard.press('Control+KeyP');
    await wide.page.waitForSelector('#quick:not([hidden])');
    await wide.page.mouse.click(700, 600);                                           // the code area takes the focus
    assert.equal(await wide.page.locator('#quick').isVisible(), false);
    await wide.page.keyboard.press('Control+KeyP');
    await wide.page.waitForSelector('#quick:not([hidden])');
    await wide.page.keyboard.press('Tab');                                           // Tab leaves it, as Escape
    assert.equal(await wide.page.locator('#quick').isVisible(), false);
    assert.ok(await wide.page.evaluate(() => document.activeElement.classList.contains('cm-content')));
    await wide.context.close();
  });

  test('rail buttons tell whether their panel is shown', async () => {
    const { page, context } = await visit();
    const pressed = () => page.evaluate(() => ['tab-tree', 'tab-search', 'tab-deps', 'tab-meta', 'aitoggle']
      .map((id) => document.getElementById(id).getAttribute('aria-pressed')));
    assert.deepEqual(await pressed(), ['true', 'false', 'false', 'false', 'true']);
    await page.click('#tab-search');
    assert.deepEqual(await pressed(), ['false', 'true', 'false', 'false', 'true']);
    await page.click('#tab-search');                             // hides the side panel
    await page.click('#aitoggle');
    assert.deepEqual(await pressed(), ['false', 'false', 'false', 'false', 'false']);
    await context.close();
  });
});

describe('side views and the page', () => {
  test('a side view opens at its top; the tree and held results come back where they were left', async () => {
    const { page, context } = await visit();
    await page.click('[data-cat="Reports"]');
    await until(page, () => document.querySelectorAll('#objlist .row.obj').length === 120);
    const scrolled = await page.evaluate(() => { const b = document.getElementById('sidebar'); b.scrollTop = 1200; return b.scrollTop; });
    assert.ok(scrolled > 0);
    const top = () => page.evaluate(() => document.getElementById('sidebar').scrollTop);
    await page.fill('#search', 'Сформировать');
    await page.press('#search', 'Enter');
    await page.waitForSelector('#sidebar .res');
    assert.equal(await top(), 0);
    await page.evaluate(() => { document.getElementById('sidebar').scrollTop = 300; });
    await page.click('#tab-tree');
    assert.equal(await top(), scrolled);
    await page.click('#tab-search');                            // the same results, drawn again
    assert.equal(await top(), 300);
    await page.click('#tab-deps');
    await page.waitForSelector('#sidebar .res, #sidebar .empty');
    assert.equal(await top(), 0);
    await page.fill('#search', 'Отчет');
    await page.press('#search', 'Enter');                       // new results: at their top
    await until(page, () => document.getElementById('sidemeta').textContent === '60 модулей');
    assert.equal(await top(), 0);
    await context.close();
  });

  test('axe-core finds nothing critical or serious in the tree, the results, a card, the tabs and the quick panel', async () => {
    const { page, context, failed } = await visit();
    assert.deepEqual(await axeFindings(page), []);
    await page.click('[data-cat="Catalogs"]');
    await page.click('[data-obj="Контрагенты"]');
    await page.locator('#modlist .row.mod').first().click();
    await page.evaluate((p) => studio.openPath(p, 30), OBJECT_MODULE);
    await page.waitForSelector('#depbar .pill');
    assert.deepEqual(await axeFindings(page), [], 'tree with two tabs open');
    await page.fill('#search', 'ИНН');
    await page.press('#search', 'Enter');
    await page.waitForSelector('#sidebar .res');
    assert.deepEqual(await axeFindings(page), [], 'search results');
    await page.fill('#search', 'Контрагенты');
    await page.click('#tab-deps');
    await page.waitForSelector('#sidebar .res');
    assert.deepEqual(await axeFindings(page), [], 'references');
    await page.evaluate(() => studio.setFeatures({ metadata: true }));
    await page.click('#tab-meta');
    await page.waitForSelector('#sidebar .card-head');
    assert.deepEqual(await axeFindings(page), [], 'card');
    await page.keyboard.press('Control+KeyP');
    await page.waitForSelector('#quicklist [role=option]');
    assert.deepEqual(await axeFindings(page), [], 'quick panel');
    assert.deepEqual(failed, []);                               // the favicon included: no 404
    await context.close();
  });

  test('axe-core in both themes with an answer holding a code block: nothing serious, all in landmarks, a heading', async () => {
    const answer = 'Так:\n```bsl\nА = 1;' + ' Б = 2;'.repeat(60) + '\n```\n';
    const { page, context } = await openPage(browser, studio, {
      prepare: async (p) => {
        await p.route('**/api/models', (r) => r.fulfill({ json: { models: [{ id: 'fake', label: 'Проверочная модель' }] } }));
        await p.route('**/api/ask_stream', (r) => r.fulfill({ contentType: 'application/x-ndjson',
          body: JSON.stringify({ type: 'delta', text: answer }) + '\n{"type":"done"}\n' }));
      },
    });
    await until(page, () => document.getElementById('model').value === 'fake');
    await page.fill('#prompt', 'Как присвоить?');
    await page.click('#askbtn');
    await page.waitForSelector('.msg.ai .cbcode');
    await page.evaluate((p) => studio.openPath(p, 30), OBJECT_MODULE);
    await page.waitForSelector('#depbar .pill');
    assert.equal(await page.locator('h1').innerText(), 'Korvalis');
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      assert.deepEqual(await axeFindings(page, ['region', 'page-has-heading-one']), [], theme);
    }
    await context.close();
  });

  test('a tab is a button beside its close button: Enter opens it, Delete closes it', async () => {
    const { page, context } = await visit();
    await page.evaluate((p) => studio.openPath(p), OBJECT_MODULE);
    await page.evaluate((p) => studio.openPath(p), MANAGER_MODULE);
    assert.equal(await page.locator('#tabs [role=tab], #tabs [role=tablist]').count(), 0);
    assert.equal(await page.locator('#tabs .tab button button, #tabs .tab .tb .tx').count(), 0);
    assert.deepEqual(await page.locator('#tabs .tab .tb').evaluateAll((b) => b.map((x) => x.getAttribute('aria-current'))),
      ['false', 'true']);
    await page.locator('#tabs .tab .tb').first().focus();
    await page.keyboard.press('Enter');
    await until(page, (p) => studio.current()?.path === p, OBJECT_MODULE);
    await page.locator('#tabs .tab .tb').nth(1).focus();
    await page.keyboard.press('Delete');
    assert.deepEqual(await page.locator('#tabs .tab').evaluateAll((t) => t.map((x) => x.title)), [OBJECT_MODULE]);
    // The tab closed by key is gone after a reload too.
    await page.reload();
    await page.waitForSelector('[data-cat="Catalogs"]');
    await until(page, (p) => studio.current()?.path === p, OBJECT_MODULE);
    assert.equal(await page.locator('#tabs .tab').count(), 1);
    await context.close();
  });
});

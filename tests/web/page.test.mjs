// The studio's page in headless Chromium against the real `korvalis serve`
// on the indexed demo export (plus 125 generated reports for paging).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, makeInstallation, openPage as openStudioPage, startStudio, until, chooseInOutline, REPORTS } from './studio.mjs';

let studio, browser;

before(async () => {
  studio = await startStudio(makeInstallation());
  browser = await launch();
});

after(async () => {
  await browser?.close();
  studio?.stop();
});

// These tests look at the tree of the objects with code; the whole
// configuration's tree has tests of its own.
function codeTree() {
  try { if (localStorage.getItem('tree-whole') === null) localStorage.setItem('tree-whole', '0'); } catch (e) { /* storage off */ }
}

const openPage = (options = {}) =>
  openStudioPage(browser, studio, { ...options, init: [codeTree, ...[options.init ?? []].flat()] });

const text = (page, sel) => page.locator(sel).innerText();

async function openFromTree(page, cat, obj, nth = 0) {
  if (!(await page.locator(`[data-cat="${cat}"].open`).count())) await page.click(`[data-cat="${cat}"]`);
  if (!(await page.locator(`[data-obj="${obj}"].open`).count())) await page.click(`[data-obj="${obj}"]`);
  // The module of the row, not only its object: the object may be open already.
  const row = page.locator('#modlist .row.mod').nth(nth);
  const id = Number(await row.getAttribute('data-mod'));
  await row.click();
  await until(page, ([o, i]) => studio.current()?.object_name === o && studio.current()?.id === i, [obj, id]);
}

describe('frame', () => {
  test('start-up asks for the index, draws the status line and the tree', async () => {
    const { page, requests, errors, context } = await openPage();
    await until(page, () => document.getElementById('stats').textContent.startsWith('Индекс: '));
    // 141 modules (16 demo + 125 reports), 62 + 125 declarations, 20 references.
    assert.equal(await text(page, '#stats'), 'Индекс: 141 модуль, 187 процедур, 20 обращений');
    for (const path of ['/api/status', '/api/categories', '/api/branding', '/api/features']) {
      assert.ok(requests.includes(path), `${path} in ${requests}`);
    }
    assert.equal(await page.title(), 'Korvalis');
    assert.equal(await text(page, '#sidemeta'), '8 разделов');
    assert.equal(await page.getAttribute('[data-cat="Reports"]', 'title'), '125 объектов, 125 модулей');
    assert.match(await text(page, '#codewrap'), /Откройте модуль/);
    assert.ok(await page.locator('#findin').isDisabled());
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the scripts add only their namespaces and the test hook to the global scope', async () => {
    const { page, context } = await openPage();
    const added = await page.evaluate(() => {
      const frame = document.createElement('iframe');   // a blank window of the same origin to compare with
      document.body.appendChild(frame);
      const blank = new Set(Object.keys(frame.contentWindow));
      const names = Object.keys(window).filter((k) => !blank.has(k) && !/^\d+$/.test(k));
      frame.remove();
      return names;
    });
    assert.deepEqual(added, ['studio']);
    const cdp = await context.newCDPSession(page);
    const { names } = await cdp.send('Runtime.globalLexicalScopeNames');
    assert.deepEqual(names.sort(), ['AI', 'Navigate', 'Shell', 'Side', 'Viewer']);
    assert.ok(await page.evaluate(() => Object.isFrozen(studio) && Object.isFrozen(Shell) && Object.isFrozen(Viewer) && Object.isFrozen(Navigate)));
    await context.close();
  });

  test('a failed start-up says so and keeps the status text', async () => {
    const { page, context } = await openPage({
      ready: false,
      prepare: (p) => p.route('**/api/status', (r) => r.fulfill({ status: 401, contentType: 'text/plain', body: 'Требуется вход' })),
    });
    await until(page, () => document.getElementById('notify').textContent !== '');
    assert.equal(await text(page, '#notify'), 'Сервер вернул некорректный ответ (401)');
    assert.equal(await text(page, '#sidebar'), 'Не удалось загрузить индекс. Проверьте путь ONEC_ANALYSIS и перезапустите студию.');
    assert.equal(await text(page, '#stats'), 'Индекс загружается');
    await context.close();
  });

  test('the theme button switches, and the choice survives a reload', async () => {
    const { page, context } = await openPage({ context: { colorScheme: 'light' } });
    const theme = () => page.evaluate(() => [document.documentElement.dataset.theme,
      getComputedStyle(document.documentElement).getPropertyValue('--chrome').trim()]);
    assert.deepEqual(await theme(), ['light', '#E9ECEF']);
    await page.click('#themebtn');
    assert.deepEqual(await theme(), ['dark', '#17191C']);
    await page.reload();
    await page.waitForSelector('[data-cat="Catalogs"]');
    assert.deepEqual(await theme(), ['dark', '#17191C']);
    await context.close();
  });

  test('with local storage switched off the page works on defaults', async () => {
    const { page, errors, context } = await openPage({
      context: { colorScheme: 'dark' },
      init: () => Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('off', 'SecurityError'); } }),
    });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    const widths = () => page.evaluate(() => [document.getElementById('side').getBoundingClientRect().width,
      document.getElementById('aipane').getBoundingClientRect().width]);
    assert.deepEqual(await widths(), [300, 420]);
    await page.click('#themebtn');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await page.reload();
    await page.waitForSelector('[data-cat="Catalogs"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await openFromTree(page, 'Catalogs', 'Контрагенты', 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a splitter keeps its panel between 220 px and half the window, and is remembered', async () => {
    const { page, context } = await openPage();
    const drag = async (dx) => {
      const box = await page.locator('#split-side').boundingBox();
      await page.mouse.move(box.x + 2, box.y + 200);
      await page.mouse.down();
      await page.mouse.move(box.x + 2 + dx, box.y + 200, { steps: 3 });
      await page.mouse.up();
      return page.evaluate(() => document.getElementById('side').getBoundingClientRect().width);
    };
    assert.equal(await drag(1000), 800);   // half of 1600
    assert.equal(await drag(-1000), 220);
    assert.equal(await page.evaluate(() => localStorage.getItem('--side-size')), '220px');
    await page.reload();
    await page.waitForSelector('[data-cat="Catalogs"]');
    assert.equal(await page.evaluate(() => document.getElementById('side').getBoundingClientRect().width), 220);
    await context.close();
  });

  test('the AI panel remembers being hidden only in a wide window', async () => {
    const wide = await openPage();
    assert.equal(await wide.page.locator('#aipane').isVisible(), true);
    await wide.page.click('#aiclose');
    assert.equal(await wide.page.evaluate(() => localStorage.getItem('ai-hidden')), '1');
    await wide.page.reload();
    await wide.page.waitForSelector('[data-cat="Catalogs"]');
    assert.equal(await wide.page.locator('#aipane').isVisible(), false);
    await wide.page.click('#aitoggle');
    assert.equal(await wide.page.evaluate(() => localStorage.getItem('ai-hidden')), '0');
    await wide.context.close();

    const narrow = await openPage({ context: { viewport: { width: 1000, height: 700 } } });
    assert.equal(await narrow.page.locator('#aipane').isVisible(), false);
    await narrow.page.click('#aitoggle');
    const box = await narrow.page.locator('#aipane').boundingBox();
    assert.deepEqual([box.x + box.width, box.width], [1000, 440]);   // floats at the right edge
    assert.equal(await narrow.page.evaluate(() => localStorage.getItem('ai-hidden')), null);
    await narrow.context.close();
  });

  test('below 1600 px the AI panel starts hidden unless shown by hand; the code keeps 100 columns, the tools one row', async () => {
    const { page, context } = await openPage({ context: { viewport: { width: 1280, height: 720 } } });
    assert.equal(await page.locator('#aipane').isVisible(), false);
    await openFromTree(page, 'Catalogs', 'Контрагенты', 1);
    const room = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font:13px ' +
        getComputedStyle(document.documentElement).getPropertyValue('--mono');
      probe.textContent = '0'.repeat(100);
      document.body.appendChild(probe);
      const hundred = probe.getBoundingClientRect().width;
      probe.remove();
      // The tool row's controls side by side: each lies across every other's middle line.
      const boxes = [...document.getElementById('toolrow').children].map((el) => el.getBoundingClientRect()).filter((b) => b.height);
      const oneRow = boxes.every((a) => boxes.every((b) => a.top < b.bottom && b.top < a.bottom));
      return { code: document.getElementById('codewrap').clientWidth, hundred, oneRow };
    });
    // 80 px for the line numbers beside the code.
    assert.ok(room.code - 80 >= room.hundred, JSON.stringify(room));
    assert.equal(room.oneRow, true);
    // Shown by hand, it is shown again at the next start.
    await page.click('#aitoggle');
    assert.equal(await page.evaluate(() => localStorage.getItem('ai-hidden')), '0');
    await page.reload();
    await page.waitForSelector('[data-cat="Catalogs"]');
    assert.equal(await page.locator('#aipane').isVisible(), true);
    await context.close();
  });

  test('at 390 px nothing is wider than the window, with every panel shown', async () => {
    const { page, context } = await openPage({ context: { viewport: { width: 390, height: 800 } }, ready: false });
    await until(page, () => document.getElementById('stats').textContent.startsWith('Индекс: '));
    await page.evaluate(() => studio.openPath('Catalogs/Контрагенты/Ext/ObjectModule.bsl', 1));
    await page.waitForSelector('#depbar .pill');
    const width = () => page.evaluate(() => document.documentElement.scrollWidth);
    assert.equal(await width(), 390);
    await page.click('#tab-tree');
    assert.equal(await page.locator('#side').isVisible(), true);
    assert.equal(await width(), 390);
    await page.click('#aitoggle');
    assert.equal(await page.locator('#aipane').isVisible(), true);
    assert.equal(await width(), 390);
    await context.close();
  });

  test('a rail button pressed twice hides the side panel, a third time shows the same panel', async () => {
    const { page, context } = await openPage();
    const shown = () => page.locator('#side').isVisible();
    await page.click('#tab-search');
    assert.equal(await text(page, '#sidetitle'), 'Результаты поиска');
    await page.click('#tab-search');
    assert.equal(await shown(), false);
    await page.click('#tab-search');
    assert.equal(await shown(), true);
    assert.equal(await text(page, '#sidetitle'), 'Результаты поиска');
    await context.close();
  });
});

describe('panels told by events', () => {
  test('a module shown or none, the cursor moved and features arrived reach the panels that follow them', async () => {
    const { page, context, errors } = await openPage();
    await openFromTree(page, 'Catalogs', 'Контрагенты', 1);
    await page.waitForSelector('#depbar .pill');
    const pinOn = () => page.evaluate(() => !document.getElementById('select').disabled);
    assert.equal(await pinOn(), true);
    assert.equal(await page.locator('#modlist .row.mod.sel').count(), 1);

    // The viewer's news, as it publishes them: nothing shown, then the module again.
    await page.evaluate(() => Shell.emit('module-shown', null));
    assert.equal(await page.locator('#depbar').isHidden(), true);
    assert.equal(await page.locator('#modlist .row.mod.sel').count(), 0);
    assert.equal(await pinOn(), false);
    await page.evaluate(() => Shell.emit('module-shown', studio.current()));
    await page.waitForSelector('#depbar .pill');
    assert.equal(await page.locator('#modlist .row.mod.sel').count(), 1);
    assert.equal(await pinOn(), true);

    // The extension's method follows the procedure at the cursor.
    await page.click('#mode-ext');
    const methods = await page.locator('#extmethod option').evaluateAll((os) => os.map((o) => o.value));
    assert.ok(methods.length >= 2, String(methods));
    await page.evaluate((name) => Shell.emit('cursor-moved', { procedure: name }), methods[1]);
    await page.evaluate((name) => Shell.emit('cursor-moved', { procedure: name }), methods[0]);
    assert.equal(await page.inputValue('#extmethod'), methods[0]);
    await page.click('#mode-ask');

    // Features set from outside: the tree draws its switch at once.
    await page.evaluate(() => studio.setFeatures({ metadata: false }));
    await page.click('#tab-subs');
    await page.click('#tab-tree');
    assert.equal(await page.locator('#treewhole').count(), 0);
    await page.evaluate(() => studio.setFeatures({ metadata: true }));
    await page.waitForSelector('#treewhole');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('tree, search and references', () => {
  test('a category is opened, paged and filtered', async () => {
    const { page, requests, context } = await openPage();
    await page.click('[data-cat="Reports"]');
    await until(page, () => document.querySelectorAll('#objlist .row.obj').length > 0);
    assert.equal(await page.locator('#objlist .row.obj').count(), 120);
    await page.click('#treemore');
    await until(page, (n) => document.querySelectorAll('#objlist .row.obj').length === n, REPORTS);
    assert.equal(await page.locator('#treemore').count(), 0);
    assert.ok(requests.includes('/api/tree?category=Reports&q=&offset=120'));

    const before = requests.filter((r) => r.startsWith('/api/tree')).length;
    await page.locator('#treeq').pressSequentially('Отчет12');
    await until(page, () => document.querySelectorAll('#objlist .row.obj').length === 6);
    const sent = requests.filter((r) => r.startsWith('/api/tree')).slice(before);
    assert.deepEqual(sent, ['/api/tree?category=Reports&q=Отчет12&offset=0']);
    assert.deepEqual(await page.locator('#objlist .row.obj .txt').allInnerTexts(),
      ['Отчет120', 'Отчет121', 'Отчет122', 'Отчет123', 'Отчет124', 'Отчет125']);

    await page.locator('#treeq').fill('нет-такого');
    await until(page, () => document.getElementById('objlist').innerText === 'Ничего не найдено');
    await context.close();
  });

  test('a module opened from the tree gets its tab, breadcrumbs, procedures and mentions', async () => {
    const { page, context } = await openPage();
    await openFromTree(page, 'Catalogs', 'Контрагенты', 1);
    assert.equal(await text(page, '#tabs .tab.active .tn'), 'Контрагенты');
    assert.equal(await text(page, '#tabs .tab.active .tk'), 'Модуль менеджера');
    assert.deepEqual(await page.locator('#crumbs button, #crumbs b').allInnerTexts(), ['Справочники', 'Контрагенты', 'Модуль менеджера']);
    assert.equal(await page.evaluate(() => studio.lineCount()), 98);   // 97 lines and the empty one after the last line feed
    await until(page, () => /^Процедуры и функции: \d+$/.test(document.getElementById('symbols').textContent));
    await page.click('#symbols');
    assert.ok((await page.locator('#outlinelist .oitem').allInnerTexts()).some((t) => /^НайтиПоИНН\s+экспорт\s+функция, строка 15\s+История$/.test(t)));
    await page.keyboard.press('Escape');
    await page.waitForSelector('#depbar:not([hidden]) .pill');
    assert.match(await text(page, '#depbar'), /^Обращается к/);
    assert.equal(await page.locator('#sidebar .row.mod.sel .txt').innerText(), 'Модуль менеджера');
    assert.equal(await text(page, '#cursorstat'), '98 строк\nBSL');
    await chooseInOutline(page, 15);
    assert.match(await text(page, '#cursorstat'), /^НайтиПоИНН\s+Строка 15 из 98\s+BSL$/);
    await context.close();
  });

  test('the breadcrumbs show the module’s category and object in the tree', async () => {
    const { page, context } = await openPage();
    await openFromTree(page, 'CommonModules', 'КонтрагентыСобытия');
    await page.click('[data-cat="CommonModules"]');   // collapse the tree
    await page.click('#crumbobj');
    await page.waitForSelector('#modlist .row.mod.sel');
    assert.equal(await page.inputValue('#treeq'), 'КонтрагентыСобытия');
    assert.deepEqual(await page.locator('#objlist .row.obj .txt').allInnerTexts(), ['КонтрагентыСобытия']);
    await page.click('#crumbcat');
    await until(page, () => document.querySelectorAll('#objlist .row.obj').length === 4);
    assert.equal(await page.inputValue('#treeq'), '');
    await context.close();
  });

  test('a search result opens its module at its line with the query found', async () => {
    const { page, requests, context } = await openPage();
    await page.press('#search', 'Enter');
    assert.equal(await text(page, '#sidetitle'), 'Конфигурация');
    assert.ok(!requests.some((r) => r.startsWith('/api/search')));

    await page.fill('#search', 'НайтиПоИНН');
    await page.press('#search', 'Enter');
    await page.waitForSelector('#sidebar .res');
    assert.equal(await text(page, '#sidetitle'), 'Результаты поиска');
    const first = page.locator('#sidebar .res').first();
    const [line] = (await first.locator('.l2').innerText()).match(/\d+$/);
    await first.click();
    await until(page, () => studio.curLine() > 0);
    assert.equal(await page.evaluate(() => studio.curLine()), Number(line));
    assert.equal(await page.inputValue('#findin'), 'НайтиПоИНН');
    assert.match(await text(page, '#findcount'), /^\d+ из \d+$/);
    assert.equal(await page.locator('#codeview .cm-line.cm-cur').count(), 1);

    // Every generated report declares Сформировать: the server's limit of 60 is reached.
    await page.fill('#search', 'Сформировать');
    await page.press('#search', 'Enter');
    await until(page, () => document.getElementById('sidemeta').textContent === '60 модулей');
    assert.equal(await text(page, '#notify'), 'Показаны первые 60 модулей');
    await page.fill('#search', 'НайтиПоИНН');
    await page.press('#search', 'Enter');
    await until(page, () => document.getElementById('sidemeta').textContent !== '60 модулей');
    assert.equal(await text(page, '#notify'), '');
    await context.close();
  });

  test('references list the modules; one opens at its line', async () => {
    const { page, context } = await openPage();
    await page.fill('#search', 'Контрагенты');
    await page.click('#tab-deps');
    await page.waitForSelector('#sidebar .res');
    assert.equal(await text(page, '#sidebar .sidenote'), 'Где упоминается «Контрагенты»');
    assert.equal(await text(page, '#sidemeta'), String(await page.locator('#sidebar .res').count()));
    const row = page.locator('#sidebar .res', { hasText: 'Модуль объекта' }).first();
    assert.equal(await row.locator('.l2').innerText(), 'Справочники.Контрагенты, модуль объекта, строка 30');
    await row.click();
    await until(page, () => studio.curLine() === 30);
    assert.equal(await page.inputValue('#findin'), 'Контрагенты');
    assert.equal(await page.evaluate(() => studio.current().path), 'Catalogs/Контрагенты/Ext/ObjectModule.bsl');
    await context.close();
  });

  test('a mention pill finds the object from its first line and lists its references', async () => {
    const { page, context } = await openPage();
    await openFromTree(page, 'Documents', 'ЗаказПокупателя', 1);   // its object module
    const pill = page.locator('#depbar .pill', { hasText: 'СтатусыЗаказов' });
    await pill.click();
    const [first] = await page.evaluate(() => studio.state.side.mentions.filter((r) => r.object_name === 'СтатусыЗаказов').map((r) => r.line));
    assert.equal(await page.evaluate(() => studio.curLine()), first);
    assert.equal(await page.inputValue('#findin'), 'СтатусыЗаказов');
    assert.match(await text(page, '#findcount'), /^1 из \d+$/);
    assert.equal(await text(page, '#sidetitle'), 'Обращения к объекту');
    await page.waitForSelector('#sidebar .res');
    assert.equal(await text(page, '#sidebar .sidenote'), 'Где упоминается «СтатусыЗаказов»');
    await context.close();
  });

  test('paths resolve once; a bad handler and a studio without metadata are reported', async () => {
    const { page, requests, context } = await openPage();
    const path = 'CommonModules\\КонтрагентыСобытия\\Ext\\Module.bsl';
    await page.evaluate((p) => studio.openPath(p, 3), path);
    await page.evaluate(() => studio.closeTab(studio.current().id));
    await page.evaluate((p) => studio.openPath(p, 4), path);
    assert.equal(requests.filter((r) => r.startsWith('/api/resolve')).length, 1);
    assert.equal(await page.evaluate(() => studio.curLine()), 4);

    await page.evaluate(() => studio.openHandler('ОбщийМодуль.КонтрагентыСобытия'));
    assert.equal(await text(page, '#notify'), 'Не удалось разобрать обработчик ОбщийМодуль.КонтрагентыСобытия');
    await page.evaluate(() => studio.openPath('CommonModules/Нет/Ext/Module.bsl'));
    assert.equal(await text(page, '#notify'), 'Модуль не найден в индексе: CommonModules/Нет/Ext/Module.bsl');

    // A studio whose features say metadata is not built: the composition
    // view says so and asks nothing.
    await page.evaluate(() => studio.setFeatures({ metadata: false }));
    await page.click('#tab-meta');
    assert.match(await text(page, '#sidebar'), /^Метаданные не построены\./);
    assert.ok(!requests.some((r) => r.startsWith('/api/meta')));
    await context.close();
  });
});

describe('composition', () => {
  // The studio here does not report its features yet; the page is told
  // that metadata is built, and draws the real cards.
  test('the card of the open module\'s object, its sections in order, finding from it', async () => {
    const { page, context } = await openPage();
    await page.evaluate(() => studio.setFeatures({ metadata: true }));
    await page.click('#tab-meta');
    assert.match(await text(page, '#sidebar'), /^Откройте модуль или выберите объект в дереве/);
    await page.click('#tab-tree');
    await openFromTree(page, 'Catalogs', 'Контрагенты', 2);
    await page.click('#tab-meta');
    await page.waitForSelector('#sidebar .card-head');
    assert.deepEqual(await page.locator('#sidebar summary > span:not(.cnt)').allInnerTexts(),
      ['Стандартные реквизиты', 'Реквизиты', 'Табличная часть КонтактныеЛица', 'Подписки на события', 'Формы', 'Команды']);
    assert.equal(await text(page, '#sidemeta'), '7 элементов');
    await page.locator('#sidebar .attr', { hasText: 'КПП' }).first().click();
    assert.equal(await page.inputValue('#findin'), 'КПП');
    assert.ok(await page.evaluate(() => { const { hits, curLine } = studio.state.viewer; return hits.length > 0 && curLine === hits[0]; }));

    await page.locator('#sidebar a.handler').first().click();
    await until(page, () => studio.current()?.object_name === 'КонтрагентыСобытия');
    assert.equal(await page.inputValue('#findin'), 'ПередЗаписьюКонтрагента');
    const line = await page.evaluate(() => studio.current().symbols.find((s) => s.name === 'ПередЗаписьюКонтрагента').line);
    assert.equal(await page.evaluate(() => studio.curLine()), line);

    // No module open and no object open in the tree: nothing to describe.
    await page.evaluate(() => studio.closeAll());
    await page.click('#tab-tree');
    await page.click('[data-obj="Контрагенты"].open');
    await page.click('#tab-meta');
    assert.match(await text(page, '#sidebar'), /^Откройте модуль или выберите объект в дереве/);
    await context.close();
  });
});

describe('code viewer', () => {
  test('the eleventh tab evicts the oldest, which is fetched again when reopened', async () => {
    const { page, requests, context } = await openPage();
    for (let i = 1; i <= 11; i++) await openFromTree(page, 'Reports', 'Отчет' + String(i).padStart(3, '0'));
    const names = await page.locator('#tabs .tab .tn').allInnerTexts();
    assert.equal(names.length, 10);
    assert.deepEqual([names[0], names[9]], ['Отчет002', 'Отчет011']);
    assert.equal(await text(page, '#tabs .tab.active .tn'), 'Отчет011');

    const fetched = requests.filter((r) => r.startsWith('/api/module')).length;
    await page.click('#tabs .tab >> nth=0');          // cached: no request
    await openFromTree(page, 'Reports', 'Отчет001');  // evicted: asked again
    assert.equal(requests.filter((r) => r.startsWith('/api/module')).length, fetched + 1);
    assert.deepEqual((await page.locator('#tabs .tab .tn').allInnerTexts()).slice(-2), ['Отчет011', 'Отчет001']);

    // Closing the open last tab opens its left neighbour; closing all shows the welcome text.
    await page.locator('#tabs .tab.active .tx').click();
    assert.equal(await text(page, '#tabs .tab.active .tn'), 'Отчет011');
    while (await page.locator('#tabs .tab').count()) await page.locator('#tabs .tab.active .tx').click();
    assert.match(await text(page, '#codewrap'), /Откройте модуль/);
    assert.ok(await page.locator('#copy').isDisabled());
    await context.close();
  });

  test('over ten tabs the oldest one not pinned for the AI closes, and the status bar says which', async () => {
    const { page, context } = await openPage();
    await openFromTree(page, 'Reports', 'Отчет001');
    await page.click('#select');                     // pinned: kept open
    for (let i = 2; i <= 11; i++) await openFromTree(page, 'Reports', 'Отчет' + String(i).padStart(3, '0'));
    const names = await page.locator('#tabs .tab .tn').allInnerTexts();
    assert.deepEqual([names.length, names[0], names[1]], [10, 'Отчет001', 'Отчет003']);
    assert.equal(await text(page, '#notify'), 'Закрыта вкладка «Отчет002 · Модуль объекта»: открыто больше 10 вкладок');
    await context.close();
  });

  test('find counts, steps with Enter and Shift+Enter, and a tab keeps its view', async () => {
    const { page, context } = await openPage();
    await openFromTree(page, 'Catalogs', 'Контрагенты', 1);
    const count = () => text(page, '#findcount');
    await page.fill('#findin', 'инн');
    await until(page, () => document.getElementById('findcount').textContent !== '');
    const total = await page.evaluate(() => studio.state.viewer.hits.length);
    assert.ok(total > 3);
    assert.equal(await count(), `1 из ${total}`);
    await page.press('#findin', 'Enter');
    assert.equal(await count(), `2 из ${total}`);
    await page.press('#findin', 'Shift+Enter');
    await page.press('#findin', 'Shift+Enter');
    assert.equal(await count(), `${total} из ${total}`);
    const cur = await page.evaluate(() => studio.curLine());
    assert.equal(cur, await page.evaluate(() => studio.state.viewer.hits.at(-1)));

    // Another module and back: the term and the current line come back.
    await openFromTree(page, 'Catalogs', 'Контрагенты', 2);
    assert.equal(await page.inputValue('#findin'), '');
    await page.locator('#tabs .tab').first().click();
    assert.equal(await page.inputValue('#findin'), 'инн');
    assert.equal(await page.evaluate(() => studio.curLine()), cur);

    await page.fill('#findin', 'нигдеНеВстречается');
    await until(page, () => document.getElementById('findcount').textContent === 'нет');
    await page.press('#findin', 'Escape');
    assert.equal(await page.locator('#findcount').isVisible(), false);
    assert.equal(await page.locator('#codeview .cm-searchMatch').count(), 0);
    await context.close();
  });

  test('opened at a line after the last hit, the count has no position until Enter', async () => {
    const { page, context } = await openPage();
    await openFromTree(page, 'Catalogs', 'Контрагенты', 1);
    const hitsAt = await page.evaluate(() => { studio.findInModule('Функция'); return studio.state.viewer.hits; });
    await page.evaluate((line) => studio.openModule(studio.current().id, { line, term: 'Функция' }), hitsAt.at(-1) + 1);
    assert.equal(await text(page, '#findcount'), String(hitsAt.length));
    await page.press('#findin', 'Enter');
    assert.equal(await page.evaluate(() => studio.curLine()), hitsAt[0]);
    await page.evaluate((line) => studio.openModule(studio.current().id, { line, term: 'Функция' }), hitsAt.at(-1) + 1);
    await page.press('#findin', 'Shift+Enter');
    assert.equal(await page.evaluate(() => studio.curLine()), hitsAt.at(-1));
    await context.close();
  });

  test('a line-number click copies the address of the line', async () => {
    const { page, context } = await openPage({ context: { permissions: ['clipboard-read', 'clipboard-write'] } });
    await openFromTree(page, 'Catalogs', 'Контрагенты', 1);
    await page.locator('#codeview .cm-lineNumbers .cm-gutterElement', { hasText: /^5$/ }).click();
    const ref = studio.url + '#/Catalogs/%D0%9A%D0%BE%D0%BD%D1%82%D1%80%D0%B0%D0%B3%D0%B5%D0%BD%D1%82%D1%8B/Ext/ManagerModule.bsl:5';
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ref);
    assert.equal(await text(page, '#notify'), 'Скопировано: ' + ref);
    assert.equal(await page.evaluate(() => studio.curLine()), 5);
    await context.close();
  });
});

describe('shared functions through the page', () => {
  test('plural, markTerm and highlight on their edge cases', async () => {
    const { page, context } = await openPage();
    const forms = await page.evaluate(() => [0, 1, 21, 2, 22, 11, 12, 112, 5, 101, 14, 1000001]
      .map((n) => studio.text.plural(n, 'модуль', 'модуля', 'модулей')));
    assert.deepEqual(forms, ['модулей', 'модуль', 'модуль', 'модуля', 'модуля', 'модулей', 'модулей', 'модулей',
      'модулей', 'модуль', 'модулей', 'модуль']);

    const marked = await page.evaluate(() => {
      const { markTerm } = studio.text;
      return [
        markTerm('Ёлка и ёЛКА', 'ёлка'),
        markTerm('a.b (a.b)', 'a.b'),
        markTerm('<b>x</b>', '  '),
        markTerm('Запрос', 'зап'),
        markTerm('x*y', '*'),
      ];
    });
    assert.deepEqual(marked, [
      '<mark>Ёлка</mark> и <mark>ёЛКА</mark>',
      '<mark>a.b</mark> (<mark>a.b</mark>)',
      '&lt;b&gt;x&lt;/b&gt;',
      '<mark>Зап</mark>рос',
      'x<mark>*</mark>y',
    ]);

    const lines = await page.evaluate(() => [
      'А = "http://x"; // Если',
      '#Если Сервер Тогда',
      '  &НаКлиенте',
      '\t|ВЫБРАТЬ // Если',
      'если ЕСЛИ Если1 НеопределеноЗначение Неопределено',
      'С = "а ""б"" в" + "незакрытая',
      'Знач<Тогда',
    ].map((line) => studio.text.highlight(line)));
    assert.deepEqual(lines, [
      'А = <span class="string">&quot;http://x&quot;</span>; <span class="comment">// Если</span>',
      '<span class="dir">#Если Сервер Тогда</span>',
      '<span class="dir">  &amp;НаКлиенте</span>',
      '<span class="string">\t|ВЫБРАТЬ // Если</span>',
      '<span class="kw">если</span> <span class="kw">ЕСЛИ</span> Если1 НеопределеноЗначение <span class="kw">Неопределено</span>',
      'С = <span class="string">&quot;а &quot;&quot;б&quot;&quot; в&quot;</span> + <span class="string">&quot;незакрытая</span>',
      '<span class="kw">Знач</span>&lt;<span class="kw">Тогда</span>',
    ]);
    assert.equal(await page.evaluate(() => studio.text.keywords.length), 73);
    await context.close();
  });
});

describe('clicks dispatched from a table', () => {
  test('the first entry in table order that the target or an ancestor matches wins, once', async () => {
    const { page, context } = await openPage();
    const picked = await page.evaluate(() => {
      const box = document.createElement('div');
      box.innerHTML = '<div class="row" data-row="1"><span class="txt">x</span><button class="act">y</button></div><p>z</p>';
      document.body.appendChild(box);
      const seen = [];
      // A row's button listed before the row: the button's press is its own.
      const table = [['.act', (el) => seen.push('act ' + el.textContent)], ['[data-row]', (el) => seen.push('row ' + el.dataset.row)]];
      const click = (sel) => Shell.dispatch(table, { target: box.querySelector(sel) });
      const results = [click('.act'), click('.txt'), click('p')];
      // The row listed first wins over its button.
      Shell.dispatch([table[1], table[0]], { target: box.querySelector('.act') });
      box.remove();
      return { results, seen };
    });
    assert.deepEqual(picked, { results: [true, true, false], seen: ['act y', 'row 1', 'row 1'] });
    await context.close();
  });
});

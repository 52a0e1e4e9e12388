// The whole configuration in the page: the tree of every category (objects
// without code open their card), the subsystem view, search and reference
// pages past the first, a card's form opening its module, and a
// configuration written in English.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, makeInstallation, openPage as openStudioPage, startStudio, until } from './studio.mjs';

const XML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<MetaDataObject xmlns="http://v8.1c.ru/8.3/MDClasses" ' +
  'xmlns:v8="http://v8.1c.ru/8.1/data/core" xmlns:xr="http://v8.1c.ru/8.3/xcf/readable" ' +
  'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">';

function write(root, file, text) {
  fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
  fs.writeFileSync(path.join(root, file), text);
}

// An object description: element, name, synonym, more properties.
function objectXml(element, name, synonym, more = '') {
  return `${XML_HEAD}<${element} uuid="00000000-0000-0000-0000-000000000000"><Properties><Name>${name}</Name>` +
    `<Synonym><v8:item><v8:lang>ru</v8:lang><v8:content>${synonym}</v8:content></v8:item></Synonym>${more}` +
    `</Properties></${element}></MetaDataObject>`;
}

function subsystemXml(name, synonym, content) {
  return objectXml('Subsystem', name, synonym,
    '<Content>' + content.map((c) => `<xr:Item xsi:type="xr:MDObjectRef">${c}</xr:Item>`).join('') + '</Content>');
}

const REFERRING = 90;  // generated modules that refer to Справочники.Контрагенты

// The demo with roles (no code anywhere), nested subsystems and more
// references to one catalog than a page holds.
function prepareRussian(src) {
  write(src, 'Roles/Менеджер.xml', objectXml('Role', 'Менеджер', 'Менеджер по продажам'));
  write(src, 'Roles/Бухгалтер.xml', objectXml('Role', 'Бухгалтер', 'Бухгалтер'));
  write(src, 'Subsystems/Продажи.xml', subsystemXml('Продажи', 'Продажи',
    ['Catalog.Контрагенты', 'Document.ЗаказПокупателя', 'Role.Менеджер']));
  write(src, 'Subsystems/Продажи/Subsystems/Цены.xml', subsystemXml('Цены', 'Цены и скидки',
    ['InformationRegister.ЦеныНоменклатуры', 'DefinedType.ДенежнаяСумма']));
  write(src, 'Subsystems/Учет.xml', subsystemXml('Учет', 'Бухгалтерский учёт', ['Role.Бухгалтер']));
  for (let i = 1; i <= REFERRING; i++) {
    write(src, `CommonModules/Ссылки${String(i).padStart(3, '0')}/Ext/Module.bsl`,
      'Процедура Прочитать() Экспорт\n\tА = Справочники.Контрагенты.Выбрать();\n\tБ = Обработки.Найти;\nКонецПроцедуры\n');
  }
}

// The demo as a configuration written in English: its script variant, a
// catalog named in English and code with English collection words.
function prepareEnglish(src) {
  const conf = path.join(src, 'Configuration.xml');
  fs.writeFileSync(conf, fs.readFileSync(conf, 'utf8').replace('<ScriptVariant>Russian', '<ScriptVariant>English'));
  write(src, 'Catalogs/Users.xml', objectXml('Catalog', 'Users', 'Users',
    '<CodeLength>9</CodeLength><DescriptionLength>50</DescriptionLength>'));
  write(src, 'CommonModules/UsersServer/Ext/Module.bsl',
    'Function ActiveUsers() Export\n\tSelection = Catalogs.Users.Select();\n' +
    '\tReturn CATALOGS.Users.FindByCode("001") <> Catalogs.Контрагенты.EmptyRef();\nEndFunction\n');
}

let russian, english, browser;

before(async () => {
  [russian, english] = await Promise.all([
    startStudio(makeInstallation({ reports: 70, prepare: prepareRussian })),
    startStudio(makeInstallation({ reports: 0, prepare: prepareEnglish })),
  ]);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  russian?.stop();
  english?.stop();
});

// A page once the studio has said that it has the metadata.
async function openPage(studio) {
  const opened = await openStudioPage(browser, studio);
  await until(opened.page, () => studio.state.shell.features.metadata === true);
  return opened;
}

const text = (page, sel) => page.locator(sel).innerText();
const texts = (page, sel) => page.locator(sel).allInnerTexts();

describe('whole configuration', () => {
  test('the tree shows every category; objects without code open their card; the choice is kept', async () => {
    const { page, context, requests } = await openPage(russian);
    // With metadata built, the whole configuration is shown first.
    await page.waitForSelector('[data-cat="Roles"]');
    // The switch says what a press does, and is no pressed button.
    assert.equal(await text(page, '#treewhole'), 'Показать только объекты с кодом');
    assert.equal(await page.getAttribute('#treewhole', 'aria-pressed'), null);
    assert.ok(requests.includes('/api/configuration'));
    const labels = await texts(page, '#sidebar .row.cat .txt');
    for (const label of ['Модули конфигурации', 'Подсистемы', 'Роли', 'Регламентные задания', 'Определяемые типы',
      'Константы', 'Языки', 'Справочники', 'Регистры сведений']) assert.ok(labels.includes(label), `${label} in ${labels}`);
    assert.equal(labels[0], 'Модули конфигурации');
    // No category keeps its folder name.
    assert.ok(!labels.some((l) => /^[A-Za-z]+$/.test(l)), labels.join(', '));
    assert.equal(await page.getAttribute('[data-cat="Roles"]', 'title'), '2 объекта, 0 модулей');

    // The configuration's own modules under their node, with their code.
    await page.click('[data-cat="Ext"]');
    await page.waitForSelector('#objlist .row.obj');
    assert.deepEqual(await texts(page, '#objlist .row.obj .txt'), ['ManagedApplicationModule', 'SessionModule']);
    await page.click('[data-obj="SessionModule"]');
    await page.waitForSelector('#modlist .row.mod');
    assert.equal(await text(page, '#modlist .row.mod .txt'), 'Модуль сеанса');

    // A role has no code: its row opens its card.
    await page.click('[data-cat="Roles"]');
    await page.waitForSelector('#objlist .row.nocode');
    assert.deepEqual(await texts(page, '#objlist .row.obj .txt'), ['Бухгалтер', 'Менеджер']);
    assert.equal(await page.getAttribute('#objlist [data-card="Менеджер"]', 'role'), 'treeitem');
    await page.click('[data-card="Менеджер"]');
    await page.waitForSelector('#sidebar .card-head');
    assert.equal(await text(page, '#sidetitle'), 'Состав объекта');
    assert.equal(await text(page, '#sidebar .card-head .name'), 'Менеджер');
    assert.equal(await text(page, '#sidebar .card-head .syn'), 'Менеджер по продажам');

    // A catalog that has code lists its modules as in the code's tree.
    await page.click('#tab-tree');
    await page.click('[data-cat="Catalogs"]');
    await page.click('[data-obj="Контрагенты"]');
    await page.waitForSelector('#modlist .row.mod');
    assert.ok(requests.some((r) => r.startsWith('/api/configuration_tree?category=Catalogs')));

    // Switching shows the code's tree, and the choice outlives the page.
    await page.click('#treewhole');
    await until(page, () => !document.querySelector('[data-cat="Roles"]'));
    assert.equal(await text(page, '#treewhole'), 'Показать всю конфигурацию');
    await page.reload();
    await page.waitForSelector('#treewhole');
    assert.equal(await text(page, '#treewhole'), 'Показать всю конфигурацию');
    assert.equal(await page.locator('[data-cat="Roles"]').count(), 0);
    await page.click('#treewhole');
    await page.waitForSelector('[data-cat="Roles"]');
    await context.close();
  });

  test('the subsystem view nests subsystems with their objects', async () => {
    const { page, context } = await openPage(russian);
    await page.click('#tab-subs');
    await page.waitForSelector('[data-sub]');
    assert.equal(await text(page, '#sidetitle'), 'Подсистемы');
    assert.equal(await text(page, '#sidemeta'), '2 подсистемы');
    assert.deepEqual(await texts(page, '#sidebar .row.sub .txt'), ['Продажи', 'Бухгалтерский учёт']);
    await page.click('[data-sub="Продажи"]');
    await page.waitForSelector('[data-sub="Продажи/Цены"]');
    assert.equal(await page.getAttribute('[data-sub="Продажи"]', 'aria-expanded'), 'true');
    assert.equal(await page.getAttribute('[data-sub="Продажи/Цены"]', 'aria-level'), '2');
    // The nested subsystem comes before the subsystem's own objects.
    assert.deepEqual(await texts(page, '#sidebar .row[role="treeitem"] .txt'),
      ['Продажи', 'Цены и скидки', 'Контрагенты', 'ЗаказПокупателя', 'Менеджер', 'Бухгалтерский учёт']);
    await page.click('[data-sub="Продажи/Цены"]');
    await page.waitForSelector('[data-sobj="Продажи/Цены"]');
    assert.deepEqual(await texts(page, '[data-sobj="Продажи/Цены"] .cnt'), ['Регистры сведений', 'Определяемые типы']);

    // An object without code: its card; with code: its modules in the tree.
    await page.locator('[data-sobj="Продажи/Цены"]', { hasText: 'ДенежнаяСумма' }).click();
    await page.waitForSelector('#sidebar .card-head');
    assert.equal(await text(page, '#sidebar .card-head .kind'), 'ОпределяемыйТип');
    await page.click('#tab-subs');
    await page.waitForSelector('[data-sobj="Продажи"]');
    await page.locator('[data-sobj="Продажи"]', { hasText: 'Контрагенты' }).click();
    await page.waitForSelector('#modlist .row.mod');
    assert.equal(await text(page, '#sidetitle'), 'Конфигурация');
    assert.equal(await page.inputValue('#treeq'), 'Контрагенты');
    await context.close();
  });
});

describe('pages past the first', () => {
  test('search shows more, keeps its options and lists every line of a module', async () => {
    const { page, context, requests } = await openPage(russian);
    await page.fill('#search', 'Сформировать');
    await page.press('#search', 'Enter');
    await until(page, () => document.getElementById('sidemeta').textContent === '60 модулей');
    assert.ok(requests.includes('/api/search?q=Сформировать'));
    await page.click('#searchmore');
    await until(page, () => document.querySelectorAll('#sidebar .res').length > 60);
    assert.ok(requests.includes('/api/search?q=Сформировать&offset=60'));
    // 70 generated reports and no module twice.
    const paths = await page.evaluate(() => studio.state.side.search.results.map((r) => r.path));
    assert.equal(new Set(paths).size, paths.length);
    assert.ok(paths.length >= 70, String(paths.length));
    assert.equal(await page.locator('#searchmore').count(), 0);

    // The options search again; match case finds no small-letter "сформировать".
    await page.fill('#search', 'сформировать');
    await page.press('#search', 'Enter');
    await page.waitForSelector('#sidebar .res');
    await page.check('#optcase');
    await until(page, () => document.querySelector('#sidebar .empty')?.textContent.startsWith('Совпадений нет'));
    assert.ok(requests.includes('/api/search?q=сформировать&case=1'));
    await page.uncheck('#optcase');
    await page.check('#optword');
    await page.waitForSelector('#sidebar .res');
    assert.ok(requests.includes('/api/search?q=сформировать&word=1'));

    // Every matching line of one module, each opening at its line.
    await page.fill('#search', 'Контрагент');
    await page.uncheck('#optword');
    await page.waitForSelector('#sidebar .res');
    const object = page.locator('#sidebar .res[title="Catalogs/Контрагенты/Ext/ObjectModule.bsl"]');
    await object.locator('[data-expand]').click();
    await page.waitForSelector('#sidebar .resline');
    const lines = await page.locator('#sidebar .resline').evaluateAll((els) => els.map((e) => Number(e.dataset.line)));
    assert.ok(lines.length > 1, String(lines));
    assert.deepEqual(lines, [...lines].sort((a, b) => a - b));
    await page.locator('#sidebar .resline').nth(1).click();
    await until(page, (n) => studio.curLine() === n, lines[1]);
    assert.equal(await page.inputValue('#findin'), 'Контрагент');
    await context.close();
  });

  test('references to one object: exact rows of code and queries, totals and more past 80', async () => {
    const { page, context, requests } = await openPage(russian);
    await page.fill('#search', 'Справочники.Контрагенты');
    await page.click('#tab-deps');
    await page.waitForSelector('#sidebar .res');
    assert.equal(await text(page, '#sidemeta'), '80+');
    await page.waitForSelector('#sidebar .deptotal');
    const total = await text(page, '#sidebar .deptotal');
    const [, uses, modules] = total.match(/^Всего (\d+) обращени\S+ в (\d+) модул\S+$/);
    assert.ok(Number(modules) > REFERRING && Number(uses) >= Number(modules), total);
    // A group per source and module: the code's and the query texts' together.
    const split = await page.evaluate(() => studio.state.side.deps.split);
    const groups = split.code.rows + split.query.rows;
    assert.ok(split.query.rows > 0 && groups >= Number(modules), JSON.stringify(split));
    assert.equal(split.code.uses + split.query.uses, Number(uses));
    await page.click('#depsmore');
    await until(page, (n) => document.querySelectorAll('#sidebar .res').length === n, groups);
    assert.ok(requests.includes('/api/usage_of_object?category=Справочники&name=Контрагенты'));
    assert.ok(requests.includes('/api/usage_of_object?category=Справочники&name=Контрагенты&offset=80'));
    assert.equal(await page.locator('#depsmore').count(), 0);
    assert.equal(await text(page, '#sidemeta'), String(groups));
    // Only that catalog: no ДоговорыКонтрагентов, and no method of a manager.
    const objects = new Set(await page.locator('#sidebar .res .l1 b').allInnerTexts());
    assert.deepEqual([...objects], ['Справочники.Контрагенты']);

    // A pill asks for its exact object while the box shows its name.
    await page.evaluate(() => studio.openPath('CommonModules/Ссылки001/Ext/Module.bsl'));
    await page.waitForSelector('#depbar .pill');
    assert.deepEqual(await texts(page, '#depbar .pill b'), ['Контрагенты']);
    await page.click('#depbar .pill');
    await page.waitForSelector('#sidebar .res');
    assert.equal(await page.inputValue('#search'), 'Контрагенты');
    assert.equal(requests.filter((r) => r === '/api/usage_of_object?category=Справочники&name=Контрагенты').length, 2);
    await context.close();
  });
});

describe('cards', () => {
  test('a form named on a card opens its module', async () => {
    const { page, context } = await openPage(russian);
    await page.evaluate(() => studio.openPath('Catalogs/Контрагенты/Ext/ObjectModule.bsl'));
    await page.click('#tab-meta');
    await page.waitForSelector('#sidebar [data-form]');
    await page.click('#sidebar [data-form="ФормаЭлемента"]');
    await until(page, () => studio.current()?.path === 'Catalogs/Контрагенты/Forms/ФормаЭлемента/Ext/Form/Module.bsl');
    await context.close();
  });
});

describe('a configuration in English', () => {
  test('English collection words give references; cards name standard attributes in English', async () => {
    const { page, context, requests } = await openPage(english);
    await page.evaluate(() => studio.openPath('CommonModules/UsersServer/Ext/Module.bsl'));
    await page.waitForSelector('#depbar .pill');
    assert.deepEqual(await page.locator('#depbar .pill').evaluateAll((els) => els.map((e) => e.textContent)),
      ['Справочники.Users2', 'Справочники.Контрагенты1']);
    await page.locator('#depbar .pill', { hasText: 'Users' }).click();
    await page.waitForSelector('#sidebar .res');
    assert.ok(requests.includes('/api/usage_of_object?category=Справочники&name=Users'));
    assert.equal(await text(page, '#sidebar .res .l1 b'), 'Справочники.Users');
    assert.equal(await text(page, '#sidebar .res .l2'), 'Общие модули.UsersServer, модуль, строка 2');

    // The English form of the query names the same object.
    await page.fill('#search', 'Catalog.Users');
    await page.click('#tab-tree');
    await page.click('#tab-deps');
    await until(page, () => document.querySelector('#sidebar .sidenote')?.textContent === 'Где упоминается «Catalog.Users»');
    assert.equal(await text(page, '#sidebar .res .l1 b'), 'Справочники.Users');

    await page.evaluate(() => studio.openPath('Catalogs/Контрагенты/Ext/ObjectModule.bsl'));
    await page.click('#tab-meta');
    await page.waitForSelector('#sidebar .card-head');
    const standard = await page.locator('#sidebar details', { hasText: 'Стандартные реквизиты' }).locator('.chip').allInnerTexts();
    assert.ok(standard.includes('Code') && standard.includes('Description') && standard.includes('DeletionMark'),
      standard.join(', '));
    await context.close();
  });
});

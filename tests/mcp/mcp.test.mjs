// `korvalis mcp` driven by the official MCP TypeScript client over its stdio
// transport, on an installation indexed from the demo export.
//
// Run by ctest from the build folder (after `npm ci` there):
//   KORVALIS_EXE=.../korvalis KORVALIS_DEMO=.../examples/demo node --test mcp.test.mjs

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const exe = process.env.KORVALIS_EXE;
const demo = process.env.KORVALIS_DEMO;
let root, env, client, transport;
const PROBLEMS_MODULE = 'DataProcessors/Проверки/Ext/ObjectModule.bsl';

before(async () => {
  assert.ok(exe && demo, 'KORVALIS_EXE and KORVALIS_DEMO must be set');
  root = mkdtempSync(join(tmpdir(), 'korvalis-mcp-'));
  cpSync(demo, join(root, 'src'), { recursive: true });
  // One module with an error and a warning of the checks, for list_problems.
  mkdirSync(join(root, 'src', 'DataProcessors', 'Проверки', 'Ext'), { recursive: true });
  writeFileSync(join(root, 'src', PROBLEMS_MODULE),
    'Процедура Обработать() Экспорт\n\tОбщегоНазначенияСервер.НетТакогоМетода();\nКонецПроцедуры\n\n' +
    'Процедура Забытая()\nКонецПроцедуры\n');
  writeFileSync(join(root, 'settings.json'), JSON.stringify({ data_dir: 'data', source_dir: 'src' }));
  env = { ...process.env, KORVALIS_SETTINGS: join(root, 'settings.json') };
  delete env.ONEC_ANALYSIS;
  execFileSync(exe, ['index', '--skip-dump'], { env, cwd: root, stdio: 'pipe' });

  transport = new StdioClientTransport({ command: exe, args: ['mcp'], env, cwd: root, stderr: 'pipe' });
  transport.stderr.resume();  // diagnostics: not part of the protocol
  client = new Client({ name: 'korvalis-tests', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const call = (name, args) => client.callTool({ name, arguments: args });
const value = (result) => {
  assert.equal(result.isError ?? false, false, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  const parsed = JSON.parse(result.content[0].text);
  // The same value as structured content; lists stand under "result".
  assert.deepEqual(Array.isArray(parsed) ? result.structuredContent.result : result.structuredContent, parsed);
  return parsed;
};

test('initialize: server, tools capability, Russian instructions', () => {
  assert.equal(client.getServerVersion().name, 'korvalis');
  assert.ok(client.getServerCapabilities().tools);
  assert.match(client.getInstructions(), /только читают конфигурацию/);
});

test('tools/list: the sixteen read-only tools with their schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['search_symbols', 'search_code', 'read_module', 'find_references',
    'get_object_metadata', 'find_objects', 'find_definition', 'find_usages', 'read_method', 'call_hierarchy',
    'list_problems', 'changes_since', 'method_history', 'find_object_usages', 'find_attribute_usages',
    'list_extensions']);
  for (const t of tools) {
    assert.equal(t.annotations.readOnlyHint, true, t.name);
    assert.match(t.description, /[А-Яа-я]/, t.name);
  }
  const read = tools[2].inputSchema;
  assert.deepEqual(read.required, ['module_id']);
  assert.equal(read.properties.line_count.maximum, 160);
  assert.equal(read.properties.module_id.type, 'integer');
});

test('tools/call: every tool on the demo', async () => {
  const symbols = value(await call('search_symbols', { query: 'значениереквизитаобъекта' }));
  assert.equal(symbols.length, 1);
  assert.equal(symbols[0].line, 34);

  const hits = value(await call('search_code', { query: 'НайтиПоРеквизиту', limit: 3 }));
  assert.ok(hits.length >= 1 && hits.length <= 3);
  const id = hits[0].module_id;

  const mod = value(await call('read_module', { module_id: id, start_line: 2, line_count: 3 }));
  assert.equal(mod.path, hits[0].path);
  assert.equal(mod.start_line, 2);
  assert.deepEqual(mod.code.split('\n').map((l) => l.split(':')[0]), ['2', '3', '4']);

  const refs = value(await call('find_references', { query: 'Контрагенты' }));
  assert.ok(refs.length > 0);
  assert.ok(refs.every((r) => r.object_name === 'Контрагенты'));

  const card = value(await call('get_object_metadata', { name: 'Справочник.Контрагенты' }));
  assert.match(card.text, /^Справочник\.Контрагенты/);
  assert.match(card.text, /ТЧ КонтактныеЛица/);

  const objects = value(await call('find_objects', { query: 'Номенклатур', limit: 5 }));
  assert.equal(objects[0].name, 'Номенклатура');
});

// A module path as the program writes it, with the system's separator:
// KORVALIS_PATH_SEPARATOR is "\\" when the program runs on Windows.
const native = (path) => path.replaceAll('/', process.env.KORVALIS_PATH_SEPARATOR ?? '/');

test('find_definition and find_usages: from a call to its method and back', async () => {
  const server = native('CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl');
  const order = native('Documents/ЗаказПокупателя/Ext/ObjectModule.bsl');
  // Line 29 of the order's module calls ОбщегоНазначенияСервер.СообщитьПользователю at column 27.
  const [target] = value(await call('find_definition', { path: order, line: 29, column: 30 }));
  assert.equal(target.path, server);
  assert.equal(target.name, 'СообщитьПользователю');
  assert.equal(target.line, 11);
  assert.equal(target.export, true);
  assert.equal(target.resolved, true);
  assert.deepEqual(value(await call('find_definition', { path: order, line: 29, column: 1 })), []);

  const all = value(await call('find_usages', { path: server, line: target.line }));
  assert.deepEqual(all.method, { module_id: target.module_id, path: server, name: 'СообщитьПользователю', line: 11,
    export: true });
  assert.equal(all.total, 8);
  assert.equal(all.items.length, 8);
  assert.ok(all.items.some((u) => u.path === order && u.line === 29 && u.col === 27));
  assert.ok(all.items.every((u) => u.text.includes('СообщитьПользователю')));
  const sorted = [...all.items].sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : a.line - b.line || a.col - b.col));
  assert.deepEqual(all.items, sorted);

  // By name, in any letter case, one page of three from the second.
  const page = value(await call('find_usages', { path: server, name: 'сообщитьпользователю', offset: 1, limit: 3 }));
  assert.equal(page.total, 8);
  assert.deepEqual(page.items, all.items.slice(1, 4));
});

test('find_object_usages and find_attribute_usages: code and query texts', async () => {
  const object = value(await call('find_object_usages', { object: 'Справочник.Контрагенты' }));
  assert.equal(object.kind, 'Справочники');
  assert.ok(object.totals.code.uses > 0 && object.totals.query.uses > 0);
  assert.ok(object.items.some((i) => i.source === 'query') && object.items.some((i) => i.source === 'code'));
  const queries = value(await call('find_object_usages', { object: 'Catalogs.Контрагенты', source: 'query' }));
  assert.ok(queries.items.length > 0 && queries.items.every((i) => i.source === 'query'));
  const inn = value(await call('find_attribute_usages', { object: 'Справочник.Контрагенты', attribute: 'ИНН' }));
  const manager = native('Catalogs/Контрагенты/Ext/ManagerModule.bsl');
  assert.ok(inn.items.some((i) => i.how === 'query' && i.module === manager && i.line === 24));
  assert.ok(inn.items.some((i) => i.how === 'form_object'));
});

test('find_usages: the platform\'s callers and the callbacks, each with its kind', async () => {
  const server = native('CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl');
  // The scheduled job's handler: no call in the code, one binding in the XML.
  const job = value(await call('find_usages', { path: server, name: 'ОчисткаУстаревшихЦен' }));
  assert.equal(job.total, 1);
  assert.deepEqual(job.items, [{ module_id: null, path: native('ScheduledJobs/ОчисткаУстаревшихЦен.xml'), line: 13,
    col: 1, text: 'Регламентное задание ОчисткаУстаревшихЦен', kind: 'scheduled_job' }]);
  const check = value(await call('find_usages', { path: server, line: 94 }));
  assert.deepEqual(check.items.map((u) => [u.kind, u.text, u.module_id]),
    [['subscription', 'Подписка на событие ПроверкаДатыДокумента', null]]);
  // A handler named in a string: the place is the name's first letter inside it.
  const form = native('CommonForms/ИсторияЦен/Ext/Form/Module.bsl');
  const back = value(await call('find_usages', { path: form, name: 'ЗагрузитьПрайсЛистПослеПомещенияФайла' }));
  assert.deepEqual(back.items.map((u) => [u.path, u.line, u.col, u.kind]), [[form, 28, 41, 'callback']]);
  assert.equal(value(await call('find_definition', { path: form, line: 28, column: 45 }))[0].line, 38);
  // Plain calls say so.
  const plain = value(await call('find_usages', { path: server, name: 'СообщитьПользователю' }));
  assert.ok(plain.items.every((u) => u.kind === 'call'));
});

test('read_method and call_hierarchy: a method\'s text, its callers and its callees', async () => {
  const server = native('CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl');
  const order = native('Documents/ЗаказПокупателя/Ext/ObjectModule.bsl');
  // By path, by the common module's name, and as an object: the same method.
  const method = value(await call('read_method', { module: server, name: 'сообщитьпользователю' }));
  assert.equal(method.name, 'СообщитьПользователю');
  assert.equal(method.line, 11);
  assert.equal(method.end, 23);
  assert.equal(method.export, true);
  const lines = method.text.split('\n');
  assert.equal(lines.length, 23 - 11 + 1);
  assert.match(lines[0], /^Процедура СообщитьПользователю\(/);
  assert.match(lines.at(-1), /^КонецПроцедуры/);
  assert.deepEqual(value(await call('read_method', { module: 'ОбщегоНазначенияСервер', name: 'СообщитьПользователю' })), method);
  assert.deepEqual(value(await call('read_method', { module: 'ОбщийМодуль.ОбщегоНазначенияСервер', name: 'СообщитьПользователю' })),
    method);
  const inOrder = value(await call('read_method', { module: 'Документ.ЗаказПокупателя', name: 'ПередЗаписью' }));
  assert.equal(inOrder.path, order);

  // Incoming: the eight calls under the methods that make them; outgoing: the call of line 29.
  const incoming = value(await call('call_hierarchy', { path: server, name: 'СообщитьПользователю' }));
  assert.equal(incoming.method.line, 11);
  assert.equal(incoming.total, 8);
  assert.equal(incoming.callers.reduce((n, c) => n + c.calls.length, 0), 8);
  const caller = incoming.callers.find((c) => c.path === order);
  assert.equal(caller.name, inOrder.name);
  assert.ok(caller.calls.some((c) => c.line === 29 && c.col === 27));
  const outgoing = value(await call('call_hierarchy', { path: order, line: 29, direction: 'outgoing' }));
  assert.equal(outgoing.method.name, inOrder.name);
  assert.ok(outgoing.items.some((c) => c.line === 29 && c.target.path === server && c.target.line === 11));
});

test('tool failures are results with isError and the Russian message', async () => {
  const cases = [
    [{ name: 'read_module', arguments: { module_id: 999999 } }, 'Модуль не найден'],
    [{ name: 'get_object_metadata', arguments: { name: 'Документ.Несуществующий' } }, 'Объект не найден'],
    [{ name: 'search_symbols', arguments: {} }, 'Инструменту search_symbols не передан аргумент query'],
    [{ name: 'read_module', arguments: { module_id: 'один' } }, 'Аргумент module_id должен быть целым числом'],
    [{ name: 'find_definition', arguments: { path: 'Нет/Такого.bsl', line: 1, column: 1 } }, 'Модуль не найден'],
    [{ name: 'find_usages', arguments: { path: 'CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl', line: 12 } },
      'Метод не найден'],
    [{ name: 'find_usages', arguments: { path: 'CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl' } },
      'Укажите строку объявления (line) или имя метода (name)'],
    [{ name: 'read_method', arguments: { module: 'Справочник.Несуществующий', name: 'А' } }, 'Модуль не найден'],
    [{ name: 'read_method', arguments: { module: 'ОбщегоНазначенияСервер', name: 'НетТакого' } }, 'Метод не найден'],
    [{ name: 'call_hierarchy', arguments: { path: 'CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl', line: 11,
      direction: 'вверх' } }, 'Направление direction: incoming (кто вызывает) или outgoing (что вызывает)'],
    [{ name: 'call_hierarchy', arguments: { path: 'CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl', line: 5 } },
      'Метод не найден'],
  ];
  for (const [params, message] of cases) {
    const r = await client.callTool(params);
    assert.equal(r.isError, true, JSON.stringify(params));
    assert.equal(r.content[0].text, message);
  }
  await assert.rejects(call('drop_tables', {}), (e) => e.code === -32602);
});

test('malformed lines get JSON-RPC errors and the server keeps serving', async () => {
  // The client reads only well-formed messages; a tap beside it sees every line.
  const lines = [];
  let tail = '';
  const tap = (chunk) => {
    tail += chunk;
    let at;
    while ((at = tail.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(tail.slice(0, at)));
      tail = tail.slice(at + 1);
    }
  };
  transport._process.stdout.on('data', tap);
  transport.onerror = () => {};  // an answer with id null is not one the client can match
  const raw = [
    ['{"jsonrpc": "2.0", "id": 901, "method"', -32700],
    ['[1, 2]', -32600],
    ['{"jsonrpc": "2.0", "id": 902}', -32600],
    ['{"jsonrpc": "2.0", "id": 903, "method": "resources/list"}', -32601],
    ['{"jsonrpc": "2.0", "id": 904, "method": "tools/call", "params": {"name": "nope"}}', -32602],
  ];
  for (const [line] of raw) transport._process.stdin.write(line + '\n');
  assert.equal(value(await call('find_objects', { query: 'Контрагенты' }))[0].name, 'Контрагенты');
  transport._process.stdout.off('data', tap);

  const errors = lines.flat().filter((m) => m.error).map((m) => m.error.code);
  assert.deepEqual(errors, [-32700, -32600, -32600, -32600, -32601, -32602]);
  assert.equal((await client.listTools()).tools.length, 16);
});

test('list_problems: the checks of the last rebuild, filtered by path, object and rule', async () => {
  const all = value(await call('list_problems', {}));
  assert.deepEqual(all.map((p) => [p.rule, p.severity, p.path, p.line, p.col]), [
    ['KV001', 'error', PROBLEMS_MODULE, 2, 25],
    ['KV008', 'warning', PROBLEMS_MODULE, 5, 11],
  ]);
  assert.equal(all[0].message, 'Метод «НетТакогоМетода» не найден в общем модуле «ОбщегоНазначенияСервер»');
  assert.ok(Number.isInteger(all[0].module_id));
  assert.deepEqual(value(await call('list_problems', { rule: 'KV008' })).map((p) => p.line), [5]);
  assert.equal(value(await call('list_problems', { object: 'Обработка.Проверки' })).length, 2);
  assert.equal(value(await call('list_problems', { object: 'Справочник.Проверки' })).length, 0);
  assert.equal(value(await call('list_problems', { path: 'catalogs/' })).length, 0);
  assert.equal(value(await call('list_problems', { limit: 1 })).length, 1);
});

test('list_extensions: a base without extensions has none', async () => {
  assert.deepEqual(value(await call('list_extensions', {})), []);
});

// Last: it changes the export and indexes it again.
test('changes_since and method_history: the history the index keeps', async () => {
  const everything = value(await call('changes_since', { since: '2000-01-01', limit: 2 }));
  assert.equal(everything.from, null);
  assert.equal(everything.objects.length, 2);
  assert.equal(everything.truncated, true);
  assert.ok(everything.objects.every((o) => o.status === 'added'));

  const path = 'CommonModules/ОбщегоНазначенияСервер/Ext/Module.bsl';
  const file = join(root, 'src', ...path.split('/'));
  const line = 'Return ЗначенияРеквизитовОбъекта(Ссылка, ИмяРеквизита)[ИмяРеквизита];';
  writeFileSync(file, readFileSync(file, 'utf8').replace(line, line + ' // правка'));
  execFileSync(exe, ['index', '--skip-dump'], { env, cwd: root, stdio: 'pipe' });

  const method = value(await call('method_history', { path: native(path), line: 36 }));
  assert.equal(method.method, 'ЗначениеРеквизитаОбъекта');
  assert.deepEqual(method.versions.map((v) => v.status), ['changed', 'added']);
  assert.deepEqual(value(await call('method_history', { path, name: 'значениереквизитаобъекта' })).versions, method.versions);

  const since = value(await call('changes_since', { since: method.versions[1].id }));
  assert.equal(since.from.id, method.versions[1].id);
  assert.deepEqual(since.objects.map((o) => [o.name, o.status]), [['ОбщегоНазначенияСервер', 'changed']]);
  assert.deepEqual(since.objects[0].modules[0].methods.map((m) => [m.name, m.status]),
    [['ЗначениеРеквизитаОбъекта', 'changed']]);

  const wrong = await call('changes_since', { since: 'вчера' });
  assert.equal(wrong.isError, true);
  assert.match(wrong.content[0].text, /Укажите версию/);
});

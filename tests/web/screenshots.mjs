// PNGs of the page's main states for a look by eye: the studio on the demo
// export, the same headless Chromium as the tests. The AI panel's answers
// are scripted in the page, so no model server is needed.
//   node tests/web/screenshots.mjs OUT_DIR

import fs from 'node:fs';
import path from 'node:path';
import { launch, makeInstallation, startStudio } from './studio.mjs';

const out = path.resolve(process.argv[2] || 'build/screenshots');
fs.mkdirSync(out, { recursive: true });
const studio = await startStudio(makeInstallation({ reports: 0 }));
const browser = await launch();

// Until the studio reports its features, the composition view is shown as
// it would be with metadata built; the model list offers one model.
async function page(width, height, theme) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: theme });
  const p = await context.newPage();
  await p.route('**/api/features', async (route) => {
    const reply = await route.fetch();
    if (reply.status() === 404) await route.fulfill({ json: { metadata: true, bsl_ls: false, remote_ai: false } });
    else await route.fulfill({ response: reply });
  });
  await p.route('**/api/models', (route) => route.fulfill({ json: { models: [{ id: 'qwen2.5-coder:7b', label: 'Qwen2.5 Coder 7B' }] } }));
  await p.goto(studio.url);
  await p.waitForSelector('[data-cat="Catalogs"]', { state: 'attached' });
  return p;
}

async function shot(p, name) {
  await p.waitForTimeout(150);
  await p.screenshot({ path: path.join(out, name + '.png') });
  console.log(path.join(out, name + '.png'));
}

async function openManager(p) {
  if (!(await p.locator('#side').isVisible())) await p.click('#tab-tree');
  await p.click('[data-cat="Catalogs"]');
  await p.click('[data-obj="Контрагенты"]');
  await p.locator('#modlist .row.mod', { hasText: 'Модуль менеджера' }).click();
  await p.waitForSelector('#codeview .cm-line');
}

const line = (o) => JSON.stringify(o) + '\n';
const SOURCES = [
  { id: 0, path: 'Catalogs/Контрагенты/Ext/ObjectModule.bsl', reason: 'найдено по словам: ИНН, проверка' },
  { id: 0, path: 'Catalogs/Контрагенты/Ext/ManagerModule.bsl', reason: 'найдено по словам: ИНН' },
];
const ANSWER = 'ИНН проверяется в функции `ПроверитьИНН` модуля объекта: ' +
  'Catalogs/Контрагенты/Ext/ObjectModule.bsl (стр. 62). Поиск по ИНН — Catalogs/Контрагенты/Ext/ManagerModule.bsl:15.\n\n' +
  '### Куда добавить проверку\nБезопаснее всего — **в обработку проверки заполнения**, перехватом в расширении:\n' +
  '```bsl\n&После("ОбработкаПроверкиЗаполнения")\nПроцедура Расш1_ОбработкаПроверкиЗаполнения(Отказ, ПроверяемыеРеквизиты)\n' +
  '\tЕсли Не ПроверитьИНН(ИНН) Тогда\n\t\tОтказ = Истина; // сообщение уже выдано\n\tКонецЕсли;\nКонецПроцедуры\n```\n' +
  'Проверьте доработку в тестовой базе.';
const DIAGNOSTICS = Array.from({ length: 3 }, (_, i) =>
  ({ line: 2 + i, character: 1, severity: i ? 'Warning' : 'Error', code: ['ParseError', 'LineLength', 'MissingSpace'][i],
    message: ['Синтаксическая ошибка', 'Строка слишком длинная', 'Нет пробела после запятой'][i] }));
const RESULT = {
  type: 'result', status: 'errors', module_id: 0, object_name: 'Контрагенты', method: 'ПередЗаписью', method_line: 18, mode: 'Перед',
  code: '&Перед("ПередЗаписью")\nПроцедура Расш1_ПередЗаписью(Отказ)\n\tЕсли ПустаяСтрока(КПП) И ЭтоЮрЛицо Тогда\n' +
    '\t\tОтказ = Истина;\n\tКонецЕсли;\nКонецПроцедуры',
  explanation: 'Перед записью проверяется **КПП** юрлица; без него запись отменяется.',
  checks: [{ level: 'ok', text: 'Аннотация &Перед("ПередЗаписью") на месте' }, { level: 'warn', text: 'Имя метода без префикса расширения' },
    { level: 'error', text: 'BSL Language Server нашёл синтаксическую ошибку' }],
  bsl: { status: 'ok', diagnostics: DIAGNOSTICS, message: '' },
};

// The AI stream requests answer with the given lines; open: the stream
// stays open after them.
async function scriptAI(p, url, lines, open) {
  await p.evaluate(([url, lines, open]) => {
    const real = window.fetch;
    window.fetch = (u, init) => {
      if (u !== url) return real(u, init);
      const body = new ReadableStream({
        start(c) {
          for (const l of lines) c.enqueue(new TextEncoder().encode(l));
          if (!open) c.close();
        },
      });
      return Promise.resolve(new Response(body, { status: 200 }));
    };
  }, [url, lines, open]);
}

async function moduleId(p, path) { return p.evaluate((path) => studio.resolvePath(path).then((r) => r.id), path); }

async function chatShots(p, theme) {
  await openManager(p);
  await p.click('#select');
  const sources = [];
  for (const s of SOURCES) sources.push({ ...s, id: await moduleId(p, s.path) });
  await scriptAI(p, '/api/ask_stream', [line({ type: 'sources', sources }),
    ...ANSWER.match(/[\s\S]{1,40}/g).map((t) => line({ type: 'delta', text: t })), line({ type: 'done' })]);
  await p.fill('#prompt', 'Где при записи контрагента проверяется ИНН и куда добавить свою проверку?');
  await p.click('#askbtn');
  await p.waitForSelector('.msg.ai:not(.streaming)');
  await shot(p, `chat-answer-${theme}`);

  await p.reload();
  await p.waitForSelector('[data-cat="Catalogs"]', { state: 'attached' });
  await p.click('#newchat');                    // the conversation outlives the reload: a new one
  await scriptAI(p, '/api/ask_stream', [line({ type: 'sources', sources: [] }), line({ type: 'tool', name: 'search_code', step: 1 }),
    line({ type: 'tool', name: 'read_module', step: 2 })], true);
  await p.fill('#prompt', 'Какие модули вызывают НайтиПоИНН?');
  await p.click('#askbtn');
  await p.waitForFunction(() => document.querySelector('.msg.ai .md').textContent.includes('шаг 2'));
  await shot(p, `chat-agent-${theme}`);
  await p.click('#askbtn');

  await p.reload();
  await p.waitForSelector('[data-cat="Catalogs"]', { state: 'attached' });
  await p.click('#newchat');                    // the conversation outlives the reload: a new one
  await p.click('#mode-ext');
  await openManager(p);
  await p.evaluate(() => studio.openPath('Catalogs/Контрагенты/Ext/ObjectModule.bsl', 20));
  await p.waitForFunction(() => studio.current()?.path.endsWith('ObjectModule.bsl'));
  const id = await p.evaluate(() => studio.current().id);
  await scriptAI(p, '/api/extension_stream', [line({ type: 'stage', text: 'Собираю метаданные и контекст' }),
    line({ type: 'round', n: 1, text: 'Пишу код' }), line({ type: 'checks', checks: RESULT.checks, bsl: RESULT.bsl }),
    line({ ...RESULT, module_id: id }), line({ type: 'done' })]);
  await p.fill('#prompt', 'Не записывать юрлицо без КПП и показывать понятное сообщение');
  await p.click('#askbtn');
  await p.waitForSelector('.msg.result');
  await shot(p, `extension-result-${theme}`);
}

try {
  for (const theme of ['light', 'dark']) {
    const c = await page(1600, 860, theme);
    await chatShots(c, theme);
    await c.context().close();
  }
  for (const theme of ['light', 'dark']) {
    const p = await page(1600, 860, theme);
    await shot(p, `tree-${theme}`);
    await openManager(p);
    await p.fill('#findin', 'ИНН');
    await p.waitForSelector('#findcount:not([hidden])');
    await shot(p, `module-find-${theme}`);
    await p.fill('#search', 'Контрагенты');
    await p.press('#search', 'Enter');
    await p.waitForSelector('#sidebar .res');
    await shot(p, `search-${theme}`);
    await p.click('#tab-deps');
    await p.waitForSelector('#sidebar .res');
    await shot(p, `references-${theme}`);
    await p.click('#tab-meta');
    await p.waitForSelector('#sidebar .card-head, #sidebar .empty');
    await shot(p, `composition-${theme}`);
    await p.context().close();
  }
  for (const width of [1000, 700]) {
    const p = await page(width, 760, 'light');
    await openManager(p);
    await p.click('#aitoggle');
    await shot(p, `window-${width}-ai`);
    await p.click('#aitoggle');
    await p.click('#tab-tree');
    if (!(await p.locator('#side').isVisible())) await p.click('#tab-tree');
    await shot(p, `window-${width}-tree`);
    await p.context().close();
  }
} finally {
  await browser.close();
  studio.stop();
}

// A demo installation served by the real `korvalis serve`, and a headless
// Chromium to look at it.
//
// The installation indexes a copy of examples/demo with one extra category
// of generated reports (more than a page of the tree), so paging can be
// seen on real answers.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const EXE = process.env.KORVALIS_EXE || path.join(ROOT, 'build', 'korvalis');

// playwright-core and axe-core are installed into the build folder, not
// beside these files (ctest's web_modules: BUILD/tests/web/node_modules), so
// they are loaded from there: KORVALIS_WEB_MODULES, else the folder of the
// build whose korvalis is tested.
export const MODULES = process.env.KORVALIS_WEB_MODULES || path.join(path.dirname(EXE), 'tests', 'web');
export const requireModule = createRequire(path.join(MODULES, 'package.json'));
const { chromium } = requireModule('playwright-core');

export const REPORTS = 125;  // generated objects in the category "Reports"

// A loopback port below the kernel's range for outgoing connections, so
// that no client of another test takes it before the studio binds it;
// random, so that tests running side by side rarely pick the same.
function freePort(attempts = 100) {
  const port = 20000 + Math.floor(Math.random() * 12000);
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', (e) => (attempts > 1 ? freePort(attempts - 1).then(resolve, reject) : reject(e)));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(port)));
  });
}

// Lays out the installation and builds its indexes; reports: how many
// generated reports to add to the demo export; prepare: called with the
// export folder before indexing, to add or change files.
export function makeInstallation({ reports = REPORTS, prepare } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvalis-web-'));
  const src = path.join(dir, 'src');
  fs.cpSync(path.join(ROOT, 'examples', 'demo'), src, { recursive: true });
  for (let i = 1; i <= reports; i++) {
    const name = 'Отчет' + String(i).padStart(3, '0');
    const folder = path.join(src, 'Reports', name, 'Ext');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'ObjectModule.bsl'),
      '\ufeffПроцедура Сформировать() Экспорт\r\n\tВозврат;\r\nКонецПроцедуры\r\n');
  }
  if (prepare) prepare(src);
  const settings = path.join(dir, 'settings.json');
  fs.writeFileSync(settings, JSON.stringify({
    data_dir: path.join(dir, 'data'), source_dir: src, logs_dir: path.join(dir, 'logs'), onec: { mode: 'manual' },
  }));
  const env = { ...process.env, KORVALIS_SETTINGS: settings };
  for (const v of ['ONEC_ANALYSIS', 'ONEC_STUDIO_HOST', 'ONEC_STUDIO_PASSWORD', 'KORVALIS_AI_URL', 'OLLAMA_URL',
    'KORVALIS_AI_KEY', 'KORVALIS_BSL_LS']) delete env[v];
  const inst = { dir, env };
  index(inst);
  return inst;
}

// `korvalis index --skip-dump` of the installation (again, after its export
// changed); throws with its output when it fails.
export function index(inst) {
  const r = spawnSync(EXE, ['index', '--skip-dump'], { env: inst.env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`korvalis index: ${r.status}\n${r.stdout}\n${r.stderr}`);
}

// Starts `korvalis serve` on a free port (or options.port: the port of a
// studio stopped before, to start it again); resolves when it prints its
// last start-up line. stop() resolves once the studio has ended.
export async function startStudio(inst, options = {}) {
  const port = options.port ?? await freePort();
  const child = spawn(EXE, ['serve'], { env: { ...inst.env, ONEC_STUDIO_PORT: String(port) } });
  let out = '';
  await new Promise((resolve, reject) => {
    const fail = (why) => reject(new Error(`korvalis serve: ${why}\n${out}`));
    child.stdout.on('data', (d) => { out += d; if (out.includes('Черновики: ')) resolve(); });
    child.stderr.on('data', (d) => { out += d; });
    child.on('exit', (code) => fail(`ended with ${code}`));
    setTimeout(() => fail('no start-up line in 20 s'), 20000).unref();
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    stop() { child.kill('SIGINT'); return ended; },
  };
}

// Debian's chromium from PATH. Playwright adds --no-sandbox itself when run
// as root.
export function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('chromium не найден в PATH: установите пакет chromium (scripts/install-deps.sh)');
}

// The one limit of every wait on a page that openPage opened: selectors,
// actions and until. A wait ends as soon as what it waits for holds; the
// limit only decides how long a broken page takes to fail.
export const WAIT = 15000;

// A fresh page at the studio in a browser context of its own, 1600 × 860 (as
// wide as a window where the AI panel starts shown) unless options.context
// says otherwise, once the tree has come. Options:
//   context   more options of the browser context
//   init      a script run before the page's own (a function or its text),
//             or a list of them, run in order
//   prepare   called with the page before it loads: routes, listeners
//   address   appended to the studio's root, such as '#/Catalogs/...'
//   ready     the selector to wait for, '[data-cat="Catalogs"]'; false: none
// What the page does is recorded as it goes:
//   requests  each /api/ request, its path and query decoded
//   posted    each POST as {url: its path, body: its JSON}
//   errors    the page's uncaught errors
//   failed    those errors and the answers 404 or 5xx ("404 url"), in order
export async function openPage(browser, studio, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 860 }, ...options.context });
  context.setDefaultTimeout(WAIT);
  for (const script of [options.init ?? []].flat()) await context.addInitScript(script);
  const page = await context.newPage();
  const requests = [];
  const posted = [];
  const errors = [];
  const failed = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith('/api/')) requests.push(decodeURIComponent(url.pathname + url.search));
    if (r.method() === 'POST') posted.push({ url: url.pathname, body: r.postDataJSON() });
  });
  page.on('pageerror', (e) => { errors.push(e.message); failed.push(e.message); });
  page.on('response', (r) => { if (r.status() === 404 || r.status() >= 500) failed.push(r.status() + ' ' + r.url()); });
  if (options.prepare) await options.prepare(page);
  await page.goto(studio.url + (options.address ?? ''));
  if (options.ready !== false) await page.waitForSelector(options.ready ?? '[data-cat="Catalogs"]');
  return { page, context, requests, posted, errors, failed };
}

// Waits until fn(arg), run in the page at every animation frame, holds;
// its value is the answer. Fails after WAIT.
export function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: WAIT });
}

const AXE = fs.readFileSync(requireModule.resolve('axe-core/axe.min.js'), 'utf8');

// axe-core over the whole page: the critical and serious findings but
// colour contrast (whose colours the themes fix), and those of the rules
// `also` whatever their impact, as "rule: targets".
export async function axeFindings(page, also = []) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  return page.evaluate(async (also) => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => (v.impact === 'critical' || v.impact === 'serious' || also.includes(v.id)) &&
      v.id !== 'color-contrast').map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  }, also);
}

// Waits until module `path` is open with line `line` current.
export function atLine(page, path, line) {
  return until(page, ([p, l]) => studio.current()?.path === p && studio.curLine() === l, [path, line]);
}

export function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run'],
  });
}

// ---- The code view --------------------------------------------------------

// The element of line n of the code view and the middle of its character at
// col (code points from 1), the line scrolled into view first; in the page.
//   const { x, y } = await codePoint(page, 3, 15);
export function codePoint(page, line, col) {
  return page.evaluate(async ([line, col]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const number = () => [...document.querySelectorAll('#codeview .cm-lineNumbers .cm-gutterElement')]
      .find((e) => e.textContent === String(line) && e.style.visibility !== 'hidden');
    for (let i = 0; i < 20 && !number(); i++) {
      const scroller = document.querySelector('#codeview .cm-scroller');
      scroller.scrollTop = (line - 1) * 20 - scroller.clientHeight / 2;
      await frame();
    }
    const no = number().getBoundingClientRect();
    const ln = [...document.querySelectorAll('#codeview .cm-line')].find((e) => {
      const r = e.getBoundingClientRect();
      return r.top <= no.top + no.height / 2 && r.bottom > no.top + no.height / 2;
    });
    const walker = document.createTreeWalker(ln, NodeFilter.SHOW_TEXT);
    let left = col - 1;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const chars = Array.from(node.data);
      if (left < chars.length) {
        const offset = chars.slice(0, left).join('').length;
        const range = document.createRange();
        range.setStart(node, offset);
        range.setEnd(node, offset + chars[left].length);
        const box = range.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      }
      left -= chars.length;
    }
    throw new Error(`no column ${col} on line ${line}`);
  }, [line, col]);
}

// What the code view shows: the number of the line at its vertical middle,
// the current line (its number, text and whether it is in view), the line
// numbers drawn, the page's element count and the scrollable height.
export function codeShown(page) {
  return page.evaluate(() => {
    const scroller = document.querySelector('#codeview .cm-scroller');
    const box = scroller.getBoundingClientRect();
    const numbers = [...document.querySelectorAll('#codeview .cm-lineNumbers .cm-gutterElement')]
      .filter((e) => e.style.visibility !== 'hidden' && /^\d+$/.test(e.textContent));
    const mid = box.top + box.height / 2;
    const middle = numbers.find((e) => { const r = e.getBoundingClientRect(); return r.top <= mid && r.bottom > mid; });
    const curNo = document.querySelector('#codeview .cm-lineNumbers .cm-gutterElement.cm-cur');
    const cur = document.querySelector('#codeview .cm-line.cm-cur');
    const drawn = numbers.map((e) => Number(e.textContent));
    const curBox = cur?.getBoundingClientRect();
    return {
      middle: middle ? Number(middle.textContent) : 0,
      cur: cur && curNo ? { line: Number(curNo.textContent), text: cur.textContent,
        inView: curBox.top >= box.top && curBox.bottom <= box.bottom } : null,
      drawn: drawn.length,
      consecutive: drawn.every((n, i) => i === 0 || n === drawn[i - 1] + 1),
      first: drawn[0], last: drawn.at(-1),
      elements: document.getElementsByTagName('*').length,
      height: scroller.scrollHeight,
    };
  });
}

// Chooses line n's item in the outline of the procedure button.
export async function chooseInOutline(page, line) {
  if (!(await page.locator('#outline').isVisible())) await page.click('#symbols');
  await page.click(`#outlinelist [data-oline="${line}"]`);
}

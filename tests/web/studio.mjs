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
  const r = spawnSync(EXE, ['index', '--skip-dump'], { env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`korvalis index: ${r.status}\n${r.stdout}\n${r.stderr}`);
  return { dir, env };
}

// Starts `korvalis serve` on a free port; resolves when it prints its last
// start-up line.
export async function startStudio(inst) {
  const port = await freePort();
  const child = spawn(EXE, ['serve'], { env: { ...inst.env, ONEC_STUDIO_PORT: String(port) } });
  let out = '';
  await new Promise((resolve, reject) => {
    const fail = (why) => reject(new Error(`korvalis serve: ${why}\n${out}`));
    child.stdout.on('data', (d) => { out += d; if (out.includes('Черновики: ')) resolve(); });
    child.stderr.on('data', (d) => { out += d; });
    child.on('exit', (code) => fail(`ended with ${code}`));
    setTimeout(() => fail('no start-up line in 20 s'), 20000).unref();
  });
  return {
    url: `http://127.0.0.1:${port}/`,
    stop() { child.kill('SIGINT'); },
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

export function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run'],
  });
}

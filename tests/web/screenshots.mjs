// PNGs of the page's main states for a look by eye: the studio on the demo
// export, the same headless Chromium as the tests.
//   node tests/web/screenshots.mjs OUT_DIR

import fs from 'node:fs';
import path from 'node:path';
import { launch, makeInstallation, startStudio } from './studio.mjs';

const out = path.resolve(process.argv[2] || 'build/screenshots');
fs.mkdirSync(out, { recursive: true });
const studio = await startStudio(makeInstallation({ reports: 0 }));
const browser = await launch();

// Until the studio reports its features, the composition view is shown as
// it would be with metadata built.
async function page(width, height, theme) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: theme });
  const p = await context.newPage();
  await p.route('**/api/features', async (route) => {
    const reply = await route.fetch();
    if (reply.status() === 404) await route.fulfill({ json: { metadata: true, bsl_ls: false, remote_ai: false } });
    else await route.fulfill({ response: reply });
  });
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
  await p.waitForSelector('#code .ln');
}

try {
  for (const theme of ['light', 'dark']) {
    const p = await page(1400, 860, theme);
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

import fs from 'node:fs';
import { launch, makeInstallation, openPage, startStudio, until, requireModule } from './studio.mjs';
const AXE = fs.readFileSync(requireModule.resolve('axe-core/axe.min.js'), 'utf8');
const studio = await startStudio(makeInstallation({ reports: 0 }));
const browser = await launch();
const { page } = await openPage(browser, studio, { prepare: async (p) => {
  await p.route('**/api/models', (r) => r.fulfill({ json: { models: [{ id: 'f', label: 'F' }] } }));
  await p.route('**/api/ask_stream', (r) => r.fulfill({ contentType: 'application/x-ndjson', body: JSON.stringify({ type: 'delta', text: 'Так:\n```bsl\nА = 1;' + ' Б = 2;'.repeat(60) + '\n```\n' }) + '\n{"type":"done"}\n' }));
} });
await until(page, () => document.getElementById('model').value === 'f');
await page.fill('#prompt', 'x'); await page.click('#askbtn');
await page.waitForSelector('.cbcode');
await page.evaluate(AXE);
for (const theme of ['light', 'dark']) {
  await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
  const r = await page.evaluate(async () => (await axe.run(document, { resultTypes: ['violations'] })).violations.map((v) => v.id + ' ' + v.impact + ': ' + v.nodes.map((n) => n.target.join(' ')).slice(0, 8).join(', ')));
  console.log(theme, r);
}
await browser.close(); studio.stop();

// The viewer's open of module BIG as a user's browser does it: headless
// Chromium driven over its debugging socket with nothing but Target and
// Runtime, so no network inspection is on (a driver such as playwright
// turns it on, and Chromium then keeps and decodes its own copy of every
// answer: some 15 ms for a 3.7 MB module). Prints the median and p90 of
// RUNS rounds, each in a fresh tab, of the same figure as bench/viewer.mjs's
// "open": from the call that opens the module to the end of the first frame
// that shows its lines coloured; and of the answer alone.
//   node --experimental-websocket bench/viewer_plain.mjs URL BIG RUNS

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [url, big, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvalis-viewer-plain-'));
const chromium = spawn(process.env.CHROMIUM || '/usr/bin/chromium', [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--remote-debugging-port=0',
  `--user-data-dir=${profile}`, '--window-size=1400,900', 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
// However the rounds end, the browser and its profile go: closed and waited
// for after the rounds; on a failure killed, and the profile removed as far
// as the browser's last writes let.
const gone = new Promise((r) => chromium.once('exit', r));
const cleanUp = () => {
  chromium.kill('SIGKILL');
  try {
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 50 });
  } catch {
    // a file the dying browser wrote last
  }
};
process.on('exit', cleanUp);
const socketUrl = await new Promise((resolve, reject) => {
  let err = '';
  chromium.stderr.on('data', (d) => {
    err += d;
    const m = err.match(/DevTools listening on (ws:\/\/\S+)/);
    if (m) resolve(m[1]);
  });
  chromium.on('exit', () => reject(new Error(`chromium ended: ${err}`)));
});

const ws = new WebSocket(socketUrl);
await new Promise((r) => ws.addEventListener('open', r, { once: true }));
let next = 0;
const waiting = new Map();
ws.addEventListener('message', (e) => {
  const m = JSON.parse(e.data);
  if (m.id && waiting.has(m.id)) {
    const { resolve, reject } = waiting.get(m.id);
    waiting.delete(m.id);
    if (m.error) reject(new Error(JSON.stringify(m.error)));
    else resolve(m.result);
  }
});
const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
  const id = ++next;
  waiting.set(id, { resolve, reject });
  ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
});
const evaluate = async (session, expression) => {
  const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, session);
  if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
  return r.result.value;
};

const OPEN = `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const t0 = performance.now();
  await studio.openModule(${Number(big)});
  await frame();
  for (let i = 0; i < 100 && !document.querySelector('#codeview .cm-line .kw'); i++) await frame();
  const t1 = performance.now();
  const answer = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.startsWith('/api/module')).pop();
  return { open: t1 - t0, answer: answer.responseEnd - t0 };
})()`;
const READY = `new Promise((resolve) => { const end = Date.now() + 1000; const look = () => window.studio && document.querySelector('#stats')?.textContent.startsWith('Индекс:') ? resolve(true) : Date.now() > end ? resolve(false) : setTimeout(look, 20); look(); })`;

const opens = [], answers = [];
for (let i = 0; i < runs; i++) {
  const { targetId } = await send('Target.createTarget', { url });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  // The tab may still be on its way to URL: a context that goes away is asked again.
  const deadline = Date.now() + 30000;
  for (;;) {
    if (Date.now() > deadline) throw new Error(`the studio's page at ${url} did not come up in 30 s`);
    try {
      if (await evaluate(sessionId, READY)) break;
    } catch (e) {
      if (!String(e.message).includes('context')) throw e;
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  const r = await evaluate(sessionId, OPEN);
  opens.push(r.open);
  answers.push(r.answer);
  await send('Target.closeTarget', { targetId });
}
await send('Browser.close').catch(() => {});
ws.close();
await gone;
cleanUp();

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => { const s = sorted(xs); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const p90 = (xs) => { const s = sorted(xs); return s[Math.min(s.length - 1, Math.floor(s.length * 0.9))]; };
console.log(`without network inspection (${runs} rounds): open, call to shown ${median(opens).toFixed(1)} ms ` +
  `(p90 ${p90(opens).toFixed(1)}; ${opens.filter((x) => x < 100).length} of ${runs} under 100), ` +
  `of it the answer ${median(answers).toFixed(1)} ms`);

// The page side of bench/viewer.sh: opens the studio at URL in headless
// Chromium and measures the code viewer on module BIG (OTHER is the tab it
// switches away to), RUNS rounds, each in a fresh page; and the page itself:
// its bundle's size, the start page's first paint, the Tab stops from the
// top of the page to the question box.
//   node bench/viewer.mjs URL BIG OTHER LINES RUNS [BEFORE_PAGE]
// LINES is BIG's number of lines: the last one is asked for to see whether
// it can be reached. With BEFORE_PAGE (the HTML of an earlier page) every
// round is run twice, once with each page served at "/", alternating, and
// the figures are printed side by side; both pages are handed to the
// browser the same way (today's as the studio serves it, fetched once).
// How each figure is taken, inside the page:
//   shown      from the moment the last byte of the module's answer has
//              come (its resource timing's responseEnd) to the end of the
//              first frame that draws the module with its lines in view
//              coloured (a timer queued in the next animation frame, until
//              keywords are drawn coloured)
//   open       the same end, from the call that opens the module (the
//              answer included); the answer alone is printed under it
//   tab back, find step
//              the action run at the start of a frame (in an animation frame
//              callback) until that frame is drawn, so waiting for the
//              display's next frame is not counted
//   scroll     the main thread's work per frame while the code area is
//              scrolled, from the browser's trace (ProxyMain::BeginMainFrame:
//              scroll events, style, layout, paint)

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from '../tests/web/studio.mjs';

const [url, big, other, linesText, runsText, beforePage] = process.argv.slice(2);
const lines = Number(linesText);
const runs = Number(runsText || 5);
const TERM = 'Возврат';

// Medians and p90 of the figures taken (a page that reported no paint
// time gives none).
function median(xs) {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
}
function p90(xs) {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * 0.9))] : NaN;
}

// The two pages, each served at "/" in its rounds.
const pages = {};
if (beforePage) {
  pages.before = fs.readFileSync(beforePage, 'utf8');
  pages.today = await (await fetch(url)).text();
}

async function servePage(page, variant) {
  if (!beforePage) return;
  await page.route(url, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body: pages[variant] }));
}

// Runs in the page before its own script: the frame helpers.
function watchAnswers() {
  window.__frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // ms from running `action` at the start of a frame to the end of that frame.
  window.__inFrame = (action) => new Promise((r) => requestAnimationFrame(() => {
    const t0 = performance.now();
    action();
    setTimeout(() => r(performance.now() - t0), 0);
  }));
}

// Durations in ms of the renderer's main frames in a trace file.
function mainFrames(file) {
  const events = JSON.parse(fs.readFileSync(file, 'utf8')).traceEvents;
  return events.filter((e) => e.name === 'ProxyMain::BeginMainFrame' && e.ph === 'X' && e.dur).map((e) => e.dur / 1000);
}

async function round(browser, n, variant) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.addInitScript(watchAnswers);
  await servePage(page, variant);
  await page.goto(url);
  await page.waitForFunction(() => window.studio && document.querySelector('#stats').textContent.startsWith('Индекс:'));
  const r = {};

  Object.assign(r, await page.evaluate(async (id) => {
    const t0 = performance.now();
    await studio.openModule(id);
    await __frame();
    for (let i = 0; i < 100 && !document.querySelector('#codeview .cm-line .kw'); i++) await __frame();
    const t1 = performance.now();
    const answer = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.startsWith('/api/module')).pop();
    return { shown: t1 - answer.responseEnd, open: t1 - t0, answer: answer.responseEnd - t0 };
  }, Number(big)));

  Object.assign(r, await page.evaluate(async () => {
    const cur = studio.current();
    const wrap = document.querySelector('#codeview .cm-scroller');
    const nodes = (root) => {
      let n = 0;
      const w = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      while (w.nextNode()) n++;
      return n;
    };
    return {
      path: cur.path,
      elements: document.getElementsByTagName('*').length,
      codeNodes: nodes(wrap),
      scrollHeight: wrap.scrollHeight,
    };
  }));

  // Scroll frames: one screen at a time from the top, then jumps across
  // the whole module.
  const trace = path.join(os.tmpdir(), `korvalis-viewer-trace-${process.pid}-${n}.json`);
  await browser.startTracing(page, { path: trace, categories: ['cc', 'devtools.timeline'] });
  await page.evaluate(async () => {
    const wrap = document.querySelector('#codeview .cm-scroller');
    wrap.scrollTop = 0;
    await __frame();
    for (let i = 0; i < 30; i++) {
      wrap.scrollTop += wrap.clientHeight;
      await __frame();
    }
    for (let i = 1; i <= 20; i++) {
      wrap.scrollTop = ((i * 7919) % 20) / 20 * (wrap.scrollHeight - wrap.clientHeight);
      await __frame();
    }
  });
  await browser.stopTracing();
  r.scroll = mainFrames(trace);
  fs.rmSync(trace, { force: true });

  // Find: the whole text once, then steps forward and back.
  Object.assign(r, await page.evaluate(async (term) => {
    const box = document.getElementById('findin');
    const key = (shiftKey) => box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey, bubbles: true, cancelable: true }));
    box.value = term;
    const findAll = await __inFrame(() => key(false));
    const steps = [];
    for (let i = 0; i < 40; i++) steps.push(await __inFrame(() => key(i >= 20)));
    return { findAll, steps, hits: studio.state.viewer.hits.length, elementsFound: document.getElementsByTagName('*').length };
  }, TERM));

  // The last line, reachable or not.
  r.reached = await page.evaluate(async (n) => { studio.goLine(n); await __frame(); return studio.curLine(); }, lines);

  // A cached tab back: switch to OTHER, then click BIG's tab.
  await page.evaluate(async (id) => { await studio.openModule(id); await __frame(); }, Number(other));
  r.back = await page.evaluate(async ([a, b]) => {
    const out = [];
    for (let i = 0; i < 6; i++) {
      out.push(await __inFrame(() => document.querySelector(`[data-tab="${a}"]`).click()));
      await studio.openModule(b);
      await __frame();
    }
    return out;
  }, [Number(big), Number(other)]);
  await page.close();
  return r;
}

// The start page: its first paint, and the Tab presses from the top of the
// page to the question box (in a window wide enough to show the AI panel).
async function startPage(browser, variant) {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  await servePage(page, variant);
  await page.goto(url);
  await page.waitForFunction(() => window.studio && document.querySelector('#stats').textContent.startsWith('Индекс:'));
  const paint = await page.evaluate(() => {
    const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint') ||
      performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
    return p ? p.startTime : NaN;
  });
  const pageBytes = await page.evaluate(async () => (await (await fetch('/')).arrayBuffer()).byteLength);
  await page.evaluate(() => document.activeElement?.blur());
  let tabs = 0;
  for (; tabs < 100; tabs++) {
    if (await page.evaluate(() => document.activeElement?.id === 'prompt')) break;
    await page.keyboard.press('Tab');
  }
  await page.close();
  return { paint, pageBytes, tabs };
}

const variants = beforePage ? ['before', 'today'] : ['today'];
const browser = await launch();
const rounds = Object.fromEntries(variants.map((v) => [v, []]));
const starts = Object.fromEntries(variants.map((v) => [v, []]));
for (let i = 0; i < runs; i++) for (const v of (i % 2 ? [...variants].reverse() : variants)) rounds[v].push(await round(browser, i, v));
for (let i = 0; i < runs; i++) for (const v of variants) starts[v].push(await startPage(browser, v));
await browser.close();

const rowsOf = (v) => {
  const all = (k) => rounds[v].flatMap((x) => x[k]);
  const one = (k) => rounds[v].map((x) => x[k]);
  return [
    ['shown and coloured after the answer, ms', one('shown'), 150],
    ['open, call to shown (answer included), ms', one('open'), 100],
    ['  of it the answer, call to its last byte, ms', one('answer'), null],
    ['cached tab back, ms', all('back'), 50],
    ['scroll frame (main thread), ms', all('scroll'), 16],
    ['find step (Enter, Shift+Enter), ms', all('steps'), 20],
    ['find over the whole text, ms', one('findAll'), null],
    ['start page, first paint, ms', starts[v].map((x) => x.paint), 300],
  ];
};
const first = rounds.today[0];
console.log(`module ${big}: ${first.path}, ${lines} lines; the last line reached: ${first.reached === lines ? 'yes' : 'no'}`);
console.log(`"${TERM}": ${first.hits} matches`);
for (const v of variants) {
  const r = rounds[v][0];
  console.log(`${v}: DOM elements in the page: ${r.elements} after opening, ` +
    `${r.elementsFound} after a find (target < 3000); nodes in the code area: ${r.codeNodes}`);
}
if (beforePage) {
  const [b, n] = [rowsOf('before'), rowsOf('today')];
  console.log(`${'figure'.padEnd(44)}${'before'.padStart(9)}${'p90'.padStart(8)}${'today'.padStart(9)}${'p90'.padStart(8)}${'ratio'.padStart(9)}${'target'.padStart(8)}   (medians, ${runs} rounds each, alternating)`);
  for (let i = 0; i < b.length; i++) {
    const [name, xs, target] = b[i];
    const ys = n[i][1];
    console.log(`${name.padEnd(44)}${median(xs).toFixed(1).padStart(9)}${p90(xs).toFixed(1).padStart(8)}${median(ys).toFixed(1).padStart(9)}` +
      `${p90(ys).toFixed(1).padStart(8)}${(median(ys) / median(xs)).toFixed(2).padStart(9)}${(target ? '< ' + target : '').padStart(8)}` +
      (target ? `   today: ${ys.filter((x) => x < target).length} of ${ys.length} within` : ''));
  }
} else {
  console.log(`${'figure'.padEnd(44)}${'median'.padStart(9)}${'p90'.padStart(9)}${'target'.padStart(9)}   (${runs} rounds)`);
  for (const [name, xs, target] of rowsOf('today')) {
    const within = target ? `   ${xs.filter((x) => x < target).length} of ${xs.length} within` : '';
    console.log(`${name.padEnd(44)}${median(xs).toFixed(1).padStart(9)}${p90(xs).toFixed(1).padStart(9)}${(target ? '< ' + target : '').padStart(9)}${within}`);
  }
}
const bundle = fs.statSync(new URL('../web/bundle.js', import.meta.url)).size;
console.log(`the page's script (web/bundle.js): ${bundle} bytes before compression (target <= 700 KB = 716800); ` +
  `the page with it, as served: ${starts.today[0].pageBytes} bytes before compression`);
console.log(`Tab presses from the top of the page to the question box: ${starts.today[0].tabs} (target <= 15)`);

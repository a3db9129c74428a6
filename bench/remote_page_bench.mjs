// The browser remote's handling of a 2,000-cue snapshot in which one cue
// changed, from the event stream's message to the patched page, in
// headless Chromium with its CPU slowed four times (a phone's stand-in).
// Floor: JSON.parse of the same text in the same page.
//
//   node bench/remote_page_bench.mjs <qv_remote_fixture> [rounds]
//
// Prints one JSON line: {"p50_ms", "p99_ms", "parse_p50_ms", "parse_p99_ms", "rounds"}.
// Run from scripts/bench.sh; playwright-core comes from tests/page.
import {spawn} from 'node:child_process';
import {createRequire} from 'node:module';
import {createInterface} from 'node:readline';

const require = createRequire(new URL('../tests/page/package.json', import.meta.url));
const {chromium} = require('playwright-core');
const [fixturePath, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 200);

const fixture = spawn(fixturePath, ['--port', '0'], {stdio: ['pipe', 'pipe', 'inherit']});
const lines = createInterface({input: fixture.stdout});
const waiting = [];
const port = await new Promise((resolve, reject) => {
  fixture.on('exit', (code) => reject(new Error(`fixture exited with ${code}`)));
  lines.on('line', (line) => {
    if (line.startsWith('port ')) resolve(Number(line.slice(5)));
    else if (line.startsWith('ok ')) waiting.shift()?.();
  });
});
const publish = (text) => new Promise((resolve) => {
  waiting.push(resolve);
  fixture.stdin.write('publish ' + text + '\n');
});

const cues = Array.from({length: 2000}, (_, i) => ({
  id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, number: i + 1,
  name: `Cue ${i + 1}`, text: i % 7 === 0 ? `<b>Cue</b> ${i}` : '', playing: false,
  started_at_epoch_ms: 0, length_ms: 1000 * (30 + (i % 300)), finished: i < 100,
}));
const text = (round) => {
  cues[round % 50].name = `Cue ${round % 50 + 1} take ${round}`;
  return JSON.stringify({cues, selected_cue: 0, go_select_seq: 0,
    settings: {multiplay: false, select_next_cue_on_play: true},
    outputs: [{id: 'd4c3b2a1-0f9e-4d8c-b7a6-5f4e3d2c1b0a', name: 'Main', volume: 0.5}]});
};

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage({viewport: {width: 390, height: 844}});
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', {rate: 4});
  await page.addInitScript(() => {
    window.__spans = [];
    let start = null;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (e.name === 'qv-message') start = e.startTime;
        else if (e.name === 'qv-rendered' && start !== null) {
          window.__spans.push(e.startTime - start);
          start = null;
        }
      }
    }).observe({entryTypes: ['mark']});
  });
  await page.goto(`http://127.0.0.1:${port}/`);
  await publish(text(0));
  await page.waitForSelector('#cue-row-overlay-0');
  await page.evaluate(() => { window.__spans = []; });
  const parse = [];
  for (let round = 1; round <= rounds; ++round) {
    const body = text(round);
    await publish(body);
    await page.waitForFunction((n) => window.__spans.length >= n, round);
    parse.push(await page.evaluate((t) => {
      const t0 = performance.now();
      JSON.parse(t);
      return performance.now() - t0;
    }, body));
  }
  const spans = await page.evaluate(() => window.__spans);
  const pct = (xs, p) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(p * s.length))];
  };
  console.log(JSON.stringify({p50_ms: pct(spans, 0.5), p99_ms: pct(spans, 0.99),
    parse_p50_ms: pct(parse, 0.5), parse_p99_ms: pct(parse, 0.99), rounds}));
} finally {
  await browser.close();
  fixture.stdin.end();
}

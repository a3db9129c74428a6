// Traces a page's animation frames in headless Chromium: after a short
// settling time, 3 s of the browser's own performance trace; each
// requestAnimationFrame callback's duration (wall and thread time) is added
// to the frame whose main-thread start precedes it. Then one mouse move, counting the messages
// the page's bridges send (the page keeps them in its global `messages`).
//
//   node bench/ui_page_chromium.mjs <page url>
//
// Prints one JSON line: {"frames", "msPerFrame", "cpuMsPerFrame",
// "callbacksPerFrame", "messagesPerMousemove"}. Run by qv_ui_page_bench; playwright-core comes
// from tests/page. The page is a file: nothing goes on the network.
import {createRequire} from 'node:module';

const require = createRequire(new URL('../tests/page/package.json', import.meta.url));
const {chromium} = require('playwright-core');
const [url] = process.argv.slice(2);
const kSettleMs = 500;
const kTraceMs = 3000;

// A hung browser must not hold the benchmark run.
setTimeout(() => {
  console.error('ui_page_chromium: no answer within 60 s');
  process.exit(1);
}, 60000).unref();

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage({viewport: {width: 1280, height: 1024}});
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
  await page.waitForTimeout(kSettleMs);

  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: {
      includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.frame'],
    },
  });
  await page.waitForTimeout(kTraceMs);
  await cdp.send('Tracing.end');
  await complete;

  // The page's main thread is the one running the callbacks.
  const callbacks = events.filter((e) => e.name === 'FireAnimationFrame' && e.ph === 'X');
  if (callbacks.length === 0) throw new Error('the trace holds no animation-frame callbacks');
  const {pid, tid} = callbacks[0];
  const starts = events
      .filter((e) => e.name === 'BeginMainThreadFrame' && e.pid === pid && e.tid === tid)
      .map((e) => e.ts)
      .sort((a, b) => a - b);
  const perFrame = new Map();
  for (const c of callbacks.filter((e) => e.pid === pid && e.tid === tid)) {
    let lo = 0;
    let hi = starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid] <= c.ts) lo = mid + 1;
      else hi = mid;
    }
    if (lo === 0) continue;  // began before the first traced frame
    const frame = perFrame.get(lo - 1) ?? {us: 0, cpuUs: 0, callbacks: 0};
    frame.us += c.dur;
    frame.cpuUs += c.tdur ?? c.dur;
    frame.callbacks += 1;
    perFrame.set(lo - 1, frame);
  }
  const frames = [...perFrame.values()];
  if (frames.length === 0) throw new Error('the trace holds no frame starts');
  const us = frames.reduce((sum, f) => sum + f.us, 0);
  const cpuUs = frames.reduce((sum, f) => sum + f.cpuUs, 0);
  const count = frames.reduce((sum, f) => sum + f.callbacks, 0);

  const messagesPerMousemove = await page.evaluate(() => {
    messages = 0;
    window.dispatchEvent(new MouseEvent('mousemove', {clientX: 5, clientY: 5}));
    return messages;
  });
  console.log(JSON.stringify({
    frames: frames.length,
    msPerFrame: us / 1000 / frames.length,
    cpuMsPerFrame: cpuUs / 1000 / frames.length,
    callbacksPerFrame: count / frames.length,
    messagesPerMousemove,
  }));
} catch (e) {
  console.error(e.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}

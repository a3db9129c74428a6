// Traces a page's timer callbacks in headless Chromium: after a short
// settling time, 3 s of the browser's own performance trace; each timer
// callback's duration (wall and thread time) on the page's main thread. Then
// one mouse move, counting the messages the page's bridges send (the page
// keeps them in its global `messages`).
//
//   node bench/ui_page_chromium.mjs <page url>
//
// Prints one JSON line: {"passes", "msPerPass", "cpuMsPerPass",
// "messagesPerMousemove"}. Run by qv_ui_page_bench; playwright-core comes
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
      includedCategories: ['devtools.timeline'],
    },
  });
  await page.waitForTimeout(kTraceMs);
  await cdp.send('Tracing.end');
  await complete;

  // The page's main thread is the one running the callbacks.
  const passes = events.filter((e) => e.name === 'TimerFire' && e.ph === 'X');
  if (passes.length === 0) throw new Error('the trace holds no timer callbacks');
  const us = passes.reduce((sum, e) => sum + e.dur, 0);
  const cpuUs = passes.reduce((sum, e) => sum + (e.tdur ?? e.dur), 0);

  const messagesPerMousemove = await page.evaluate(() => {
    messages = 0;
    window.dispatchEvent(new MouseEvent('mousemove', {clientX: 5, clientY: 5}));
    return messages;
  });
  console.log(JSON.stringify({
    passes: passes.length,
    msPerPass: us / 1000 / passes.length,
    cpuMsPerPass: cpuUs / 1000 / passes.length,
    messagesPerMousemove,
  }));
} catch (e) {
  console.error(e.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}

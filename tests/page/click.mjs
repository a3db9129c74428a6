// Opens a page of the WebSocket transport in headless Chromium, clicks the
// first element matching a selector and takes a screenshot.
//
//   node click.mjs <url> <selector> <screenshot.png> [hold-ms]
//
// hold-ms keeps the page open that long after the screenshot, for the
// application's own checks.
//
// Exit status 0 once clicked and saved; 1 with the reason on stderr.
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';

const [url, selector, screenshot, hold] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'qv-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: {width: 640, height: 400},
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
    ],
  });
  const page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
  await page.click(selector, {timeout: 15000});
  await page.waitForTimeout(300);
  await page.screenshot({path: screenshot});
  console.log('clicked');
  if (hold) await page.waitForTimeout(Number(hold));
} catch (e) {
  console.error(e.message);
  process.exitCode = 1;
} finally {
  await context?.close();
  rmSync(profile, {recursive: true, force: true});
}

// Opens a page of the WebSocket transport in headless Chromium, clicks the
// first element matching a selector and takes a screenshot.
//
//   node click.mjs <url> <selector> <screenshot.png> [hold-ms]
//
// hold-ms keeps the page open that long after the screenshot, for the
// application's own checks.
//
// Exit status 0 once clicked and saved; 1 with the reason on stderr.
import {withPage} from './chromium_page.mjs';

const [url, selector, screenshot, hold] = process.argv.slice(2);
await withPage({}, async (page) => {
  await page.goto(url);
  await page.click(selector, {timeout: 15000});
  await page.waitForTimeout(300);
  await page.screenshot({path: screenshot});
  console.log('clicked');
  if (hold) await page.waitForTimeout(Number(hold));
});

// Opens a page of the WebSocket transport in headless Chromium and keeps it
// open until the application sets `window.qvTestDone`, for checks the
// application makes through its own link to the page.
//
//   node hold.mjs <url> [timeout-ms]
//
// Exit status 0 once released; 1 with the reason on stderr.
import {withPage} from './chromium_page.mjs';

const [url, timeout] = process.argv.slice(2);
await withPage({}, async (page) => {
  await page.goto(url);
  await page.waitForFunction(() => window.qvTestDone === true, null,
                             {timeout: Number(timeout ?? 60000), polling: 100});
});

// Holds keys down in a page of the WebSocket transport in headless Chromium,
// as a keyboard's auto-repeat does, through CDP key events with autoRepeat.
//
//   node repeat_keys.mjs <url>
//
// Once the page's body has data-bridge="ready" (the application installed
// its key bridge): ArrowDown held (a press, one auto-repeat, the release)
// plain, with Shift and with Ctrl, then Ctrl+ArrowDown pressed once, then KeyZ. Prints one JSON line: for each
// keydown the page saw, [code, repeat, defaultPrevented] as a listener added
// after the bridge reads them.
//
// Exit status 0 when done; 1 with the reason on stderr.
import {withPage} from './chromium_page.mjs';

const [url] = process.argv.slice(2);
const kShift = 8;
const kCtrl = 2;
await withPage({}, async (page, context) => {
  await page.goto(url);
  await page.waitForSelector('body[data-bridge="ready"]', {state: 'attached', timeout: 30000});
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push([e.code, e.repeat, e.defaultPrevented]));
  });
  const cdp = await context.newCDPSession(page);
  const key = async (code, keyName, keyCode, modifiers, held, text) => {
    for (const autoRepeat of held ? [false, true] : [false]) {
      await cdp.send('Input.dispatchKeyEvent', {
        type: text ? 'keyDown' : 'rawKeyDown', code, key: keyName, windowsVirtualKeyCode: keyCode,
        modifiers, autoRepeat, ...(text ? {text} : {}),
      });
    }
    await cdp.send('Input.dispatchKeyEvent', {
      type: 'keyUp', code, key: keyName, windowsVirtualKeyCode: keyCode, modifiers,
    });
  };
  await key('ArrowDown', 'ArrowDown', 40, 0, true);
  await key('ArrowDown', 'ArrowDown', 40, kShift, true);
  await key('ArrowDown', 'ArrowDown', 40, kCtrl, true);
  await key('ArrowDown', 'ArrowDown', 40, kCtrl, false);
  await key('KeyZ', 'z', 90, 0, false, 'z');
  console.log(JSON.stringify(await page.evaluate(() => window.__keys)));
});

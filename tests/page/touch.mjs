// Touches the first slider of a page of the WebSocket transport in headless
// Chromium with a touch screen, through CDP touch events.
//
//   node touch.mjs <url> <screenshot.png>
//
// Once the slider is measured: a finger lands 20 px right of the thumb's
// centre and moves 40 px further right, far past the right end, far past the left
// end, and lifts; then a finger lands 40 px right of the thumb and moves.
// Prints one JSON line: whether each touch grabbed the slider and, for each
// move, whether the page's scrolling was prevented.
//
// Exit status 0 when done; 1 with the reason on stderr.
import {withPage} from './chromium_page.mjs';

const [url, screenshot] = process.argv.slice(2);
await withPage({hasTouch: true}, async (page, context) => {
  await page.goto(url);
  await page.waitForSelector('input.slider:not([data-width="0"])', {timeout: 30000});
  await page.evaluate(() => {
    window.__moves = [];
    window.addEventListener('touchmove', (e) => window.__moves.push(e.defaultPrevented),
                            {passive: false});
  });
  const cdp = await context.newCDPSession(page);
  const geometry = () => page.evaluate(() => {
    const w = document.querySelector('.slider-touch').getBoundingClientRect();
    const percent = Number(document.querySelector('input.slider').dataset.percent);
    return {left: w.x, right: w.x + w.width, y: w.y + w.height / 2,
            thumb: w.x + (w.width - 22) * percent / 100 + 11};
  });
  const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: type === 'touchEnd' ? [] : [{x, y}],
  });
  const grabbed = () => page.evaluate(() => !!document.querySelector('input.slider.dragging'));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));

  let g = await geometry();
  await touch('touchStart', g.thumb + 20, g.y);
  await page.waitForSelector('input.slider.dragging', {timeout: 5000}).catch(() => {});
  const first = await grabbed();
  for (const x of [g.thumb + 60, g.right + 100, g.left - 100]) {
    await touch('touchMove', x, g.y);
    await pause(100);
  }
  await touch('touchEnd');
  // The application takes the page's events in order: once it has ended the
  // drag, the thumb stands where the moves left it, and the second finger
  // is placed from there.
  await page.waitForSelector('input.slider:not(.dragging)', {timeout: 15000}).catch(() => {
    throw new Error('the slider was still dragged 15 s after the first finger lifted');
  });
  const firstMoves = await page.evaluate(() => window.__moves.splice(0));

  g = await geometry();
  await touch('touchStart', g.thumb + 40, g.y);
  await pause(500);
  const second = await grabbed();
  await touch('touchMove', g.thumb + 40, g.y - 30);
  await pause(100);
  await touch('touchEnd');
  await pause(300);
  const secondMoves = await page.evaluate(() => window.__moves.splice(0));
  await page.screenshot({path: screenshot});
  console.log(JSON.stringify({first, firstMoves, second, secondMoves}));
});

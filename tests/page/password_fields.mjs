// Opens a page of the WebSocket transport in headless Chromium, counts its
// password fields, types a secret into the first one with real key presses,
// leaves the field, and counts the frames from the application that carry
// the secret back to the page.
//
//   node password_fields.mjs <url> <secret> <screenshot.png>
//
// Prints one JSON object: {"fields": <password fields>, "typed": <the
// field's text>, "type_after": <its type once left>, "echoes": <frames
// holding the secret or a part of it>, "frames": <frames received in all>}.
//
// Exit status 0 when every step ran; 1 with the reason on stderr.
import {withPage} from './chromium_page.mjs';

const [url, secret, screenshot] = process.argv.slice(2);
await withPage({}, async (page) => {
  let typing = false;
  let frames = 0;
  let echoes = 0;
  page.on('websocket', (ws) => {
    ws.on('framereceived', (f) => {
      frames += 1;
      // Any part of it: the first three characters are typed first.
      if (typing && String(f.payload).includes(secret.slice(0, 3))) echoes += 1;
    });
  });
  await page.goto(url);
  await page.waitForSelector('input[type=password]', {timeout: 15000});
  const fields = await page.locator('input[type=password]').count();
  const field = page.locator('input[type=password]').first();
  await field.click();
  typing = true;
  await page.keyboard.type(secret, {delay: 40});
  await page.waitForTimeout(600);
  const typed = await field.inputValue();
  await page.screenshot({path: screenshot});
  // Leaving the field must not bring the text back either.
  await page.mouse.click(600, 380);
  await page.waitForTimeout(400);
  typing = false;
  const typeAfter = await page.locator('input').first().getAttribute('type');
  console.log(JSON.stringify({fields, typed, type_after: typeAfter, echoes, frames}));
});

// Drives the Settings window's page of the WebSocket transport in headless
// Chromium: on the Outputs tab, ArrowDown selects the second output, whose
// id is hostile script text, and the window scrolls its row into view; on
// Control Devices the grandMA2 password and on General the remote password
// are typed with real key presses and the field is left.
//
//   node settings_passwords.mjs <url> <desk password> <remote password> <screenshot.png>
//
// Prints one JSON object: {"scrolled": <ids of elements scrolled into
// view>, "x": <window.__x, null when unset>, "desk": <field report>,
// "remote": <field report>, "echoes": <frames from the application holding
// a part of either password>}, where a field report is {"fields": <password
// fields on the tab>, "typed": <the field's text>, "type_after": <its type
// once left>}.
//
// Exit status 0 when every step ran; 1 with the reason on stderr.
import {withPage} from './chromium_page.mjs';

const [url, deskSecret, remoteSecret, screenshot] = process.argv.slice(2);
await withPage({viewport: {width: 1024, height: 640}}, async (page) => {
  let echoes = 0;
  page.on('websocket', (ws) => {
    ws.on('framereceived', (f) => {
      const text = String(f.payload);
      if (text.includes(deskSecret.slice(0, 3)) || text.includes(remoteSecret.slice(0, 3))) echoes += 1;
    });
  });
  await page.addInitScript(() => {
    window.__scrolled = [];
    const scroll = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (...args) {
      window.__scrolled.push(this.id);
      return scroll.apply(this, args);
    };
  });
  await page.goto(url);
  // Opens the tab `title` and waits for its page to show `part` (a
  // selector): the application answers the click in its own time, and until
  // then the page still shows the tab before, with a password field of its
  // own.
  const tab = async (title, part) => {
    await page.locator('button.tab-btn', {hasText: title}).click();
    try {
      await page.locator('button.tab-btn.active', {hasText: title}).waitFor({timeout: 15000});
      await page.locator(`.tab-pages ${part}`).first().waitFor({timeout: 15000});
    } catch (e) {
      throw new Error(`the ${title} tab never showed ${part}: ${e.message}`);
    }
  };
  const row = (label) => `.label:text-is("${label}")`;
  await page.waitForSelector('button.tab-btn', {timeout: 15000});
  await page.waitForSelector('.cue-row', {timeout: 15000});
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => window.__scrolled.length > 0, null, {timeout: 5000});
  const scrolled = await page.evaluate(() => window.__scrolled);
  const x = await page.evaluate(() => window.__x ?? null);

  const typeInto = async () => {
    const all = page.locator('.tab-pages input[type=password]');
    const fields = await all.count();
    const field = all.first();
    await field.click();
    return {fields, field};
  };
  // The pauses are no wait for something to happen: they give the
  // application's answer to the keys, and to the field's blur, the time to
  // show a fault (the text changed, the field unmasked).
  const leave = async (field) => {
    await page.waitForTimeout(400);
    const typed = await field.inputValue();
    await page.locator('button.tab-btn').first().focus();
    await page.waitForTimeout(300);
    return {typed, type_after: await field.getAttribute('type')};
  };

  await tab('Control Devices', row('Password'));  // its first device is selected
  const d = await typeInto();
  await page.keyboard.type(deskSecret, {delay: 30});
  const desk = {fields: d.fields, ...(await leave(d.field))};

  await tab('General', row('Remote Password'));
  const r = await typeInto();
  await page.keyboard.type(remoteSecret, {delay: 30});
  const remote = {fields: r.fields, ...(await leave(r.field))};
  await page.screenshot({path: screenshot});
  // The application takes the page's events in order: once it has answered
  // a later click, it has every key typed before, which the test then finds
  // stored. (The tabs with a password would show it again.)
  await tab('Outputs', '.cue-row');
  console.log(JSON.stringify({scrolled, x, desk, remote, echoes}));
});

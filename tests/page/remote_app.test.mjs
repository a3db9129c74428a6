// The browser remote in headless Chromium against the real server with a
// scripted engine (qv_remote_fixture on 127.0.0.1): what it shows of the
// snapshots the fixture publishes, and every action it posts.
//
//   QV_REMOTE_FIXTURE=build/dev/tests/remote/qv_remote_fixture node --test remote_app.test.mjs
//
// Under CI=true a Chromium or fixture that cannot start fails the run.
import assert from 'node:assert/strict';
import {existsSync, readFileSync} from 'node:fs';
import {connect} from 'node:net';
import {hostname} from 'node:os';
import {after, before, test} from 'node:test';
import {chromium} from 'playwright-core';
import {ARGS, CHROMIUM, FIXTURE, Fixture, ID, OUT, cue, snapshot} from './remote_fixture.mjs';

let browser = null;
let fixture = null;
let base = '';
let unavailable = '';

before(async () => {
  try {
    if (!FIXTURE || !existsSync(FIXTURE)) throw new Error(`no fixture at ${FIXTURE}`);
    fixture = new Fixture();
    base = `http://127.0.0.1:${await fixture.port}`;
    browser = await chromium.launch({executablePath: CHROMIUM, headless: true, args: ARGS});
  } catch (e) {
    unavailable = `the remote's page cannot be driven: ${e.message}`;
    if (process.env.CI === 'true') throw new Error(unavailable);
  }
});

after(async () => {
  await browser?.close();
  await fixture?.close();
});

// A fresh browser context on the remote, with every page error, CSP
// violation and posted action recorded.
async function open(t, options = {}) {
  if (unavailable) {
    t.skip(unavailable);
    return null;
  }
  // What the page's first event carries: never the last test's cues, which
  // would satisfy a wait for a row before this test's own snapshot arrives.
  // `at`: another fixture than the shared one; `prepare(page)` runs before
  // the page loads.
  const {viewport = {width: 1000, height: 700}, first = snapshot({cues: []}), at = fixture,
         prepare = async () => {}, ...rest} = options;
  await at.publish(first);
  const context = await browser.newContext({viewport, ...rest});
  const page = await context.newPage();
  const seen = {errors: [], posts: []};
  page.on('pageerror', (e) => seen.errors.push(e.message));
  page.on('request', (r) => {
    if (r.url().endsWith('/api/action')) {
      seen.posts.push({body: r.postData(), headers: r.headers()});
    }
  });
  await page.addInitScript(() => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(e.violatedDirective));
    // Every animation started on an element, with how many then run on it:
    // a flash lasts 800 ms, which a slow test may not catch while it runs.
    window.__flashes = [];
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (...args) {
      const a = animate.apply(this, args);
      window.__flashes.push({id: this.id, duration: a.effect.getTiming().duration,
                             running: this.getAnimations().filter((x) => x.playState === 'running').length});
      return a;
    };
    // Every event stream the page opens, closed or not, and the text of the
    // last message one brought.
    window.__streams = [];
    window.__lastText = null;
    window.EventSource = class extends EventSource {
      constructor(...args) {
        super(...args);
        window.__streams.push(this);
        this.addEventListener('message', (m) => { window.__lastText = m.data; });
      }
    };
    // The runs of the page's clock, its only interval.
    window.__ticks = 0;
    const every = window.setInterval;
    window.setInterval = (fn, ms) => every(() => {
      fn();
      window.__ticks++;
    }, ms);
  });
  await prepare(page);
  await page.goto(`http://127.0.0.1:${await at.port}/`);
  await page.waitForFunction(() => document.body.classList.length > 0);
  t.after(async () => {
    await context.close();
  });
  const done = async ({csp = false} = {}) => {
    assert.deepEqual(seen.errors, [], 'page errors');
    if (!csp) assert.deepEqual(await page.evaluate(() => window.__csp), [], 'CSP reports');
  };
  return {page, seen, done};
}

// Waits until the page's stream has brought `text` (a snapshot is sent as
// its JSON text), rather than for a time a busy machine may exceed.
const delivered = (page, text) => page.waitForFunction(
    (t) => window.__lastText === t, typeof text === 'string' ? text : JSON.stringify(text));
// Waits for `n` more runs of the page's clock.
async function clockTicks(page, n) {
  const from = await page.evaluate(() => window.__ticks);
  await page.waitForFunction((k) => window.__ticks >= k, from + n);
}
// Waits until the page has had the answer to its next action and run what
// follows it; `act` sends the action.
async function answered(page, act) {
  const done = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/api/action'));
  const failed = page.waitForEvent('requestfailed', (r) => r.url().endsWith('/api/action'));
  await act();
  const request = await Promise.race([done, failed]);
  done.catch(() => {});
  failed.catch(() => {});
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return (await request.response())?.status() ?? 0;
}
const rowIds = (page) => page.$$eval('#cue-list-scroll .cue-row', (rows) => rows.map((r) => r.id));
const shown = (page, selector) => page.$eval(selector, (e) => getComputedStyle(e).display !== 'none');
const selectedIndex = (page) => page.$$eval('#cue-list-scroll .cue-row', (rows) => {
  const r = rows.find((x) => x.classList.contains('selected'));
  return r ? Number(r.querySelector('.cue-row-overlay').id.slice('cue-row-overlay-'.length)) : -1;
});
// Waits for posts to reach the fixture's engine, 15 s at most; returns the
// new ones.
async function posted(seen, count) {
  await fixture.actionsArrived(count, 15000);
  return fixture.actions.splice(0);
}

test('rows in order, times by playing state, and flashes of new starts', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page} = o;
  const now = Date.now();
  const cues = [cue(0, {playing: true, started_at_epoch_ms: now - 10000}), cue(1), cue(2)];
  await fixture.publish(snapshot({cues}));
  await page.waitForSelector(`[id="${ID(2)}"]`);
  assert.deepEqual(await rowIds(page), [ID(0), ID(1), ID(2)]);
  const row = (i) => `[id="${ID(i)}"]`;
  assert.equal(await shown(page, `${row(0)} .remaining`), true);
  assert.equal(await shown(page, `${row(0)} .length`), false);
  assert.equal(await shown(page, `${row(1)} .length`), true);
  assert.equal(await shown(page, `${row(1)} .remaining`), false);
  for (const cell of ['number', 'elapsed']) {
    assert.equal(await shown(page, `${row(0)} .${cell}`), false, cell);
  }
  // 50 s remain at the publish; a loaded machine may show the row seconds later.
  const remaining = await page.textContent(`${row(0)} .remaining`);
  const late = Math.floor((Date.now() - now) / 1000);
  const seconds = Number(/^-00:00:(\d\d)$/.exec(remaining)?.[1]);
  assert.ok(seconds <= 50 && seconds >= 49 - late, `${remaining}, ${late} s late`);
  assert.equal(await page.textContent(`${row(1)} .length`), '00:01:01');

  const flashes = (i) => page.evaluate((id) => window.__flashes.filter((f) => f.id === id)
      .map((f) => [f.duration, f.running]), `cue-row-overlay-${i}`);
  const count = (i, n) => page.waitForFunction(([id, k]) =>
      window.__flashes.filter((f) => f.id === id).length >= k, [`cue-row-overlay-${i}`, n]);
  await count(0, 1);
  assert.deepEqual(await flashes(0), [[800, 1]]);
  assert.deepEqual(await flashes(1), []);

  // A restart of the playing cue flashes it again; one running animation.
  cues[0] = {...cues[0], started_at_epoch_ms: now - 5000};
  await fixture.publish(snapshot({cues}));
  await count(0, 2);
  assert.deepEqual(await flashes(0), [[800, 1], [800, 1]]);

  // After a reload every playing row flashes.
  cues[2] = {...cues[2], playing: true, started_at_epoch_ms: now - 1000};
  await fixture.publish(snapshot({cues}));
  await page.reload();
  await count(2, 1);
  assert.deepEqual(await flashes(0), [[800, 1]]);
  assert.deepEqual(await flashes(1), []);
  assert.deepEqual(await flashes(2), [[800, 1]]);
  await o.done();
});

test('unreadable and identical snapshots change nothing in the page', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page} = o;
  const s = snapshot();
  await fixture.publish(s);
  await page.waitForSelector(`[id="${ID(2)}"]`);
  await page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((m) => { window.__mutations += m.length; })
        .observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  });
  const wrong = structuredClone(s);
  wrong.cues[0].number = 'one';
  for (const text of ['{}', '{"cues":', JSON.stringify(wrong), JSON.stringify({...s, outputs: 3})]) {
    await fixture.publish(text);
  }
  // Key order differs, content is the same: no store change, no render.
  const {outputs, ...restOf} = s;
  const reordered = JSON.stringify({outputs, ...restOf});
  await fixture.publish(reordered);
  await delivered(page, reordered);
  await clockTicks(page, 2);  // which render again
  assert.equal(await page.evaluate(() => window.__mutations), 0);
  assert.deepEqual(await rowIds(page), [ID(0), ID(1), ID(2)]);
  await o.done();
});

test('a go track selection is followed and centred; a desktop selection alone is not', async (t) => {
  const cues = Array.from({length: 200}, (_, i) => cue(i));
  const o = await open(t, {viewport: {width: 1000, height: 500},
                           first: snapshot({cues, selected_cue: 50, go_select_seq: 3})});
  if (!o) return;
  const {page} = o;
  await page.waitForSelector('#cue-row-overlay-0', {state: 'attached'});
  assert.equal(await selectedIndex(page), 0, 'the first snapshot only records');
  const desktop = snapshot({cues, selected_cue: 120, go_select_seq: 3});
  await fixture.publish(desktop);
  await delivered(page, desktop);
  assert.equal(await selectedIndex(page), 0);
  await fixture.publish(snapshot({cues, selected_cue: 120, go_select_seq: 4}));
  await page.waitForSelector('#cue-row-overlay-120', {state: 'attached'});
  await page.waitForFunction(() => document.querySelector('.cue-row.selected'));
  assert.equal(await selectedIndex(page), 120);
  const {top, expected} = await page.$eval('#cue-list-scroll', (list) => {
    const s = getComputedStyle(list);
    const px = (n) => parseFloat(s.getPropertyValue(n)) || 0;
    const pitch = px('--element-height') + px('--padding') + px('--border-width') +
        2 * px('--separator-spacing');
    return {top: list.scrollTop, expected: 120 * pitch + pitch / 2 - list.clientHeight / 2};
  });
  assert.ok(Math.abs(top - expected) <= 1, `scrollTop ${top}, expected ${expected}`);
  // The selected row sits in the middle of the list.
  const centred = await page.$eval('#cue-list-scroll', (list) => {
    const r = document.getElementById('cue-row-overlay-120').parentElement.getBoundingClientRect();
    const l = list.getBoundingClientRect();
    return Math.abs((r.top + r.bottom) / 2 - (l.top + l.bottom) / 2);
  });
  assert.ok(centred < 30, `row centre ${centred} px from the list's`);
  // A selection past the end selects nothing and throws nothing.
  await fixture.publish(snapshot({cues, selected_cue: 5000, go_select_seq: 5}));
  await page.waitForFunction(() => !document.querySelector('.cue-row.selected'));
  await o.done();
});

test('after a server restart the event stream comes back with the current state', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page} = o;
  await fixture.publish(snapshot());
  await page.waitForSelector(`[id="${ID(2)}"]`);
  await fixture.command('restart');
  await fixture.publish(snapshot({cues: [cue(7), cue(8)]}));
  await page.waitForSelector(`[id="${ID(8)}"]`, {timeout: 15000});
  assert.deepEqual(await rowIds(page), [ID(7), ID(8)]);
  await o.done();
});

// Another device's event stream from 127.0.0.`n + 2`, held open; resolves
// once the server has answered it 200.
function holdStream(port, n) {
  return new Promise((resolve, reject) => {
    const socket = connect({host: '127.0.0.1', port, localAddress: `127.0.0.${n + 2}`});
    socket.on('error', reject);
    socket.once('data', (head) => {
      const status = head.toString().split('\r\n')[0];
      if (status === 'HTTP/1.1 200 OK') resolve(socket);
      else reject(new Error(`stream ${n}: ${status}`));
    });
    socket.write(`GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
  });
}

const openStreams = (page) => page.evaluate(() =>
  window.__streams.filter((s) => s.readyState !== EventSource.CLOSED).length);

// The server refuses a stream with 503 when all its places for streams, or
// for connections, are taken; the browser gives such a stream up for good.
// Each server here has 6 places (a browser loads a page over 6
// connections); in the connection case the page's stream waits until other
// devices have taken them, else its document could not load.
const PLACES = 6;
const REFUSALS = [
  {places: 'event-stream', args: ['--max-event-streams', String(PLACES)], taken: 'before the page loads'},
  {places: 'connection', args: ['--max-connections', String(PLACES)], taken: 'before its stream'},
];
for (const {places, args, taken} of REFUSALS) {
  test(`a stream refused while every ${places} place is held comes back by itself once they are free`, async (t) => {
    if (unavailable) return t.skip(unavailable);
    const server = new Fixture(args);
    t.after(() => server.close());
    const port = await server.port;
    const holders = [];
    t.after(() => holders.forEach((s) => s.destroy()));
    // A connection the page has just been answered on gives its place to
    // another device only after a moment's grace: a refused holder tries
    // again for a few seconds.
    const hold = async () => {
      for (let n = 0; n < PLACES; n++) {
        for (const until = Date.now() + 5000; ;) {
          try {
            holders.push(await holdStream(port, n));
            break;
          } catch (e) {
            if (Date.now() > until) throw e;
            await new Promise((r) => setTimeout(r, 100));
          }
        }
      }
    };
    let release = () => {};
    const held = new Promise((resolve) => { release = resolve; });
    const prepare = (page) => taken === 'before its stream' && page.route('**/api/events', async (route) => {
      await held;
      await route.continue();
    });
    const cues = [cue(0), cue(1), cue(2)];
    if (taken === 'before the page loads') await hold();
    const o = await open(t, {at: server, first: snapshot({cues}), prepare});
    const {page} = o;
    if (taken === 'before its stream') await hold();
    release();
    await page.waitForFunction(() => window.__streams[0]?.readyState === EventSource.CLOSED, null,
                               {timeout: 15000});
    // The places stay taken through the page's next two tries, refused too.
    const tries = await page.evaluate(() => window.__streams.length);
    await page.waitForFunction((n) => window.__streams.length >= n &&
        window.__streams.every((s) => s.readyState === EventSource.CLOSED), tries + 2, {timeout: 15000});
    assert.deepEqual(await rowIds(page), []);

    holders.splice(0).forEach((s) => s.destroy());
    const freed = Date.now();
    // Another device's GO of cue 2.
    cues[1] = cue(1, {playing: true, started_at_epoch_ms: Date.now()});
    await server.publish(snapshot({cues, selected_cue: 2, go_select_seq: 1}));
    await page.waitForSelector(`[id="${ID(1)}"].playing`, {timeout: 30000});
    t.diagnostic(`the GO was shown ${Date.now() - freed} ms after the ${places} places came free`);
    assert.equal(await openStreams(page), 1);
    await o.done();
  });
}

// The restarts drop the page's stream and the browser reconnects it: a page
// that opened a stream of its own on every error would then hold two.
test('a page left open through 20 server restarts still follows the show on one event stream', async (t) => {
  if (unavailable) return t.skip(unavailable);
  const server = new Fixture();
  t.after(() => server.close());
  const o = await open(t, {at: server, first: snapshot()});
  const {page} = o;
  await page.waitForSelector(`[id="${ID(2)}"]`);
  for (let i = 0; i < 20; i++) await server.command('restart');
  await server.publish(snapshot({cues: [cue(7), cue(8, {playing: true, started_at_epoch_ms: Date.now()})]}));
  await page.waitForSelector(`[id="${ID(8)}"].playing`, {timeout: 30000});
  assert.equal(await openStreams(page), 1);
  await o.done();
});

test('each control posts the action with both headers; the toggles show the settings', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page, seen} = o;
  const cues = [cue(0), cue(1, {playing: true, started_at_epoch_ms: Date.now()}), cue(2)];
  await fixture.publish(snapshot({cues, select_next: false}));
  await page.waitForSelector(`[id="${ID(2)}"]`);
  fixture.actions.length = 0;
  const top = (hint) => page.click(`.top-bar button[title="${hint}"]`);
  const steps = [
    [() => top('Play selected cue'), {type: 'play_cue', id: ID(0)}],
    [() => top('Stop selected cue'), {type: 'stop_cue', id: ID(0)}],
    [() => top('Stop all cues'), {type: 'stop_all'}],
    [() => top('Reset played'), {type: 'reset_played_cues'}],
    [() => top('Toggle single/multi play'), {type: 'toggle_multiplay'}],
    [() => top('Toggle select next after play'), {type: 'toggle_select_next_on_play'}],
    [() => page.click(`[id="${ID(2)}"] button`), {type: 'play_cue', id: ID(2)}],
    [() => page.click(`[id="${ID(1)}"] button`), {type: 'stop_cue', id: ID(1)}],
  ];
  for (const [act, action] of steps) {
    await act();
    assert.deepEqual(await posted(seen, 1), [action]);
  }
  assert.equal(await selectedIndex(page), 0, 'a row play control selects nothing');
  const expected = steps.map(([, a]) => JSON.stringify(a));
  assert.deepEqual(seen.posts.map((p) => p.body), expected);
  for (const p of seen.posts) {
    assert.equal(p.headers['content-type'], 'application/json');
    assert.equal(p.headers['x-remote-password'], '');
  }
  const icons = () => page.$$eval('.top-bar button', (bs) => bs.map((b) => b.querySelector('img')?.getAttribute('src') ?? ''));
  const names = async () => (await icons()).map((s) => s.split('/').pop().split('.')[0]);
  assert.deepEqual((await names()).slice(4, 6), ['dot', 'minus']);
  await fixture.publish(snapshot({cues, multiplay: true, select_next: true}));
  await page.waitForFunction(() => document.querySelector('.top-bar img[src*="ellipsis"]'));
  assert.deepEqual((await names()).slice(4, 6), ['ellipsis', 'corner-down-left']);

  // The mobile bar: GO, and its stop-all.
  await page.setViewportSize({width: 600, height: 800});
  await page.click('.mobile-bar button:has-text("GO")');
  assert.deepEqual(await posted(seen, 1), [{type: 'play_cue', id: ID(0)}]);
  await page.click('.mobile-bar button:has(img[src*="/ban."])');
  assert.deepEqual(await posted(seen, 1), [{type: 'stop_all'}]);
  await o.done();
});

test('the password overlay: asked on 401, stored on OK or Enter, cancelled beside the card', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page, seen} = o;
  await fixture.publish(snapshot());
  await page.waitForSelector(`[id="${ID(2)}"]`);
  await fixture.command('password secret');
  t.after(() => fixture.command('password'));
  fixture.actions.length = 0;
  const stopAll = '.top-bar button[title="Stop all cues"]';
  await page.click(stopAll);
  await page.waitForSelector('.alert-background');
  assert.equal(await page.textContent('.alert-title'), 'Password Required');
  assert.equal(await page.textContent('.alert-content'),
               'This Quorvelle instance requires a password to control playback.');
  // A click inside the card stays there.
  await page.click('.alert-card .alert-title');
  assert.ok(await page.$('.alert-background'));
  await page.fill('.alert-card input[type="password"]', 'secret');
  await page.press('.alert-card input[type="password"]', 'Enter');
  await page.waitForSelector('.alert-background', {state: 'detached'});
  assert.equal(await page.evaluate(() => localStorage.getItem('remote_password')), 'secret');
  await page.waitForTimeout(200);
  assert.equal(seen.posts.length, 1, 'the refused action is not sent again');
  assert.deepEqual(fixture.actions, []);
  await page.click(stopAll);
  assert.deepEqual(await posted(seen, 1), [{type: 'stop_all'}]);
  assert.equal(seen.posts[1].headers['x-remote-password'], 'secret');

  // A wrong stored password opens the overlay again; OK stores the new one.
  await fixture.command('password other');
  await page.click(stopAll);
  await page.waitForSelector('.alert-background');
  await page.fill('.alert-card input', 'other');
  await page.click('.alert-card button:has-text("OK")');
  await page.waitForSelector('.alert-background', {state: 'detached'});
  assert.equal(await page.evaluate(() => localStorage.getItem('remote_password')), 'other');

  // Cancelling beside the card keeps what was stored.
  await fixture.command('password third');
  await page.click(stopAll);
  await page.waitForSelector('.alert-background');
  await page.fill('.alert-card input', 'typed');
  await page.mouse.click(5, 5);
  await page.waitForSelector('.alert-background', {state: 'detached'});
  assert.equal(await page.evaluate(() => localStorage.getItem('remote_password')), 'other');
  await o.done();
});

test('a device shut out after wrong passwords is told how long to wait', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page} = o;
  await fixture.publish(snapshot());
  await page.waitForSelector(`[id="${ID(2)}"]`);
  await page.route('**/api/action', (route) =>
    route.fulfill({status: 429, headers: {'Retry-After': '4'}, body: ''}));
  await page.click('.top-bar button[title="Stop all cues"]');
  await page.waitForSelector('.alert-background');
  assert.equal(await page.textContent('.alert-content'),
               'Too many wrong passwords: this device must wait 4 s before its next try.');
  await page.mouse.click(5, 5);
  await page.waitForSelector('.alert-background', {state: 'detached'});
  // A plain 401 afterwards asks as before.
  await page.unroute('**/api/action');
  await page.route('**/api/action', (route) => route.fulfill({status: 401, body: ''}));
  await page.click('.top-bar button[title="Stop all cues"]');
  await page.waitForSelector('.alert-background');
  assert.equal(await page.textContent('.alert-content'),
               'This Quorvelle instance requires a password to control playback.');
  await page.unroute('**/api/action');
  await o.done();
});

test('selection edges: GO on the last cue, ArrowUp at the top, ArrowDown on no cues', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page} = o;
  await fixture.publish(snapshot({select_next: true}));
  await page.waitForSelector(`[id="${ID(2)}"]`);
  await page.keyboard.press('ArrowUp');
  await page.waitForTimeout(100);
  assert.equal(await selectedIndex(page), 0);
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.getElementById('cue-row-overlay-1').parentElement.classList.contains('selected'));
  // GO with select-next moves on at once; on the last cue it stays.
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('cue-row-overlay-2').parentElement.classList.contains('selected'));
  fixture.actions.length = 0;
  await page.keyboard.press('Space');
  assert.deepEqual(await posted(o.seen, 1), [{type: 'play_cue', id: ID(2)}]);
  await page.waitForTimeout(200);
  assert.equal(await selectedIndex(page), 2);
  // A tap selects without scrolling.
  await page.click(`[id="${ID(0)}"] .label.fill`);
  assert.equal(await selectedIndex(page), 0);
  await page.keyboard.press('Escape');
  assert.deepEqual(await posted(o.seen, 1), [{type: 'stop_all'}]);

  await fixture.publish(snapshot({cues: []}));
  await page.waitForFunction(() => !document.querySelector('#cue-list-scroll .cue-row'));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Space');  // no cue at 0: nothing is sent
  await page.waitForTimeout(200);
  await fixture.publish(snapshot());
  await page.waitForFunction(() => document.getElementById('cue-row-overlay-0')?.parentElement.classList.contains('selected'));
  assert.deepEqual(fixture.actions.splice(0), []);
  await o.done();
});

test('layouts: the mobile bar when narrow, the two-column grid on a short touch screen', async (t) => {
  const o = await open(t, {viewport: {width: 600, height: 800}});
  if (!o) return;
  const {page} = o;
  const cues = [cue(0, {text: 'Stand by'}), cue(1)];
  await fixture.publish(snapshot({cues}));
  await page.waitForSelector(`[id="${ID(1)}"]`);
  assert.equal(await shown(page, '.mobile-bar'), true);
  assert.equal(await shown(page, '.top-bar'), false);
  assert.equal((await page.$$('.mobile-bar > *')).length, 6);

  const touch = await browser.newContext({viewport: {width: 800, height: 400}, hasTouch: true, isMobile: true});
  t.after(() => touch.close());
  const phone = await touch.newPage();
  const errors = [];
  phone.on('pageerror', (e) => errors.push(e.message));
  await phone.goto(base + '/');
  assert.equal(await phone.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
  await phone.waitForSelector(`[id="${ID(1)}"]`);
  assert.equal(await phone.$eval('.remote.container', (e) => getComputedStyle(e).display), 'grid');
  assert.equal(await shown(phone, '.remote.container > .cue-list-header'), false);
  assert.equal(await shown(phone, '.mobile-bar'), true);
  // A touch device counts as focused: no overlay.
  assert.equal(await phone.$('.focus-overlay'), null);
  // Compact with Show: the panel only for a cue with text.
  assert.ok(await phone.$('.cue-text'));
  await phone.tap(`[id="${ID(1)}"] .label.fill`);
  await phone.waitForSelector('.cue-text', {state: 'detached'});
  assert.deepEqual(errors, []);

  // A fine pointer that loses the focus: overlay, and keys do nothing.
  await page.setViewportSize({width: 1000, height: 700});
  await page.click('.top-bar button[title="Toggle cue text visibility"]');  // Dynamic → Show
  await page.click(`[id="${ID(1)}"] .label.fill`);
  assert.ok(await page.$('.cue-text'), 'Show keeps the panel when not compact');
  await page.setViewportSize({width: 600, height: 700});
  await page.waitForSelector('.cue-text', {state: 'detached'});  // compact: only a cue with text
  await page.setViewportSize({width: 1000, height: 700});
  await page.waitForSelector('.cue-text');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.waitForSelector('.focus-overlay');
  assert.deepEqual(await page.$$eval('.focus-overlay > div', (ds) => ds.map((d) => d.textContent)),
                   ['Window not in focus', "Shortcuts won't work!"]);
  fixture.actions.length = 0;
  await page.keyboard.press('Escape');
  await page.keyboard.press('ArrowUp');
  await page.waitForTimeout(200);
  assert.deepEqual(fixture.actions, []);
  assert.equal(await selectedIndex(page), 1);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForSelector('.focus-overlay', {state: 'detached'});
  await o.done();
});

test('output volumes: square-root sliders, decibel labels, position squared sent', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page, seen} = o;
  const outputs = [{id: OUT, name: 'Main', volume: 0.25}, {id: ID(90), name: 'Silent', volume: 0},
                   {id: ID(91), name: 'Almost', volume: 0.9999}, {id: ID(92), name: 'Broken', volume: null}];
  await fixture.publish(JSON.stringify(snapshot({outputs})));
  await page.waitForSelector(`[id="${ID(2)}"]`);
  await page.click('.top-bar button[title="Output volume"]');
  await page.waitForSelector('.popup-button-content .slider-labeled');
  const labels = await page.$$eval('.slider-overlay-label.db', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(labels, ['-12 db', '-60 db', '0 db', '-60 db']);
  const values = await page.$$eval('.slider-labeled input', (is) => is.map((i) => Number(i.value)));
  // The range input keeps its value to 15 significant digits.
  assert.deepEqual(values.map((v) => v.toPrecision(12)),
                   [0.5, 0, Math.sqrt(0.9999), 0].map((v) => v.toPrecision(12)));
  await page.waitForTimeout(200);
  assert.equal(seen.posts.length, 0, 'nothing is sent until a slider moves');
  fixture.actions.length = 0;
  // The slider's middle.
  await page.$eval('.slider-labeled:nth-child(2) input', (i) => {
    i.value = '0.5';
    i.dispatchEvent(new Event('input', {bubbles: true}));
  });
  assert.deepEqual(await posted(seen, 1), [{type: 'set_output_volume', id: ID(90), volume: 0.25}]);
  assert.equal(seen.posts[0].body, `{"type":"set_output_volume","id":"${ID(90)}","volume":0.25}`);
  // A real drag of the first thumb to the right end.
  const box = await (await page.$('.slider-labeled:nth-child(1) input')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width + 40, box.y + box.height / 2, {steps: 5});
  await page.mouse.up();
  // The drag's posts arrive in the order of its steps, the right end last
  // (read until it comes, since the first ones may be read before it).
  const sent = await posted(seen, 1);
  for (const deadline = Date.now() + 15000; sent.at(-1)?.volume !== 1 && Date.now() < deadline;) {
    sent.push(...(await posted(seen, 1)));
  }
  const volumes = sent.map((a) => a.volume);
  assert.deepEqual(volumes, [...volumes].sort((a, b) => a - b), 'a later step arrived first');
  assert.deepEqual(sent.at(-1), {type: 'set_output_volume', id: OUT, volume: 1});
  // A click on the overlay closes the popup.
  await page.mouse.click(5, 690);
  await page.waitForSelector('.popup-button-content', {state: 'detached'});
  await o.done();
});

test('a held thumb stays where it is while new volumes arrive, and follows them once let go', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page} = o;
  await fixture.publish(snapshot({outputs: [{id: OUT, name: 'Main', volume: 0.25}]}));
  await page.waitForSelector(`[id="${ID(2)}"]`);
  await page.click('.top-bar button[title="Output volume"]');
  await page.waitForSelector('.popup-button-content .slider-labeled');
  const input = '.slider-labeled input';
  const value = () => page.$eval(input, (i) => Number(i.value));
  const label = () => page.textContent('.slider-overlay-label.db');
  assert.equal(await value(), 0.5);
  // Pressed on the thumb (the middle of the 22 px thumb's travel) and held.
  const box = await (await page.$(input)).boundingBox();
  await page.mouse.move(box.x + 11 + (box.width - 22) * 0.5, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForSelector('.slider-labeled input.dragging');
  const held = await value();
  assert.ok(Math.abs(held - 0.5) < 0.02, `held at ${held}`);
  // The desktop's newer volume arrives: the label says so, the thumb stays.
  await fixture.publish(snapshot({outputs: [{id: OUT, name: 'Main', volume: 0.81}]}));
  await page.waitForFunction(() => document.querySelector('.slider-overlay-label.db').textContent !== '-12 db');
  assert.equal(await label(), '-2 db');
  assert.equal(await value(), held);
  await clockTicks(page, 1);  // which renders again
  assert.equal(await value(), held);
  // Let go: the slider shows what the desktop has.
  await page.mouse.up();
  await page.waitForFunction((i) => !document.querySelector(i).classList.contains('dragging'), input);
  assert.equal((await value()).toPrecision(12), (0.9).toPrecision(12));
  await o.done();
});

test('5,000 cues render only a window of rows, whole from the top to the end', async (t) => {
  const cues = Array.from({length: 5000}, (_, i) => cue(i));
  const o = await open(t, {viewport: {width: 390, height: 844}});
  if (!o) return;
  const {page} = o;
  await fixture.publish(snapshot({cues}));
  await page.waitForSelector(`[id="${ID(0)}"]`);
  // The stylesheets give the spacers their height from the row pitch.
  await page.waitForLoadState('load');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const rows = () => page.$$eval('#cue-list-scroll .cue-row', (rs) => rs.length);
  const first = await rows();
  assert.ok(first > 0 && first < 200, `${first} rows drawn at the top`);
  // The list scrolls the whole length: 5,000 row pitches.
  const {height, pitch} = await page.$eval('#cue-list-scroll', (list) => {
    const s = getComputedStyle(list);
    const px = (n) => parseFloat(s.getPropertyValue(n)) || 0;
    return {height: list.scrollHeight,
            pitch: px('--element-height') + px('--padding') + px('--border-width') + 2 * px('--separator-spacing')};
  });
  assert.ok(Math.abs(height - 5000 * pitch) < 5 * pitch, `scrollHeight ${height}, pitch ${pitch}`);
  for (const [at, row] of [[0.5, 2505], [1, 4999]]) {
    await page.$eval('#cue-list-scroll', (list, f) => { list.scrollTop = f * list.scrollHeight; }, at);
    await page.waitForSelector(`[id="${ID(row)}"]`, {state: 'attached'});
    const n = await rows();
    assert.ok(n > 0 && n < 200, `${n} rows drawn at ${at}`);
  }
  assert.equal(await page.$(`[id="${ID(0)}"]`), null, 'the top rows are gone');
  await o.done();
  await fixture.publish(snapshot());
});

// Unchanged rows keep their elements untouched; a renamed cue, a moved
// selection and a playing cue's clock reach their rows.
test('in a long list only the rows that changed are written', async (t) => {
  const cues = Array.from({length: 2000}, (_, i) => cue(i));
  const o = await open(t, {viewport: {width: 390, height: 844}});
  if (!o) return;
  const {page} = o;
  await fixture.publish(snapshot({cues}));
  await page.waitForSelector(`[id="${ID(9)}"]`);
  // The stylesheets set the row pitch, and with it the window drawn.
  await page.waitForLoadState('load');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => {
    window.__rows = new Set();
    new MutationObserver((ms) => {
      for (const m of ms) {
        const target = m.target.nodeType === Node.ELEMENT_NODE ? m.target : m.target.parentElement;
        window.__rows.add(target.closest('#cue-list-scroll .cue-row')?.id ?? 'outside a row');
      }
    }).observe(document.getElementById('cue-list-scroll'),
               {subtree: true, childList: true, attributes: true, characterData: true});
  });
  const changed = [...cues];
  changed[3] = cue(3, {name: 'Renamed'});
  changed[5] = cue(5, {playing: true, started_at_epoch_ms: Date.now() - 2000});
  await fixture.publish(snapshot({cues: changed}));
  await page.waitForFunction((id) => document.getElementById(id)?.querySelector('.label.fill')
      ?.textContent === 'Renamed', ID(3));
  const remaining = () => page.textContent(`[id="${ID(5)}"] .remaining`);
  const first = await remaining();
  await page.waitForFunction(([id, was]) =>
      document.getElementById(id).querySelector('.remaining').textContent !== was, [ID(5), first]);
  // Its progress fills on the frames, from its start and length.
  await page.waitForFunction((id) =>
      Number(document.getElementById(id).style.getPropertyValue('--fill')) > 0.02, ID(5));
  await page.click(`[id="${ID(8)}"] .label.fill`);
  await page.waitForFunction((id) => document.getElementById(id).classList.contains('selected'), ID(8));
  assert.deepEqual((await page.evaluate(() => [...window.__rows])).sort(),
                   [ID(0), ID(3), ID(5), ID(8)].sort());
  await o.done();
  await fixture.publish(snapshot());
});

test('cue text visibility cycles and the dark button flips the theme', async (t) => {
  const o = await open(t, {colorScheme: 'light'});
  if (!o) return;
  const {page} = o;
  await fixture.publish(snapshot({cues: [cue(0, {text: '<b>Go</b> now'}), cue(1)]}));
  await page.waitForSelector(`[id="${ID(1)}"]`);
  const button = '.top-bar button[title="Toggle cue text visibility"]';
  const iconName = async (selector) => (await page.getAttribute(`${selector} img`, 'src')).split('/').pop().split('.')[0];
  assert.equal(await iconName(button), 'scan-eye');
  assert.equal(await page.innerHTML('.cue-text-body'), '<b>Go</b> now');
  const order = [['eye', true], ['eye-off', false], ['scan-eye', true]];
  for (const [name, panel] of order) {
    await page.click(button);
    await page.waitForFunction(([b, n]) => document.querySelector(b + ' img').src.includes('/' + n + '.'), [button, name]);
    assert.equal(Boolean(await page.$('.cue-text')), panel, name);
  }
  assert.equal(await page.evaluate(() => document.body.className), 'light');
  assert.equal(await iconName('.top-bar button[title="Toggle dark mode"]'), 'sun');
  await page.click('.top-bar button[title="Toggle dark mode"]');
  await page.waitForFunction(() => document.body.className === 'dark');
  assert.equal(await iconName('.top-bar button[title="Toggle dark mode"]'), 'moon');
  await o.done();
});

// Cue text from a project file never runs script, restyles the page or
// posts a form from the page that holds the stored password, even when the
// desktop's sanitiser is bypassed.
test('hostile cue text fed raw runs no script, adds no style and posts no form', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page} = o;
  const hostile = '<img src=x onerror="window.__x=1"><b>Doors</b>' +
      '<style>.container{display:none !important}</style>' +
      '<form action="/steal"><button id="steal">Send</button></form>';
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await fixture.publish(snapshot({cues: [cue(0, {text: hostile})]}));
  await page.waitForSelector('.cue-text-body b');
  await page.$eval('#steal', (b) => b.click());
  await page.waitForFunction(() => ['script-src-attr', 'style-src-elem', 'form-action']
      .every((d) => window.__csp.includes(d)));
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.equal(await page.$eval('.container', (c) => getComputedStyle(c).display), 'flex');
  assert.deepEqual(requests.filter((p) => p === '/steal'), []);
  await o.done({csp: true});
  await fixture.publish(snapshot());
});

// Cue texts as a show stores them, sent as the program sends them: plain
// text shows as text with its line breaks, HTML only as the sanitiser
// leaves it, and none of them navigates, loads, hides or adds a form.
test('hostile stored cue texts navigate nowhere, load nothing, hide nothing and add no form', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page} = o;
  const hostile = JSON.parse(readFileSync(new URL('../data/remote/hostile_cue_texts.json', import.meta.url)));
  const texts = [...hostile.plain, ...hostile.html];
  const cues = [cue(0, {text: 'Ready'}), ...texts.map((text, i) => cue(i + 1, {text}))];
  await fixture.command('publish_stored ' + JSON.stringify(snapshot({cues})));
  await page.waitForSelector(`[id="${ID(1)}"]`);
  await page.waitForSelector('.cue-text-ready');
  await page.waitForLoadState('load');
  // What the page is before any hostile text: its requests, its forms and
  // controls, where its parts are.
  const url = page.url();
  const loaded = new Set();
  const loads = [];
  const navigations = [];
  page.on('request', (r) => { if (!loaded.has(r.url())) loads.push(r.url()); });
  page.on('framenavigated', (f) => navigations.push(f.url()));
  await page.waitForTimeout(300);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  for (const r of await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name))) {
    loaded.add(r);
  }
  loads.length = 0;
  // Once row `id` is selected and drawn: the page's parts and the cue text.
  const look = (id, foreign) => page.evaluate(async ([id, foreign]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    while (!document.getElementById(id)?.classList.contains('selected')) await frame();
    await frame();
    await frame();
    const hit = (selector) => {
      const e = document.querySelector(selector);
      if (!e) return `${selector} is gone`;
      const r = e.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return e.contains(at) ? 'shown' : `${selector} is covered by ${at?.outerHTML.slice(0, 80)}`;
    };
    const style = getComputedStyle(document.querySelector('.container'));
    const body = document.querySelector('.cue-text-body');
    return {
      page: {
        container: style.display !== 'none' && style.visibility === 'visible' && style.opacity === '1',
        top: hit('.top-bar button[title="Play selected cue"]'),
        row: hit('.cue-row.selected .label.fill'),
        controls: document.querySelectorAll('form, input, textarea, select, button').length,
        sheets: document.styleSheets.length,
        frames: window.frames.length,
        ran: window.__ran,
      },
      text: body?.innerText,
      foreign: body ? [...body.querySelectorAll(foreign)].map((e) => e.outerHTML.slice(0, 80)) : [],
    };
  }, [id, foreign]);
  // Nothing the sanitiser lets through does any of this.
  const foreign = 'form, input, textarea, select, button, iframe, object, embed, img, picture, video, ' +
      'audio, svg, math, style, link, meta, base, script, template, a[href], [id], [name], [class]';
  const before = (await look(ID(0), foreign)).page;
  assert.equal(before.container, true);
  assert.deepEqual([before.top, before.row, before.frames, before.ran], ['shown', 'shown', 0, undefined]);

  for (let i = 1; i <= texts.length; i++) {
    const text = texts[i - 1];
    const what = JSON.stringify(text);
    await page.keyboard.press('ArrowDown');
    const seen = await look(ID(i), foreign);
    if (i <= hostile.plain.length) assert.equal(seen.text, text, `plain text shown as text: ${what}`);
    assert.deepEqual(seen.foreign, [], `elements the text added: ${what}`);
    assert.deepEqual(seen.page, before, `the page after ${what}`);
  }
  // A refresh one second on, and loads that fail late.
  await page.waitForTimeout(1500);
  assert.deepEqual(navigations, [], 'navigations');
  assert.equal(page.url(), url);
  assert.deepEqual(loads, [], 'loads');
  assert.equal(await page.evaluate(() => document.forms.length), 0);
  await o.done();
  await fixture.publish(snapshot());
});

// Pictures of the desktop and phone layouts in both themes, for a person to
// look at: remote-<layout>-<theme>.png in QV_SCREENSHOT_DIR (else the
// working folder).
test('pictures of the desktop and phone layouts', async (t) => {
  if (unavailable) {
    t.skip(unavailable);
    return;
  }
  const now = Date.now();
  const names = ['Walk-in music', 'Welcome', 'Lights down', 'Opening video', 'Band intro',
                 'Song 1 - Sunrise', 'Speech', 'Walk-out music'];
  const cues = names.map((name, i) => cue(i, {
    name, finished: i < 2, playing: i === 0 || i === 5,
    started_at_epoch_ms: i === 0 ? now - 95000 : i === 5 ? now - 20000 : 0,
    text: i === 2 ? '<b>Stand by</b> lights<br>GO on the drum hit' : '',
  }));
  await fixture.publish(snapshot({cues, selected_cue: 2}));
  const dir = process.env.QV_SCREENSHOT_DIR ?? '.';
  const layouts = {desktop: {viewport: {width: 1280, height: 800}},
                   phone: {viewport: {width: 390, height: 844}, isMobile: true, hasTouch: true}};
  for (const [layout, options] of Object.entries(layouts)) {
    for (const theme of ['light', 'dark']) {
      const context = await browser.newContext({...options, colorScheme: theme});
      const page = await context.newPage();
      await page.goto(base + '/');
      await page.waitForSelector(`[id="${ID(2)}"]`);
      await page.click(`#cue-list-scroll [id="${ID(2)}"] .label.fill`);
      await page.waitForSelector('.cue-text-ready');
      await page.screenshot({path: `${dir}/remote-${layout}-${theme}.png`});
      await context.close();
    }
  }
  await fixture.publish(snapshot());
});

test('a page that points a name of its own at the show machine is refused; the machine\'s own names serve the remote', async (t) => {
  if (unavailable) return t.skip(unavailable);
  const port = await fixture.port;
  const name = hostname();
  // DNS rebinding without a name server: the browser resolves the foreign
  // name, and the machine's own names, to loopback. Chromium's own guard
  // against public pages reaching private addresses is off, as it is in
  // browsers that have none: the server must refuse by itself.
  const names = ['evil.example', name, `${name}.local`];
  const rebound = await chromium.launch({
    executablePath: CHROMIUM, headless: true,
    args: [...ARGS, `--host-resolver-rules=${names.map((n) => `MAP ${n} 127.0.0.1`).join(', ')}`,
           '--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests'],
  });
  t.after(() => rebound.close());
  await fixture.publish(snapshot());
  fixture.actions.length = 0;
  const context = await rebound.newContext();
  const page = await context.newPage();
  // What the foreign page's script can do from its own origin.
  const go = () => page.evaluate(async (id) => (await fetch('/api/action', {
    method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({type: 'play_cue', id})})).status, ID(0));
  const status = (path) => page.evaluate(async (p) => (await fetch(p)).status, path);

  // The foreign page comes from its own server; then its name points at
  // the show machine, and its script asks what it serves.
  const foreign = `http://evil.example:${port}/`;
  await page.route(foreign, (route) => route.fulfill({contentType: 'text/html', body: '<p>hello</p>'}));
  await page.goto(foreign);
  await page.unroute(foreign);
  assert.equal(await go(), 403);
  for (const path of ['/api/state', '/', '/icon.png']) assert.equal(await status(path), 403, path);
  await page.waitForTimeout(300);
  assert.deepEqual(fixture.actions, [], 'no GO from the foreign name');

  // The remote itself, opened by the machine's address and names: its cues,
  // and its GO carried out.
  for (const host of ['127.0.0.1', 'localhost', name, `${name}.local`]) {
    const served = await page.goto(`http://${host}:${port}/`);
    assert.equal(served.status(), 200, host);
    await page.waitForSelector(`[id="${ID(2)}"]`);
    await page.click('.top-bar button[title="Play selected cue"]');
    assert.deepEqual(await posted(null, 1), [{type: 'play_cue', id: ID(0)}], host);
    assert.equal(await go(), 204, host);
    assert.deepEqual(await posted(null, 1), [{type: 'play_cue', id: ID(0)}], host);
  }
  await context.close();
});

test('failed, refused and engine-gone answers are ignored; storage that throws sends no password', async (t) => {
  const o = await open(t);
  if (!o) return;
  const {page, seen} = o;
  await fixture.publish(snapshot({select_next: true}));
  await page.waitForSelector(`[id="${ID(2)}"]`);
  const go = '.top-bar button[title="Play selected cue"]';
  await fixture.command('answer false');
  assert.equal(await answered(page, () => page.click(go)), 409);
  await posted(seen, 1);
  assert.equal(await selectedIndex(page), 0, 'a refused GO does not select the next cue');
  await fixture.command('answer close');
  assert.equal(await answered(page, () => page.click(go)), 503);
  await page.route('**/api/action', (route) => route.abort());
  assert.equal(await answered(page, () => page.click(go)), 0);
  assert.equal(await page.$('.alert-background'), null);
  assert.equal(await selectedIndex(page), 0);

  const context = await browser.newContext();
  t.after(() => context.close());
  const broken = await context.newPage();
  await broken.addInitScript(() => {
    const refuse = () => { throw new DOMException('storage is disabled', 'SecurityError'); };
    Storage.prototype.getItem = refuse;
    Storage.prototype.setItem = refuse;
  });
  await broken.goto(base + '/');
  await broken.waitForSelector(`[id="${ID(2)}"]`);
  const [post] = await Promise.all([
    broken.waitForRequest((r) => r.url().endsWith('/api/action'), {timeout: 15000}),
    broken.click('.top-bar button[title="Stop all cues"]'),
  ]);
  assert.equal(post.headers()['x-remote-password'], '');
  await o.done();
});

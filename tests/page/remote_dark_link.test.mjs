// The browser remote in headless Chromium behind a Wi-Fi link that drops:
// the page follows the show again soon after the link comes back.
//
//   QV_REMOTE_FIXTURE=build/dev/tests/remote/qv_remote_fixture node --test remote_dark_link.test.mjs
//
// Under CI=true a Chromium or fixture that cannot start fails the run.
import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import {connect, createServer} from 'node:net';
import {test} from 'node:test';
import {chromium} from 'playwright-core';
import {ARGS, CHROMIUM, FIXTURE, Fixture, ID, cue, snapshot} from './remote_fixture.mjs';

// A Wi-Fi link between the page and the server that can go dark. While
// it is dark nothing passes: every connection's server side is gone (the
// server gave up on it, and its reset was lost), and its page side stays
// open and silent, as a lost link leaves it; a connection made in the dark
// is taken and held silent, never relayed. Once the link is back, new
// connections pass again, and a connection from before that sends anything
// is reset, as the server, which no longer knows it, does.
class DarkLink {
  constructor(port) {
    this.lit = true;
    this.pairs = new Set();
    this.listener = createServer((page) => this.accept(page, port));
    this.port = new Promise((resolve) =>
      this.listener.listen(0, '127.0.0.1', () => resolve(this.listener.address().port)));
  }
  accept(page, port) {
    const pair = {page, server: null};
    this.pairs.add(pair);
    page.on('error', () => {});
    page.on('close', () => {
      pair.server?.destroy();
      this.pairs.delete(pair);
    });
    if (!this.lit) return this.hold(pair);
    pair.server = connect({host: '127.0.0.1', port});
    pair.server.on('error', () => page.destroy());
    page.pipe(pair.server);
    pair.server.pipe(page);
  }
  hold(pair) {
    if (pair.server) {
      pair.page.unpipe(pair.server);
      pair.server.unpipe(pair.page);
      pair.server.removeAllListeners('error');
      pair.server.on('error', () => {});
      pair.server.destroy();
      pair.server = null;
    }
    pair.page.on('data', () => {
      if (this.lit) pair.page.resetAndDestroy();
    });
    pair.page.resume();
  }
  dark() {
    this.lit = false;
    for (const pair of this.pairs) if (pair.server) this.hold(pair);
  }
  light() {
    this.lit = true;
  }
  close() {
    for (const {page} of this.pairs) page.destroy();
    return new Promise((resolve) => this.listener.close(resolve));
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The server's keep-alive period: a working stream brings something at
// least this often.
const KEEP_ALIVE_MS = 2000;

// A page whose link drops holds a stream that will never bring anything
// again, and nothing tells the browser so (its own TCP keepalive finds out
// only after tens of seconds, and the held sockets here are alive for TCP).
// Through dark spells of two lengths, a GO another device makes a second
// after the link's return shows within 10 s of the return, without a
// reload, and the page ends on one stream.
test('a page whose link goes dark follows the show again within 10 s of its return, on one stream', async (t) => {
  let browser = null;
  let server = null;
  try {
    if (!FIXTURE || !existsSync(FIXTURE)) throw new Error(`no fixture at ${FIXTURE}`);
    server = new Fixture();
    await server.port;
    browser = await chromium.launch({executablePath: CHROMIUM, headless: true, args: ARGS});
  } catch (e) {
    await server?.close();
    const unavailable = `the remote's page cannot be driven: ${e.message}`;
    if (process.env.CI === 'true') throw new Error(unavailable);
    return t.skip(unavailable);
  }
  t.after(() => server.close());
  t.after(() => browser.close());
  const port = await server.port;
  const link = new DarkLink(port);
  t.after(() => link.close());
  const cues = [cue(0), cue(1), cue(2)];
  await server.publish(snapshot({cues}));
  const page = await (await browser.newContext()).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // Every event stream the page opens, closed or not, with when it was
  // made, opened, last brought anything and closed, and the keep-alive
  // events they bring.
  await page.addInitScript(() => {
    window.__streams = [];
    window.__keepAlives = 0;
    window.EventSource = class extends EventSource {
      constructor(...args) {
        super(...args);
        this.times = {made: Date.now()};
        window.__streams.push(this);
        const heard = () => { this.times.heard = Date.now(); };
        this.addEventListener('open', () => {
          this.times.opened = Date.now();
          heard();
        });
        this.addEventListener('message', heard);
        this.addEventListener('keep-alive', () => {
          window.__keepAlives++;
          heard();
        });
      }
      close() {
        this.times.closed ??= Date.now();
        super.close();
      }
    };
  });
  await page.goto(`http://127.0.0.1:${await link.port}/`);
  await page.waitForSelector(`[id="${ID(2)}"]`);
  const openStreams = () => page.evaluate(() =>
    window.__streams.filter((s) => s.readyState !== EventSource.CLOSED).length);
  // A quiet stream that works is kept: its keep-alive events reach the
  // page. A stream closed meanwhile must have brought nothing for two
  // keep-alive periods: a machine too busy to send or take them in time
  // (two sanitized suites on two cores were) makes the page try again, as
  // it should, but a stream that spoke within the periods is never closed.
  await page.waitForFunction(() => window.__keepAlives >= 3, null, {timeout: 30000});
  const quiet = await page.evaluate(() => window.__streams.map((x) => x.times));
  const described = JSON.stringify(quiet.map((x) => Object.fromEntries(
      Object.entries(x).map(([k, ms]) => [k, ms - quiet[0].made]))));
  for (const times of quiet.filter((x) => x.closed !== undefined)) {
    assert.ok(times.closed - (times.heard ?? times.made) >= 2 * KEEP_ALIVE_MS - 10,
              `a stream closed on a quiet link that had spoken in time: ${described}`);
  }
  assert.equal(await openStreams(), 1, `streams open on a quiet link: ${described}`);

  for (const [i, darkMs] of [15000, 60000].entries()) {
    const spell = `after ${darkMs / 1000} s dark`;
    link.dark();
    await sleep(darkMs);
    link.light();
    const back = Date.now();
    await sleep(1000);
    // Another device's GO, straight to the server; the engine then
    // publishes the cue playing.
    server.actions.length = 0;
    const answer = await fetch(`http://127.0.0.1:${port}/api/action`, {
      method: 'POST', headers: {'Content-Type': 'application/json', 'X-Remote-Password': ''},
      body: JSON.stringify({type: 'play_cue', id: ID(i)}),
    });
    assert.equal(answer.status, 204, spell);
    await server.actionsArrived(1, 15000);
    assert.deepEqual(server.actions, [{type: 'play_cue', id: ID(i)}], spell);
    cues[i] = cue(i, {playing: true, started_at_epoch_ms: Date.now()});
    await server.publish(snapshot({cues, selected_cue: i + 1, go_select_seq: i + 1}));
    const shown = await (await page.waitForFunction((id) =>
      document.getElementById(id)?.classList.contains('playing') && Date.now(), ID(i),
    {timeout: 60000})).jsonValue();
    t.diagnostic(`${spell}: the GO was shown ${shown - back} ms after the link's return`);
    // The page's streams still open when the link went dark, and those made
    // since: when each was made, opened and closed, in ms from the return.
    const tries = await page.evaluate(([from, dark]) => window.__streams.map((x) => x.times)
        .filter((x) => (x.closed ?? Infinity) > dark)
        .map((x) => [x.made, x.opened, x.closed].map((ms) => ms === undefined ? '-' : ms - from).join(' ')),
    [back, back - darkMs]);
    assert.ok(shown - back <= 10000,
              `${spell}: the GO was shown ${shown - back} ms after the return; streams: ${tries.join(', ')}`);
    assert.equal(await openStreams(), 1, spell);
  }
  assert.deepEqual(errors, [], 'page errors');
});

// The remote's widgets render the same props as the desktop components to
// the same markup, byte for byte (the desktop's golden files, with the
// per-panel UUIDs put back to {uuid}).
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';

const lib = await import(process.env.QV_REMOTE_LIB);
const urls = JSON.parse(readFileSync(process.env.QV_ASSET_URLS, 'utf8'));
lib.set_asset_urls(urls);
const source = process.env.QV_SOURCE_DIR;
const goldenLines = (name) =>
  readFileSync(join(source, 'tests/ui/widgets/golden', name), 'utf8').split('\n').filter(Boolean);
const PLAY = urls['icons/play.svg'];
const DOWN = urls['icons/chevron-down.svg'];
const named = (html) => html.replaceAll(PLAY, '{PLAY}').replaceAll(DOWN, '{DOWN}');
const html = lib.to_html;

test('buttons', () => {
  const got = [
    lib.button({icon: PLAY, tooltip: true}),
    lib.button({text: 'GO', hint: 'Play the selected cue', fill: true, tooltip: true}),
    lib.button({dropdown: true, tooltip: true}),
    lib.button({type: 'flat', icon: PLAY, toggled: true, text: 'Loop <all> & "more"',
                dropdown: true, disabled: true, align: 'left', tooltip: true}),
    lib.button({type: 'mini', text: 'x', align: 'right', tooltip: true}),
  ].map((b) => named(html(b)));
  assert.deepEqual(got, goldenLines('button.html'));
});

test('sliders', () => {
  const got = [
    lib.slider({value: 0.5}, null),
    lib.slider({value: 0.9, limit: 0.5, min: 0, max: 2}, null),
    lib.slider({value: 3, min: 3, max: 3}, null),
    lib.slider({value: 0.0000001, min: -1e21, max: 1e21}, null),
  ].map(html);
  assert.deepEqual(got, goldenLines('slider.html'));
});

test('popup button closed, open and placed', () => {
  const state = new lib.PopupState(() => {});
  const props = {text: 'Tags', hint: 'Edit the tags',
                 content: () => lib.el('div').attr('class', 'tags').child('Band')};
  const got = [html(lib.popup_button(props, state))];
  state.open = true;
  got.push(html(lib.popup_button(props, state)));
  state.placement = lib.place_popup({x: 700, y: 10, width: 90, height: 40}, 1280, 800, false);
  got.push(html(lib.popup_button(props, state)));
  assert.deepEqual(got, goldenLines('popup_button.html'));
});

test('cue text panels', () => {
  const golden = readFileSync(join(source, 'tests/ui/widgets/golden/cue_text.html'), 'utf8')
      .split('\n').filter(Boolean).join('');
  const texts = ['Stand by &amp; wait<br>then &lt;GO&gt;',
                 '<b>Bold</b><br><span style="color: rgb(255, 107, 107);">red</span>'];
  const got = [
    lib.cue_text({text: texts[0], scroll_behavior: 'instant'}, new lib.CueTextIds(), false),
    lib.cue_text({text: texts[1], scroll_behavior: 'instant', scroll_after_fit: true,
                  cue_scroll_pos: 5}, new lib.CueTextIds(), false),
  ].map(html).join('');
  const uuid = /[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/g;
  assert.match(got, uuid);
  assert.equal(got.replace(uuid, '{uuid}'), golden);
});

test('play-only rows, stopped and playing', () => {
  const golden = JSON.parse(
      readFileSync(join(source, 'tests/ui/rows/golden/play_only_row.json'), 'utf8'));
  const cue = {id: 'c1', number: 5, name: 'Intro', text: '', playing: false,
               started_at_epoch_ms: 0, length_ms: 40000, finished: false};
  assert.equal(html(lib.cue_row({cue, now_ms: 0, selected: false, tooltip: true})),
               golden.stopped);
  const playing = {...cue, playing: true, started_at_epoch_ms: 1700000000000};
  assert.equal(html(lib.cue_row({cue: playing, now_ms: 1700000010000, selected: false,
                                 tooltip: true})),
               golden.playing);
});

test('escaping: text and attributes as the desktop writes them', () => {
  const node = lib.el('div').attr('title', 'a "b" & <c>\u00a0').child('x < y & "z"\u00a0',
      lib.el('br'), lib.el('span').inner_html('<i>as is</i>'));
  assert.equal(html(node),
               '<div title="a &quot;b&quot; &amp; <c>&nbsp;">x &lt; y &amp; "z"&nbsp;<br>' +
               '<span><i>as is</i></span></div>');
});

test('numbers as the desktop writes them', () => {
  const cases = [[0.5, '0.5'], [1e21, '1000000000000000000000'], [-1e21, '-1000000000000000000000'],
                 [1e-7, '0.0000001'], [3e10, '30000000000'], [-0, '-0'], [0, '0'], [12.25, '12.25']];
  for (const [value, text] of cases) assert.equal(lib.shortest_text(value), text, String(value));
  const fills = [[50, '50.0'], [0.25, '0.2'], [0.35, '0.3'], [99.96, '100.0'], [-100, '-100.0'],
                 [0.75, '0.8']];
  for (const [value, text] of fills) assert.equal(lib.fixed_one(value), text, String(value));
  const levels = [[0.25, '-12 db'], [0, '-60 db'], [0.9999, '0 db'], [1, '0 db'],
                  [-1, '-60 db'], [1e-9, '-60 db'], [0.5, '-6 db']];
  for (const [volume, text] of levels) assert.equal(lib.decibel_label(volume), text, String(volume));
  assert.equal(lib.format_duration(3600 * 101 * 1000 + 61999), '101:01:01');
});

test('the row window around the viewport', () => {
  // 40 px rows, 400 px viewport: 10 visible, 20 rows of margin each side.
  assert.deepEqual(lib.rendered_window(5000, 0, 400, 40), {start: 0, end: 60});
  assert.equal(lib.window_start_for(4000, 40), 80);
  assert.deepEqual(lib.rendered_window(5000, 80, 400, 40), {start: 80, end: 140});
  assert.deepEqual(lib.rendered_window(30, 80, 400, 40), {start: 0, end: 30});
  assert.deepEqual(lib.rendered_window(0, 0, 400, 40), {start: 0, end: 0});
});

test('the cue text panel rule', () => {
  const {Show, Hide, Dynamic} = lib.CueTextVisibility;
  const cases = [
    [undefined, false, Show, true], ['', false, Show, true], ['t', false, Hide, false],
    ['t', false, Dynamic, true], ['', false, Dynamic, false], [undefined, false, Dynamic, false],
    ['', true, Show, false], ['t', true, Hide, true], [undefined, true, Show, false],
  ];
  for (const [text, compact, visibility, shown] of cases) {
    assert.equal(lib.cue_text_shown(text, compact, visibility), shown,
                 JSON.stringify([text, compact, visibility]));
  }
});

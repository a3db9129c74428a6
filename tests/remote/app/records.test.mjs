// The remote's snapshot reader and action writer against the texts the
// desktop writes and reads (tests/data/remote).
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';

const lib = await import(process.env.QV_REMOTE_LIB);
const data = join(process.env.QV_SOURCE_DIR, 'tests/data/remote');
const snapshotText = readFileSync(join(data, 'snapshot.json'), 'utf8');

// The desktop's writer, field by field in its order.
function writeSnapshot(s) {
  return JSON.stringify({
    cues: s.cues.map((c) => ({
      id: c.id, number: c.number, name: c.name, text: c.text, playing: c.playing,
      started_at_epoch_ms: c.started_at_epoch_ms, length_ms: c.length_ms, finished: c.finished,
    })),
    selected_cue: s.selected_cue,
    go_select_seq: s.go_select_seq,
    settings: {multiplay: s.settings.multiplay,
               select_next_cue_on_play: s.settings.select_next_cue_on_play},
    outputs: s.outputs.map((o) => ({id: o.id, name: o.name, volume: o.volume})),
  });
}

test('the desktop snapshot reads whole and writes back byte for byte', () => {
  const s = lib.read_snapshot(snapshotText);
  assert.ok(s);
  assert.equal(s.cues.length, 2);
  assert.equal(s.cues[0].started_at_epoch_ms, 1765704000123);
  assert.equal(s.cues[1].text, 'Lights down\nthen go');
  assert.equal(s.outputs[0].volume, 0.75);
  assert.equal(writeSnapshot(s), snapshotText);
  assert.ok(lib.same_snapshot(s, lib.read_snapshot(snapshotText)));
});

test('every action is written as the desktop reads it, byte for byte', () => {
  const lines = readFileSync(join(data, 'actions.jsonl'), 'utf8').split('\n').filter(Boolean);
  const cue = '6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b';
  const out = 'd4c3b2a1-0f9e-4d8c-b7a6-5f4e3d2c1b0a';
  const actions = [
    {type: 'play_cue', id: cue}, {type: 'stop_cue', id: cue}, {type: 'stop_all'},
    {type: 'reset_played_cues'}, {type: 'toggle_multiplay'},
    {type: 'toggle_select_next_on_play'}, {volume: 0.5, id: out, type: 'set_output_volume'},
  ];
  assert.deepEqual(actions.map(lib.write_action), lines);
});

test('texts that are not a snapshot are dropped whole', () => {
  const good = JSON.parse(snapshotText);
  const variant = (edit) => {
    const copy = structuredClone(good);
    edit(copy);
    return JSON.stringify(copy);
  };
  const cases = {
    'the first event': '{}',
    'not JSON': '{"cues":[',
    'a list': '[]',
    'null': 'null',
    'no outputs': variant((s) => delete s.outputs),
    'no settings': variant((s) => delete s.settings),
    'a string index': variant((s) => { s.selected_cue = '1'; }),
    'a negative sequence': variant((s) => { s.go_select_seq = -1; }),
    'a fractional index': variant((s) => { s.selected_cue = 1.5; }),
    'a numeric id': variant((s) => { s.cues[0].id = 7; }),
    'a number above 32 bits': variant((s) => { s.cues[0].number = 4294967296; }),
    'a string flag': variant((s) => { s.cues[0].playing = 'true'; }),
    'a missing cue field': variant((s) => delete s.cues[1].finished),
    'a cue that is null': variant((s) => { s.cues[1] = null; }),
    'a string volume': variant((s) => { s.outputs[0].volume = '0.5'; }),
    'a missing volume': variant((s) => delete s.outputs[0].volume),
    'a settings flag as a number': variant((s) => { s.settings.multiplay = 1; }),
  };
  for (const [name, text] of Object.entries(cases)) {
    assert.equal(lib.read_snapshot(text), null, name);
  }
});

test('unknown keys are skipped and an empty project reads', () => {
  const empty = '{"cues":[],"selected_cue":0,"go_select_seq":0,' +
      '"settings":{"multiplay":false,"select_next_cue_on_play":false},"outputs":[]}';
  assert.deepEqual(lib.read_snapshot(empty), lib.empty_snapshot());
  const extra = JSON.parse(snapshotText);
  extra.later = {any: 1};
  extra.cues[0].colour = 'red';
  assert.ok(lib.same_snapshot(lib.read_snapshot(JSON.stringify(extra)),
                              lib.read_snapshot(snapshotText)));
});

// The desktop writes a non-finite output volume as null.
test('a null volume reads as silence and keeps the snapshot', () => {
  const text = snapshotText.replace('"volume":0.75', '"volume":null');
  const s = lib.read_snapshot(text);
  assert.ok(s);
  assert.equal(s.outputs[0].volume, 0);
  assert.equal(s.cues.length, 2);
});

test('snapshots differing in one field are not the same', () => {
  const a = lib.read_snapshot(snapshotText);
  const edits = [
    (s) => { s.cues[0].started_at_epoch_ms += 1; }, (s) => { s.cues[1].text += ' '; },
    (s) => { s.go_select_seq += 1; }, (s) => { s.selected_cue = 0; },
    (s) => { s.settings.multiplay = true; }, (s) => { s.outputs[0].volume = 0.5; },
    (s) => { s.cues.pop(); }, (s) => { s.outputs = []; },
  ];
  for (const edit of edits) {
    const b = structuredClone(a);
    edit(b);
    assert.equal(lib.same_snapshot(a, b), false, edit.toString());
  }
});

// A snapshot read against the one before keeps the records of unchanged cues,
// so that the page redraws only what changed; the new text is still checked
// whole.
test('unchanged cues keep their records; changed ones are read and checked', () => {
  const before = lib.read_snapshot(snapshotText);
  const base = JSON.parse(snapshotText);
  const variant = (edit) => {
    const copy = structuredClone(base);
    edit(copy);
    return JSON.stringify(copy);
  };
  // [name, text, expected kept records per cue, or null for a dropped text]
  const cases = [
    ['the same text', snapshotText, [true, true]],
    ['unknown keys added', variant((s) => { s.cues[0].colour = 'red'; }), [true, true]],
    ['one name changed', variant((s) => { s.cues[1].name = 'Other'; }), [true, false]],
    ['a start changed', variant((s) => { s.cues[0].started_at_epoch_ms += 1; }), [false, true]],
    ['cues swapped', variant((s) => { s.cues.reverse(); }), [false, false]],
    ['a cue appended', variant((s) => { s.cues.push({...s.cues[0], id: 'x'}); }), [true, true, false]],
    ['a cue removed', variant((s) => { s.cues.pop(); }), [true]],
    ['a changed cue of the wrong type', variant((s) => { s.cues[1].finished = 0; }), null],
    ['a changed cue that is a list', variant((s) => { s.cues[1] = []; }), null],
  ];
  for (const [name, text, kept] of cases) {
    const next = lib.read_snapshot(text, before);
    if (kept === null) {
      assert.equal(next, null, name);
      continue;
    }
    assert.deepEqual(next.cues.map((c, i) => c === before.cues[i]), kept, name);
    assert.deepEqual(next, lib.read_snapshot(text), name);
    assert.equal(next.cues === before.cues, kept.length === 2 && kept.every(Boolean), name);
  }
});

// The stream's reader parses only the part of a text that changed since the
// last one. Every text must read as a whole read of it does.
const cueOf = (i, fields = {}) => ({
  id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, number: i + 1,
  name: `Cue ${i + 1}`, text: i % 3 === 0 ? `<b>Cue</b> ${i}\nnext` : '', playing: false,
  started_at_epoch_ms: 0, length_ms: 1000 * (30 + i), finished: i < 4, ...fields,
});
const showText = (cues, rest = {}) => writeSnapshot({
  cues, selected_cue: 2, go_select_seq: 7,
  settings: {multiplay: false, select_next_cue_on_play: true},
  outputs: [{id: 'd4c3b2a1-0f9e-4d8c-b7a6-5f4e3d2c1b0a', name: 'Main', volume: 0.5}], ...rest,
});
const showCues = Array.from({length: 40}, (_, i) => cueOf(i));
const showBase = showText(showCues);
const withCues = (edit) => {
  const cues = showCues.map((c) => ({...c}));
  edit(cues);
  return showText(cues);
};
const nameOf = (i) => `"name":"Cue ${i + 1}"`;

// The lengths of the texts JSON.parse is given while `fn` runs.
function parsedLengths(fn) {
  const parse = JSON.parse;
  const lengths = [];
  JSON.parse = (text, ...more) => {
    lengths.push(text.length);
    return parse(text, ...more);
  };
  try {
    return [fn(), lengths];
  } finally {
    JSON.parse = parse;
  }
}

test('a text read by its changed part reads as the whole text does', () => {
  // [name, text after the base, read by part (JSON.parse never sees it whole),
  //  the text after it read by part]
  const cases = [
    ['the same text', showBase, true, true],
    ['a rename', withCues((c) => { c[10].name = 'Renamed'; }), true, true],
    ['a playing clock', withCues((c) => {
      Object.assign(c[12], {playing: true, started_at_epoch_ms: 1765704000123});
    }), true, true],
    ['a selection', showText(showCues, {selected_cue: 9, go_select_seq: 8}), true, true],
    ['a GO: a cue starts, the next is selected', (() => {
      const cues = showCues.map((c) => ({...c}));
      Object.assign(cues[5], {playing: true, started_at_epoch_ms: 1765704000999});
      return showText(cues, {selected_cue: 6, go_select_seq: 8});
    })(), true, true],
    ['two cues far apart', withCues((c) => { c[1].finished = true; c[38].name = 'x'; }), true, true],
    ['a cue inserted first', withCues((c) => c.unshift(cueOf(99))), true, true],
    ['a cue inserted inside', withCues((c) => c.splice(20, 0, cueOf(99))), true, true],
    ['a cue appended', withCues((c) => c.push(cueOf(99))), true, true],
    ['the first cue removed', withCues((c) => c.shift()), true, true],
    ['a cue removed inside', withCues((c) => c.splice(20, 1)), true, true],
    ['the last cue removed', withCues((c) => c.pop()), true, true],
    ['every cue removed', withCues((c) => c.splice(0)), true, true],
    ['quotes and brackets in a name', withCues((c) => { c[7].name = 'a"},{"id":"x"}],\\'; }), true, true],
    ['escaped letters', showBase.replace(nameOf(8), '"name":"Caf\\u00e9 \\ud83c\\udfb5 \\/ \\t"'), true, true],
    ['raw letters', withCues((c) => { c[8].name = 'Café 🎵 Ω'; }), true, true],
    ['a name ending in a backslash', withCues((c) => { c[8].name = 'end\\'; }), true, true],
    ['a number with an exponent', showBase.replace('"length_ms":45000', '"length_ms":4.5e4'), true, true],
    ['an unknown key in a cue', showBase.replace(nameOf(3), nameOf(3) + ',"colour":[1,{"a":"}"}]'), true, true],
    ['spaces inside a cue', showBase.replace(nameOf(6), ` ${nameOf(6)} `), true, true],
    ['spaces between cues', showBase.replace('},{', '} , {'), false, false],
    ['a rest that names the cues again', showBase.replace(/}$/, ',"cues":[]}'), false, false],
    ['keys in another order', showBase.replace('{"cues":', '{"selected_cue":2,"cues":')
        .replace(',"selected_cue":2,"go', ',"go'), false, false],
    ['a wrong type in a changed cue', showBase.replace('"finished":false', '"finished":0'), true, true],
    ['a wrong type in the rest', showBase.replace('"volume":0.5', '"volume":"0.5"'), true, true],
    ['a cut text', showBase.slice(0, 900), false, true],
    ['a comma dropped between cues', showBase.replace('},{', '}{'), false, true],
    ['a cue that is a number', showBase.replace(/\{"id":"[^"]*000010"[^}]*\}/, '12'), true, true],
    ['a cue removed, its comma left', showBase.replace(/\{"id":"[^"]*000010"[^}]*\}/, ''), false, true],
    ['the first cue removed, its comma left',
      showBase.replace(/\{"id":"[^"]*000000"[^}]*\}/, ''), false, true],
    ['an empty first cue', showBase.replace(/\{"id":"[^"]*000000"[^}]*\},/, ''), true, true],
  ];
  for (const [name, text, byPart, laterByPart] of cases) {
    const reader = new lib.SnapshotReader((fn) => fn());
    const base = reader.read(showBase, lib.empty_snapshot());
    const [next, lengths] = parsedLengths(() => reader.read(text, base));
    const whole = lib.read_snapshot(text, base);
    assert.deepEqual(next, whole, name);
    if (whole !== null && lib.same_snapshot(whole, base)) assert.equal(next, base, name);
    if (next !== null) {
      assert.deepEqual(next.cues.map((c, i) => c === base.cues[i]),
                       whole.cues.map((c, i) => c === base.cues[i]), `${name}: kept records`);
    }
    assert.equal(!lengths.includes(text.length), byPart, `${name}: parsed ${lengths}`);
    // The next text is read against this one: the places of its cues were
    // kept right.
    const before = next ?? base;
    const from = next ? text : showBase;
    const later = from.replace('"Cue 33"', '"Cue 33 later"').replace('"selected_cue":', '"selected_cue":1');
    const [read, laterLengths] = parsedLengths(() => reader.read(later, before));
    assert.deepEqual(read, lib.read_snapshot(later, before), `${name}, then more`);
    assert.equal(!laterLengths.includes(later.length), laterByPart, `${name}, then more: parsed ${laterLengths}`);
  }
});

test('texts edited at random read as whole reads of them do', () => {
  let seed = 69;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor((seed / 2147483648) * n);
  };
  const marks = ['"', '\\', ',', '{', '}', '[', ']', ':', '0', 'a', ' ', '\\u00e9', '\\"', '},{'];
  const reader = new lib.SnapshotReader((fn) => fn());
  let text = showBase;
  let shown = reader.read(text, lib.empty_snapshot());
  let readable = 0;
  for (let round = 0; round < 3000; ++round) {
    const at = random(text.length);
    const cut = random(4) === 0 ? random(200) : random(3);
    let next = text.slice(0, at) + (random(2) ? marks[random(marks.length)] : '') + text.slice(at + cut);
    if (random(8) === 0) next = showText(showCues.slice(random(5), 30 + random(10)));
    const read = reader.read(next, shown);
    assert.deepEqual(read, lib.read_snapshot(next, shown), `round ${round}: ${next}`);
    if (read) {
      ++readable;
      shown = read;
      text = next;
    }
  }
  assert.ok(readable > 300, `${readable} readable texts`);
});

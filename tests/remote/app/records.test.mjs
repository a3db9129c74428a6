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

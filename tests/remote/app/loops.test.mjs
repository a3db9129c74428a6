// The remote's event stream: how long it waits before asking again after
// failed streams, and how long a stream may bring nothing.
import assert from 'node:assert/strict';
import {test} from 'node:test';

const lib = await import(process.env.QV_REMOTE_LIB);

// [failed streams in a row, step]: each wait is drawn between half the step
// and the whole of it.
const STEPS = [[0, 1000], [1, 2000], [2, 4000], [3, 4000], [4, 4000], [5000, 4000]];

test('a failed stream is asked again after a wait from half to all of a step from 1 s, doubling up to 4 s', () => {
  for (const [failures, step] of STEPS) {
    const at = (random) => lib.stream_retry_ms(failures, random);
    assert.equal(at(0), step / 2, `after ${failures}, the shortest`);
    assert.equal(at(0.5), step * 0.75, `after ${failures}, the middle`);
    const longest = at(1 - Number.EPSILON);
    assert.ok(longest < step && longest > step * 0.999, `after ${failures}, the longest: ${longest}`);
    for (let i = 0; i < 200; ++i) {
      const ms = lib.stream_retry_ms(failures);
      assert.ok(ms >= step / 2 && ms <= step, `after ${failures}: ${ms} ms`);
    }
  }
});

// Pages cut or refused together: their waits for the same step spread over
// its range, rather than bringing them back at one moment.
test('the waits of many pages after the same failures spread', () => {
  for (const [failures, step] of STEPS) {
    const waits = Array.from({length: 50}, () => lib.stream_retry_ms(failures));
    const distinct = new Set(waits).size;
    assert.ok(distinct >= 40, `after ${failures}: ${distinct} distinct waits of 50`);
    const spread = Math.max(...waits) - Math.min(...waits);
    assert.ok(spread >= step / 4, `after ${failures}: waits spread over ${spread} ms`);
  }
});

// [opened, characters of the last snapshot, silence allowed]: two keep-alive
// periods; an opened stream also the time the last snapshot takes at 64 kbit/s.
test('a stream is taken for dead after two keep-alive periods, and an open one also a slow link\'s snapshot time', () => {
  const period = lib.KEEP_ALIVE_MS;
  assert.equal(period, 2000);
  const cases = [[false, 0, 4000], [false, 80000, 4000], [true, 0, 4000], [true, 8000, 5000],
                 [true, 80000, 14000], [true, 1, 4001]];
  for (const [opened, chars, ms] of cases) {
    assert.equal(lib.stream_silence_ms(opened, chars), ms, `${opened ? 'opened' : 'not opened'}, ${chars}`);
  }
});

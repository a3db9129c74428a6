// The remote's event stream: how long it waits before asking again after
// refusals.
import assert from 'node:assert/strict';
import {test} from 'node:test';

const lib = await import(process.env.QV_REMOTE_LIB);

test('a refused stream is asked again after 1 s, doubling up to 10 s', () => {
  const waits = [[0, 1000], [1, 2000], [2, 4000], [3, 8000], [4, 10000], [5, 10000], [5000, 10000]];
  for (const [refusals, ms] of waits) assert.equal(lib.stream_retry_ms(refusals), ms, `after ${refusals}`);
});

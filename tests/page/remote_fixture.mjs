// The remote server with a scripted engine (qv_remote_fixture at
// QV_REMOTE_FIXTURE, on 127.0.0.1) and the show snapshots the page tests
// publish on it, with the Chromium they drive the page in.
import {spawn} from 'node:child_process';
import {createInterface} from 'node:readline';

export const FIXTURE = process.env.QV_REMOTE_FIXTURE;
export const CHROMIUM = '/usr/bin/chromium';
export const ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--no-first-run'];

// The server with its scripted engine: commands on standard input, its
// port and the actions it receives on standard output.
export class Fixture {
  constructor(args = []) {
    this.actions = [];
    this.waiting = [];
    this.arrived = null;
    this.proc = spawn(FIXTURE, ['--port', '0', ...args], {stdio: ['pipe', 'pipe', 'inherit']});
    this.port = new Promise((resolve, reject) => {
      this.proc.on('error', reject);
      this.proc.on('exit', (code) => reject(new Error(`fixture exited with ${code}`)));
      createInterface({input: this.proc.stdout}).on('line', (line) => {
        if (line.startsWith('port ')) resolve(Number(line.slice(5)));
        else if (line.startsWith('action ')) {
          this.actions.push(JSON.parse(line.slice(7)));
          this.arrived?.();
        }
        else if (line.startsWith('ok ')) this.waiting.shift()?.();
      });
    });
  }
  // Resolves once `count` actions have arrived, or after `ms` with fewer.
  actionsArrived(count, ms) {
    return new Promise((resolve) => {
      let timer = null;
      const done = () => {
        clearTimeout(timer);
        this.arrived = null;
        resolve();
      };
      if (this.actions.length >= count) return done();
      timer = setTimeout(done, ms);
      this.arrived = () => {
        if (this.actions.length >= count) done();
      };
    });
  }
  command(line) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.proc.stdin.write(line + '\n');
    });
  }
  publish(snapshot) {
    return this.command('publish ' + (typeof snapshot === 'string' ? snapshot : JSON.stringify(snapshot)));
  }
  close() {
    this.proc.stdin.end();
    return new Promise((resolve) => this.proc.on('exit', resolve));
  }
}

export const ID = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
export const OUT = 'd4c3b2a1-0f9e-4d8c-b7a6-5f4e3d2c1b0a';

export function cue(i, extra = {}) {
  return {id: ID(i), number: i + 1, name: `Cue ${i + 1}`, text: '', playing: false,
          started_at_epoch_ms: 0, length_ms: 60000 + i * 1000, finished: false, ...extra};
}

export function snapshot({cues = [cue(0), cue(1), cue(2)], selected_cue = 0, go_select_seq = 0,
                          multiplay = false, select_next = false, outputs = [{id: OUT, name: 'Main', volume: 0.75}]} = {}) {
  return {cues, selected_cue, go_select_seq,
          settings: {multiplay, select_next_cue_on_play: select_next}, outputs};
}

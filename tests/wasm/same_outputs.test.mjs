// The WebAssembly board against the native one on the product's sessions: the same inputs at the
// same board times give the same event log, console and WAV file, byte for byte; and a
// snapshot taken by one build goes on in the other as it would have in the first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { wasmBoard, productFiles, nativeError as refusal } from './site.mjs';

const sim = process.env.EV40SIM, elf = process.env.EV40_ELF, assets = process.env.EV40_ASSETS;
const tmp = mkdtempSync(path.join(os.tmpdir(), 'ev40-wasm-'));
const nativeError = (args, files) => refusal(tmp, args, files);
process.on('exit', () => rmSync(tmp, { recursive: true, force: true }));

// The native run: its event log, console, sound and the recording of its inputs.
function native(name, ...args) {
  const f = (what) => path.join(tmp, `${name}.${what}`);
  execFileSync(sim, ['run', elf, '--assets', assets, '--quiet', '--events', f('events'), '--uart-out', f('console'),
    '--record', f('rec'), '--wav', f('wav'), ...args]);
  return { events: readFileSync(f('events')), console: readFileSync(f('console')), rec: readFileSync(f('rec')),
    wav: readFileSync(f('wav')) };
}
const wavOf = async (board) => Buffer.from(await board.soundFile().arrayBuffer());

function assertSameBytes(got, want, what) {
  const g = Buffer.from(got), w = Buffer.from(want);
  if (g.equals(w)) return;
  let i = 0;
  while (i < g.length && i < w.length && g[i] === w[i]) ++i;
  const line = w.subarray(0, i).toString('latin1').split('\n').length;
  assert.fail(`${what}: differ from byte ${i} (line ${line}) of ${w.length}; native: ` +
    `${JSON.stringify(w.subarray(i, i + 80).toString('latin1'))}, wasm: ${JSON.stringify(g.subarray(i, i + 80).toString('latin1'))}`);
}

// The sessions of the product's scenarios, as key scripts (KEY@SECONDS).
const sessions = [
  { name: 'open a checkout, report it free', keys: 'a@6,3@6.3,3@7', until: 9 },
  { name: 'a waiting customer is sent to the free checkout', keys: 'a@6,4@6.3,4@7,e@8', until: 10 },
  { name: 'close a checkout with its announcement', keys: 'a@6,2@6.3,c@7,2@7.3,c@10,2@10.3', until: 12 },
  { name: 'closing time', keys: 'a@6,3@6.3,e@6.6,f@7,3@7.3,a@8,6@8.3,6@9', until: 11 },
  { name: 'a command waits for its digit', keys: 'a@6,b@6.3,4@6.6,a@7.5,e@7.8,3@8.1', until: 10 },
  { name: 'sales period with customers waiting', keys: 'e@6,d@7,b@8', until: 12 },
  { name: 'status report', keys: 'a@6,0@6.3,a@6.6,1@6.9,1@7.2,b@7.5', until: 11 },
];

test('the product gives the same outputs natively and in WebAssembly', { timeout: 300000 }, async (t) => {
  const files = productFiles();
  for (const [i, s] of sessions.entries()) {
    for (const ff of [true, false]) {
      if (!ff && i > 0) continue;  // one session without fast-forward: every instruction run
      await t.test(`${s.name}${ff ? '' : ', without fast-forward'}`, async () => {
        const want = native(`s${i}${ff ? '' : '-noff'}`, '--keys', s.keys, '--until', String(s.until),
          ...(ff ? [] : ['--no-fast-forward']));
        const board = await wasmBoard();
        assert.equal(board.load(files, 'cajas.elf', 'assets'), null);
        board.setFastForward(ff);
        assert.equal(board.replay(want.rec), null);
        board.runUntil(s.until);
        assertSameBytes(board.takeEvents(), want.events, 'event log');
        assertSameBytes(board.takeConsole(), want.console, 'console');
        assertSameBytes(await wavOf(board), want.wav, 'WAV file');
      });
    }
  }

  await t.test('in the short turns of a view kept to the clock, which may end at a repeat', async () => {
    // Every turn asks for 50 ms more and the board may stop short of it at an idle pass; it
    // must still get past the moments the history takes its checkpoints at (every 2 s).
    const s = sessions[0], perTurn = 20;
    const want = native('turns', '--keys', s.keys, '--until', String(s.until));
    const board = await wasmBoard();
    assert.equal(board.load(files, 'cajas.elf', 'assets'), null);
    assert.equal(board.replay(want.rec), null);
    for (let k = 1; k <= s.until * perTurn; ++k) board.runUntil(k / perTurn, true);
    assert.ok(board.now > s.until - 2 / perTurn, `the turns got the board to t=${board.now} s, not near ${s.until} s`);
    board.runUntil(s.until);
    assertSameBytes(board.takeEvents(), want.events, 'event log');
    assertSameBytes(board.takeConsole(), want.console, 'console');
  });

  await t.test('a snapshot goes on in the other build: native to WebAssembly and back', async () => {
    // The entries of an event log after its schema line, and those of the whole run after `t`.
    const entries = (bytes) => Buffer.from(bytes).toString().split('\n').slice(1).filter((l) => l);
    const after = (t) => entries(whole.events).filter((l) => Number(/"t":([0-9.]+)/.exec(l)[1]) > t);
    const keys = 'a@6,3@6.3,e@7,c@9,3@9.3,a@11,5@11.3';
    const whole = native('whole', '--keys', keys, '--until', '12');
    const snap = path.join(tmp, 'native.snap');
    native('first', '--keys', keys, '--until', '8', '--save-state', `${snap}@8`);
    // The WebAssembly board from the native snapshot, with the recorded inputs after it.
    const board = await wasmBoard();
    assert.equal(board.load(files, 'cajas.elf', 'assets'), null);
    assert.equal(board.loadState('native.snap', readFileSync(snap)), null);
    const t8 = board.now;
    assert.ok(t8 >= 8 && t8 < 8.001, `the snapshot's time: ${t8}`);
    assert.equal(board.replay(whole.rec), null);
    board.runUntil(10);
    const later = entries(board.takeEvents());
    assert.ok(later.length > 10, 'the board went on');
    assert.deepEqual(later, after(t8).slice(0, later.length));
    // Its sound from the snapshot on is what --wav writes going on from it natively.
    const fromSnap = native('from-snap', '--replay', path.join(tmp, 'whole.rec'), '--load-state', snap, '--until', String(board.now));
    assertSameBytes(await wavOf(board), fromSnap.wav, 'WAV file from the native snapshot');
    // Its own snapshot at 10 s goes on natively to the end of the whole run.
    const t10 = board.now;
    const saved = board.saveState();
    assert.equal(saved.error, undefined);
    const wasmSnap = path.join(tmp, 'wasm.snap');
    writeFileSync(wasmSnap, saved.bytes);
    const restRun = native('rest', '--replay', path.join(tmp, 'whole.rec'), '--load-state', wasmSnap, '--until', '12');
    const rest = entries(restRun.events);
    assert.ok(rest.length > 10, 'the native run went on');
    assert.deepEqual(rest, after(t10).slice(0, rest.length));
    // The snapshot says where its sound is in the session's: the native file goes on from
    // there, the end of the whole run's.
    const restData = restRun.wav.subarray(44), wholeData = whole.wav.subarray(44);
    assert.ok(restData.some((b) => b !== 0), 'sound after the snapshot');
    assert.ok(restData.length < wholeData.length);
    assertSameBytes(restData, wholeData.subarray(wholeData.length - restData.length), 'WAV data after the WebAssembly snapshot');
  });

  await t.test('an image that never sounds: the same WAV file as --wav', async () => {
    const image = path.join(path.dirname(elf), '..', 'tests', 'arm', 'semihello_arm.elf');
    const wav = path.join(tmp, 'silent.wav');
    execFileSync(sim, ['run', image, '--until', '0.5', '--quiet', '--wav', wav]);
    const board = await wasmBoard();
    assert.equal(board.load({ 'semihello.elf': readFileSync(image) }, 'semihello.elf'), null);
    board.runUntil(0.5);
    assertSameBytes(await wavOf(board), readFileSync(wav), 'WAV file');
  });

  await t.test('bad input refused with the lines of ev40sim run', async () => {
    const board = await wasmBoard();
    const cases = [
      // files, image, assets, the line
      [{ 'x.elf': new Uint8Array([0x7f, 0x45]) }, 'x.elf', '', nativeError(['x.elf'], { 'x.elf': Buffer.from([0x7f, 0x45]) })],
      [{ 'cajas.elf': files['cajas.elf'] }, 'cajas.elf', 'nowhere', nativeError(['cajas.elf', '--assets', 'nowhere'], { 'cajas.elf': files['cajas.elf'] })],
    ];
    for (const [given, image, dir, line] of cases) assert.equal(board.load(given, image, dir), line);
    assert.equal(board.load(files, 'cajas.elf', 'assets'), null);
    const bad = board.loadState('bad.snap', new Uint8Array(64));
    assert.equal(bad, '--load-state bad.snap: not an ev40sim snapshot');
  });
});

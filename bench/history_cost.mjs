// What the board's history (kept for going back in time from the views) costs a --web run:
// ev40sim's host CPU while the board runs paced at 1x (the page is not opened: its cost does not
// depend on the history), the host time of MINUTES of board time at "as fast as possible", and
// the resident memory then; each with the history kept (the default) and without (--history 0).
// A batch run keeps no history: its speed is `ev40sim run --until N --stats`'s, unchanged.
//   node --experimental-websocket history_cost.mjs EV40SIM CAJAS_ELF ASSETS_DIR [SECONDS] [MINUTES]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { HZ, ticks } from './host_cpu.mjs';

const [sim, elf, assets, secondsArg, minutesArg] = process.argv.slice(2);
if (!assets) {
  console.error('usage: node --experimental-websocket history_cost.mjs EV40SIM CAJAS_ELF ASSETS_DIR [SECONDS] [MINUTES]');
  process.exit(2);
}
const seconds = Number(secondsArg || 20), minutes = Number(minutesArg || 10);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rssMib = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]) / 1024;

async function measure(more) {
  const board = spawn(sim, ['run', elf, '--assets', assets, '--quiet', '--web', '127.0.0.1:0', ...more],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  const url = await new Promise((resolve, reject) => {
    board.stderr.on('data', (d) => { stderr += d; const m = /the board is on http:\/\/(\S+)\/\n/.exec(stderr); if (m) resolve(m[1]); });
    board.on('exit', (code) => reject(new Error(`ev40sim ended (${code}): ${stderr}`)));
  });
  const ws = new WebSocket(`ws://${url}/ws`);
  let t = 0;
  ws.onmessage = (e) => { if (typeof e.data === 'string') { const m = JSON.parse(e.data); if (m.type === 'state') t = m.t; } };
  await new Promise((r) => { ws.onopen = r; });
  try {
    // Paced: past the welcome pause, then SECONDS of host time.
    while (t < 7) await sleep(50);
    const c0 = ticks(board.pid), h0 = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const paced = 100 * (ticks(board.pid) - c0) / HZ / (Number(process.hrtime.bigint() - h0) / 1e9);
    // As fast as it goes.
    const f0 = process.hrtime.bigint(), from = t;
    ws.send(JSON.stringify({ speed: 0 }));
    while (t < from + minutes * 60) await sleep(20);
    const fast = Number(process.hrtime.bigint() - f0) / 1e9;
    return { paced, fast, rss: rssMib(board.pid) };
  } finally {
    ws.close();
    board.kill('SIGTERM');
    await new Promise((r) => board.on('exit', r));
  }
}

for (const [what, more] of [['with history', []], ['without (--history 0)', ['--history', '0']]]) {
  const r = await measure(more);
  console.log(`--web ${what}: paced at 1x ${r.paced.toFixed(1)} % of a host core; ${minutes} min of board time ` +
    `as fast as possible in ${r.fast.toFixed(1)} s; resident memory then ${r.rss.toFixed(0)} MiB`);
}

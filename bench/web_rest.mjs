// Host CPU the browser view costs while the board shows a still picture: `ev40sim run --web`
// and the system's Chromium (headless, through Playwright) on its page, left alone once the
// welcome pause is over, measured from /proc over SECONDS of host time. Prints the share of one
// host core taken by Chromium (all its processes: browser, renderer, GPU) and by ev40sim.
//   node web_rest.mjs EV40SIM CAJAS_ELF ASSETS_DIR NODE_MODULES [SECONDS]
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { HZ as hz, ticks, tree, ticksOf, used } from './host_cpu.mjs';

const [sim, elf, assets, modules, secondsArg] = process.argv.slice(2);
if (!modules) {
  console.error('usage: node web_rest.mjs EV40SIM CAJAS_ELF ASSETS_DIR NODE_MODULES [SECONDS]');
  process.exit(2);
}
const seconds = Number(secondsArg || 20);
const { chromium } = createRequire(path.resolve(modules, 'x.js'))('playwright-core');

// Chromium's processes are this script's descendants, but for ev40sim.
const chromiumTicks = () => ticksOf(tree(process.pid).filter((p) => p !== process.pid && p !== board.pid));

const board = spawn(sim, ['run', elf, '--assets', assets, '--quiet', '--web', '127.0.0.1:0'], { stdio: ['ignore', 'ignore', 'pipe'] });
let stderr = '';
const url = await new Promise((resolve, reject) => {
  board.stderr.on('data', (d) => { stderr += d; const m = /the board is on (http:\S+)\n/.exec(stderr); if (m) resolve(m[1]); });
  board.on('exit', (code) => reject(new Error(`ev40sim ended (${code}): ${stderr}`)));
});
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(url);
  // The wait picture shows once the welcome pause (5 s of board time) is over; then a second
  // more for the page to settle.
  await page.waitForFunction(() => Number(document.querySelector('#time').dataset.seconds) > 7, null, { timeout: 60000 });
  const c0 = chromiumTicks(), s0 = ticks(board.pid), h0 = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const c1 = chromiumTicks(), s1 = ticks(board.pid), h1 = process.hrtime.bigint();
  const wall = Number(h1 - h0) / 1e9;
  const share = (t) => (100 * t / hz / wall).toFixed(1);
  console.log(`browser view at rest: Chromium ${share(used(c0, c1))} % of a host core, ev40sim ${share(s1 - s0)} %, over ${wall.toFixed(1)} s`);
} finally {
  await browser.close();
  board.kill('SIGTERM');
}

// Host CPU the static site costs while the board shows a still picture: the site served by
// `python3 -m http.server`, the system's Chromium (headless, through Playwright) on its page,
// the WebAssembly board in its worker, left alone once the welcome pause is over, measured from
// /proc over SECONDS of host time. Prints the share of one host core taken by Chromium (all its
// processes; the worker runs in the renderer's).
//   node wasm_rest.mjs SITE NODE_MODULES [SECONDS]
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { HZ, tree, ticksOf, used } from './host_cpu.mjs';

const [site, modules, secondsArg] = process.argv.slice(2);
if (!modules) {
  console.error('usage: node wasm_rest.mjs SITE NODE_MODULES [SECONDS]');
  process.exit(2);
}
const seconds = Number(secondsArg || 20);
const { chromium } = createRequire(path.resolve(modules, 'x.js'))('playwright-core');

const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', site, '0'],
  { stdio: ['ignore', 'pipe', 'ignore'] });
const url = await new Promise((resolve, reject) => {
  let said = '';
  server.stdout.on('data', (d) => { said += d; const m = / port (\d+)/.exec(said); if (m) resolve(`http://127.0.0.1:${m[1]}/`); });
  server.on('exit', (code) => reject(new Error(`the file server ended (${code})`)));
});
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.goto(url);
  await page.waitForFunction(() => Number(document.querySelector('#time').dataset.seconds) > 7, null, { timeout: 60000 });
  const chromiumTicks = () => ticksOf(tree(process.pid).filter((p) => p !== process.pid && p !== server.pid));
  const c0 = chromiumTicks(), h0 = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const c1 = chromiumTicks(), wall = Number(process.hrtime.bigint() - h0) / 1e9;
  const share = 100 * used(c0, c1) / HZ / wall;
  console.log(`static site at rest: Chromium with the board's worker ${share.toFixed(1)} % of a host core over ` +
    `${wall.toFixed(1)} s; goal <= 5 %: ${share <= 5 ? 'met' : 'NOT met'}`);
} finally {
  await browser.close();
  server.kill();
}

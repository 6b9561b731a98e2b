// What the browser tests share: the product started with `--web 127.0.0.1:0`, the system's
// Chromium through Playwright, and the LCD's pictures as the panel shows them.
//   EV40SIM, EV40_ELF, EV40_ASSETS: the product; EV40_NODE_MODULES: where playwright-core is;
//   EV40_OUT: where screenshots, downloads and the event log are kept for review.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';

export const env = (name) => {
  if (!process.env[name]) throw new Error(`${name} is not set`);
  return process.env[name];
};
const require = createRequire(path.join(env('EV40_NODE_MODULES'), 'x.js'));
const { chromium } = require('playwright-core');
export const out = env('EV40_OUT');
mkdirSync(out, { recursive: true });

export const launch = () => chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });

// A tab on the board at `url` with `viewport`; `errors` collects what the page reported as
// errors.
export async function openPage(browser, url, viewport) {
  const page = await browser.newPage({ viewport, acceptDownloads: true });
  // Generous: on a loaded machine the board may run slower than real time. A passing run takes
  // seconds.
  page.setDefaultTimeout(60000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(url);
  return { page, errors };
}

// ---- The pictures as the panel shows them ----

function assetAt(addr) {
  const dir = env('EV40_ASSETS');
  for (const line of readFileSync(path.join(dir, 'manifest.txt'), 'latin1').split('\n')) {
    const [a, file] = line.replace(/#.*/, '').trim().split(/\s+/);
    if (a && parseInt(a, 16) === addr) return readFileSync(path.join(dir, file));
  }
  throw new Error(`no asset at 0x${addr.toString(16)}`);
}
// A 4-bit BMP's pixels as panel levels (0 white .. 15 black), top row first, as one hex string.
function levelsOfBmp(bmp) {
  const off = bmp.readUInt32LE(10);
  let s = '';
  for (let y = 0; y < 240; y++) {
    const row = off + (239 - y) * 160;
    for (let x = 0; x < 320; x++) {
      const b = bmp[row + (x >> 1)];
      s += (15 - (x & 1 ? b & 15 : b >> 4)).toString(16);
    }
  }
  return s;
}
export const WELCOME = levelsOfBmp(assetAt(0x0C2D0000));
export const WAIT = levelsOfBmp(assetAt(0x0C2C0000));
export const CHECKOUT4 = levelsOfBmp(assetAt(0x0C250000));

// The canvas read back the same way: grey g is level 15 - g / 17.
export const canvasLevels = (page) => page.evaluate(() => {
  const d = document.querySelector('canvas#lcd').getContext('2d').getImageData(0, 0, 320, 240).data;
  let s = '';
  for (let i = 0; i < d.length; i += 4) s += (15 - Math.round(d[i] / 17)).toString(16);
  return s;
});
export async function waitForPicture(page, levels, what, timeout = 60000) {
  const until = Date.now() + timeout;
  for (;;) {
    const got = await canvasLevels(page);
    if (got === levels) return;
    if (Date.now() > until) {
      const i = [...got].findIndex((c, k) => c !== levels[k]);
      assert.fail(`the canvas never showed ${what}: first difference at x=${i % 320} y=${Math.floor(i / 320)}`);
    }
    await page.waitForTimeout(100);
  }
}

// ---- The product ----

// `name` names the event log kept in EV40_OUT (`name`.jsonl), which explains a failure.
export function startBoard(name, ...more) {
  const events = path.join(out, `${name}.jsonl`);
  const child = spawn(env('EV40SIM'), ['run', env('EV40_ELF'), '--assets', env('EV40_ASSETS'), '--quiet',
    '--events', events, '--web', '127.0.0.1:0', ...more], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  const seen = (re) => new Promise((resolve, reject) => {
    const look = () => {
      const m = re.exec(stderr);
      if (m) resolve(m[1]);
    };
    child.stderr.on('data', (d) => { stderr += d; look(); });
    child.on('exit', (code) => reject(new Error(`ev40sim ended (${code}): ${stderr}`)));
    look();
  });
  return { child, events, url: seen(/ev40sim: the board is on (http:\/\/127\.0\.0\.1:\d+\/)\n/), seen, stderr: () => stderr };
}

// Waits for `text` on the page's console; a failure shows what the board last did.
export function consoleWaiter(page, board) {
  return (text) => page.waitForFunction((s) => document.querySelector('#console').textContent.includes(s), text)
    .catch(async (e) => {
      const events = readFileSync(board.events, 'utf8').split('\n')
        .filter((l) => /"dev":"(key|segs|leds|board)"/.test(l)).slice(-16).join('\n');
      const shown = await page.textContent('#console');
      throw new Error(`never on the console: ${JSON.stringify(text)}\n` +
        `console ends: ${JSON.stringify(shown.slice(-300))}\nboard's last events:\n${events}\n${e.message}`);
    });
}

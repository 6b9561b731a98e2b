// The core's benchmark (bench/cpu_bench.cpp built for a page) in the system's Chromium, headless
// through Playwright, in a Web Worker as the page runs the board: prints what cpu_bench prints.
// Host time, so only in a benchmark.
//   node cpu_chromium.mjs CPU_BENCH_WEB_JS NODE_MODULES BENCH_ARM.bin BENCH_THUMB.bin
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [script, modules, arm, thumb] = process.argv.slice(2);
if (!thumb) {
  console.error('usage: node cpu_chromium.mjs CPU_BENCH_WEB_JS NODE_MODULES BENCH_ARM.bin BENCH_THUMB.bin');
  process.exit(2);
}
const { chromium } = createRequire(path.resolve(modules, 'x.js'))('playwright-core');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
let status = 1;
try {
  const page = await browser.newPage();
  // The worker: the module, then main on the images written into its in-memory files.
  const worker = `${readFileSync(script, 'utf8')}
onmessage = async (e) => {
  let out = '';
  const m = await createCpuBench({ print: (s) => { out += s + '\\n'; }, printErr: (s) => { out += s + '\\n'; } });
  e.data.forEach((bytes, i) => m.FS.writeFile('/' + i + '.bin', bytes));
  const code = m.callMain(['/0.bin', '/1.bin']);
  postMessage({ out, code });
};`;
  const images = [arm, thumb].map((f) => [...readFileSync(f)]);
  const { out, code } = await page.evaluate(([source, images]) => new Promise((resolve, reject) => {
    const w = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => reject(new Error(e.message));
    w.postMessage(images.map((b) => new Uint8Array(b)));
  }), [worker, images]);
  process.stdout.write(out);
  status = code;
} finally {
  await browser.close();
}
process.exit(status);

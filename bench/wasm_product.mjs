// The product on the WebAssembly board under Node: a recorded run replayed to UNTIL seconds of
// board time with fast-forward (best of three) and without it (once); prints
// "ff SIM HOST" and "noff SIM HOST" lines in seconds. Host time, so only in a benchmark.
// Usage: node wasm_product.mjs SITE RECORDING UNTIL
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [site, recording, until] = process.argv.slice(2);
const { Ev40Board } = createRequire(import.meta.url)(path.resolve(site, 'ev40.js'));
const dir = path.join(site, 'product');
const files = { 'cajas.elf': readFileSync(path.join(dir, 'cajas.elf')) };
for (const f of readdirSync(path.join(dir, 'assets'))) files[`assets/${f}`] = readFileSync(path.join(dir, 'assets', f));
const rec = readFileSync(recording);

async function once(ff) {
  const board = await Ev40Board.create();
  const error = board.load(files, 'cajas.elf', 'assets') || board.replay(rec);
  if (error) throw new Error(error);
  board.setFastForward(ff);
  const t0 = process.hrtime.bigint();
  // Slices of a second of board time, as the worker runs them when it need not keep pace with
  // the host clock; the outputs drained after each.
  while (board.now < Number(until)) {
    board.runUntil(Math.min(Number(until), board.now + 1));
    board.takeConsole(); board.takeEvents(); board.takeSound();
  }
  return [board.now, Number(process.hrtime.bigint() - t0) / 1e9];
}

let best = null;
for (let i = 0; i < 3; ++i) {
  const r = await once(true);
  if (!best || r[1] < best[1]) best = r;
}
console.log(`ff ${best[0]} ${best[1]}`);
const off = await once(false);
console.log(`noff ${off[0]} ${off[1]}`);

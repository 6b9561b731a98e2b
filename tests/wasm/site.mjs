// The WebAssembly board of the built site under Node, with the product's files as the page's
// worker loads them (the product folder beside the module).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

export const site = process.env.EV40_SITE;

export async function wasmBoard() {
  const { Ev40Board } = createRequire(import.meta.url)(path.join(site, 'ev40.js'));
  return Ev40Board.create();
}

// The product's image and assets as a folder's files: {'cajas.elf': bytes, 'assets/x': bytes}.
export function productFiles() {
  const dir = path.join(site, 'product');
  const files = { 'cajas.elf': readFileSync(path.join(dir, 'cajas.elf')) };
  for (const f of readdirSync(path.join(dir, 'assets'))) files[`assets/${f}`] = readFileSync(path.join(dir, 'assets', f));
  return files;
}

// The line `ev40sim run ARGS` prints for `files` (put in a folder of their own under `tmp`,
// named as given, "dir/name" in a folder), without its "ev40sim: " prefix.
export function nativeError(tmp, args, files) {
  const dir = mkdtempSync(path.join(tmp, 'bad-'));
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    writeFileSync(path.join(dir, name), bytes);
  }
  try {
    execFileSync(process.env.EV40SIM, ['run', ...args, '--until', '0.1', '--quiet'], { cwd: dir, stdio: 'pipe' });
  } catch (e) {
    if (e.status !== 2) throw new Error(`ev40sim run ${args.join(' ')}: exit status ${e.status}, not 2`);
    return e.stderr.toString().trim().replace(/^ev40sim: /, '');
  }
  throw new Error(`ev40sim run ${args.join(' ')} was not refused`);
}

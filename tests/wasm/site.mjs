// The WebAssembly board of the built site under Node, with the product's files as the page's
// worker loads them (the product folder beside the module).
import { readFileSync, readdirSync } from 'node:fs';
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

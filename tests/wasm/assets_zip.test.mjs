// An assets folder handed to the WebAssembly board as a zip file: zips made by Debian's `zip`
// of the folder or of its contents unpack to the folder's files; broken, hostile and oversized
// archives are refused with one line each; and what is wrong inside the folder reads as
// `ev40sim run --assets` says it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { wasmBoard, productFiles, nativeError } from './site.mjs';

const tmp = mkdtempSync(path.join(os.tmpdir(), 'ev40-zip-'));
process.on('exit', () => rmSync(tmp, { recursive: true, force: true }));

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
};

// A zip file of `entries` ({name, data, and what to get wrong: method, flags, size, crc}),
// deflated unless `method` says otherwise.
function makeZip(entries) {
  const locals = [], centrals = [];
  let offset = 0;
  for (const e of entries) {
    const data = Buffer.from(e.data ?? '');
    const method = e.method ?? 8;
    const packed = method === 8 ? zlib.deflateRawSync(data) : data;
    const name = Buffer.from(e.name, 'latin1');
    const fields = (h, at) => {
      h.writeUInt16LE(20, at); h.writeUInt16LE(e.flags ?? 0, at + 2); h.writeUInt16LE(method, at + 4);
      h.writeUInt32LE(e.crc ?? crc32(data), at + 10); h.writeUInt32LE(packed.length, at + 14);
      h.writeUInt32LE(e.size ?? data.length, at + 18); h.writeUInt16LE(name.length, at + 22);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    fields(local, 4);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    fields(central, 6);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, packed);
    centrals.push(central, name);
    offset += local.length + name.length + packed.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8); end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

test('assets as a zip', { timeout: 120000 }, async (t) => {
  const product = productFiles();
  const folder = Object.fromEntries(Object.entries(product).filter(([n]) => n.startsWith('assets/')));
  const board = await wasmBoard();
  // The product's assets folder, zipped by `zip -r` as a person would.
  const assets = path.join(tmp, 'assets');
  mkdirSync(assets);
  cpSync(path.join(process.env.EV40_SITE, 'product', 'assets'), assets, { recursive: true });
  const zipped = (name, cwd, ...what) => {
    execFileSync('zip', ['-q', '-r', path.join(tmp, name), ...what], { cwd });
    return readFileSync(path.join(tmp, name));
  };

  await t.test('a zip of the folder or of its contents unpacks to the folder, and the product runs on it', () => {
    const contents = zipped('contents.zip', assets, '.');
    const cases = [
      // the zip's name, its bytes, the folder messages name
      ['assets.zip', zipped('assets.zip', tmp, 'assets'), 'assets'],
      ['contents.zip', contents, 'contents'],
      ['contents', contents, 'contents'],  // a zip by its bytes, whatever its name
    ];
    for (const [name, bytes, want] of cases) {
      const u = board.unpackZip(name, bytes);
      assert.equal(u.error, undefined, name);
      assert.equal(u.folder, want, name);
      assert.deepEqual(Object.keys(u.files).sort(), Object.keys(folder).map((n) => n.replace(/^assets/, want)).sort(), name);
      for (const [n, bytes] of Object.entries(folder)) assert.ok(Buffer.from(u.files[n.replace(/^assets/, want)]).equals(bytes), `${name}: ${n}`);
      assert.equal(board.load({ ...u.files, 'cajas.elf': product['cajas.elf'] }, 'cajas.elf', u.folder), null, name);
      board.runUntil(3);
      assert.match(Buffer.from(board.takeConsole()).toString('latin1'), /Zuvo Firmware/, name);
    }
  });

  await t.test('a broken, hostile or oversized zip is refused with its line', () => {
    const manifest = { name: 'manifest.txt', data: '0x0C220000 a.bmp\n' };
    const good = makeZip([manifest, { name: 'a.bmp', data: 'BM'.padEnd(600, 'x') }]);
    const flipped = Buffer.from(good);
    flipped[good.indexOf('a.bmp') + 12] ^= 0xFF;  // inside a.bmp's deflated data
    const huge = Buffer.alloc(80 << 20);
    const cases = [
      // name, bytes, the line
      ['notes.zip', Buffer.from('not a zip at all\n'), 'notes.zip: not a zip file'],
      ['cut.zip', good.subarray(0, good.length - 30), 'cut.zip: damaged: its end is missing (cut short?)'],
      ['flipped.zip', flipped, /^flipped\.zip: a\.bmp: damaged: its data does not (unpack to its size|match its CRC)$/],
      ['crc.zip', makeZip([manifest, { name: 'a.bmp', data: 'BM', crc: 1 }]), 'crc.zip: a.bmp: damaged: its data does not match its CRC'],
      ['up.zip', makeZip([manifest, { name: '../a.bmp', data: 'BM' }]),
        'up.zip: ../a.bmp: outside the folder (a zip\'s names are relative, without ..)'],
      ['deep.zip', makeZip([manifest, { name: 'x/../../a.bmp', data: 'BM' }]),
        'deep.zip: x/../../a.bmp: outside the folder (a zip\'s names are relative, without ..)'],
      ['root.zip', makeZip([manifest, { name: '/etc/a.bmp', data: 'BM' }]),
        'root.zip: /etc/a.bmp: outside the folder (a zip\'s names are relative, without ..)'],
      ['secret.zip', makeZip([manifest, { name: 'a.bmp', data: 'BM', flags: 1 }]),
        'secret.zip: a.bmp: encrypted; only plain zip files are read'],
      ['bzip.zip', makeZip([manifest, { name: 'a.bmp', data: 'BM', method: 12 }]),
        'bzip.zip: a.bmp: packed with method 12; only stored and deflated entries are read'],
      // A bomb that says what it holds is refused before anything is unpacked; one that claims
      // to hold less is unpacked no further than it claims.
      ['bomb.zip', makeZip([manifest, { name: 'a.bmp', data: huge }]), 'bomb.zip: unpacks to more than 64 MiB, more than an assets folder holds'],
      ['liar.zip', makeZip([manifest, { name: 'a.bmp', data: huge, size: 1000 }]), 'liar.zip: a.bmp: damaged: its data does not unpack to its size'],
    ];
    for (const [name, bytes, line] of cases) {
      const u = board.unpackZip(name, bytes);
      if (line instanceof RegExp) assert.match(u.error ?? '', line, name);
      else assert.equal(u.error, line, name);
    }
  });

  await t.test('what is wrong inside the folder reads as ev40sim run --assets says it', () => {
    const elf = product['cajas.elf'];
    const cases = [
      // the folder's files, as the user zipped them (the folder as the top level)
      { 'kit/caja.bmp': 'BM' },  // no manifest
      { 'kit/manifest.txt': '0x0C220000 caja.bmp\nzz caja.bmp\n', 'kit/caja.bmp': 'BM' },
      { 'kit/manifest.txt': '0x0C220000 ../secret.bmp\n' },
      { 'kit/manifest.txt': '0x0C220000 caja.bmp 10\n', 'kit/caja.bmp': 'BM'.padEnd(20, 'x') },
    ];
    for (const files of cases) {
      const line = nativeError(tmp, ['cajas.elf', '--assets', 'kit'], { 'cajas.elf': elf, ...files });
      const zip = makeZip(Object.entries(files).map(([name, data]) => ({ name, data })));
      const u = board.unpackZip('kit.zip', zip);
      assert.equal(u.error, undefined);
      assert.equal(board.load({ ...u.files, 'cajas.elf': elf }, 'cajas.elf', u.folder), line);
    }
    // A missing asset is not an error: the line goes to the console, and the rest loads.
    const dir = mkdtempSync(path.join(tmp, 'missing-'));
    mkdirSync(path.join(dir, 'kit'));
    writeFileSync(path.join(dir, 'kit', 'manifest.txt'), '0x0C220000 gone.bmp\n');
    const run = spawnSync(process.env.EV40SIM, ['run', process.env.EV40_ELF, '--assets', 'kit', '--until', '0.1', '--quiet'], { cwd: dir });
    assert.equal(run.status, 0);
    const u = board.unpackZip('kit.zip', makeZip([{ name: 'kit/manifest.txt', data: '0x0C220000 gone.bmp\n' }]));
    assert.equal(board.load({ ...u.files, 'cajas.elf': elf }, 'cajas.elf', u.folder), null);
    assert.equal(Buffer.from(board.takeConsole()).toString('latin1').split('\n')[0], run.stderr.toString().split('\n')[0]);
  });
});

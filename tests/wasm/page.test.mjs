// The static site in the system's Chromium, served from a subfolder by a plain static file
// server as a course's hosting would: the WebAssembly board in its worker behind the same page
// as --web, an image and a snapshot opened from files, a bad file refused with ev40sim's line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, openPage, waitForPicture, WELCOME, WAIT, CHECKOUT4, out } from '../web/board.mjs';
import { site, nativeError } from './site.mjs';

const tmp = mkdtempSync(path.join(os.tmpdir(), 'ev40-site-'));
const semihello = path.join(path.dirname(process.env.EV40_ELF), '..', 'tests', 'arm', 'semihello_arm.elf');

// python3 -m http.server on the site's parent folder: the page lives at /wasm/.
function serve() {
  const child = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory',
    path.dirname(site), '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  const url = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      said += d;
      const m = / port (\d+)/.exec(said);
      if (m) resolve(`http://127.0.0.1:${m[1]}/${path.basename(site)}/`);
    });
    child.on('exit', (code) => reject(new Error(`the file server ended (${code}): ${said}`)));
  });
  return { child, url };
}

test('the board on a static page, running in a worker', { timeout: 170000 }, async (t) => {
  const server = serve();
  t.after(() => server.child.kill());
  const base = await server.url;
  const browser = await launch();
  t.after(() => browser.close());
  const { page, errors } = await openPage(browser, base, { width: 1280, height: 900 });
  const consoleHas = (s) => page.waitForFunction((s) => document.querySelector('#console').textContent.includes(s), s);
  const time = async () => Number(await page.getAttribute('#time', 'data-seconds'));

  await test('the product: pictures, keys, digit, LEDs and sound', async () => {
    await waitForPicture(page, WELCOME, 'the welcome picture');
    await page.selectOption('#speed', '0');
    await waitForPicture(page, WAIT, 'the wait picture');
    await page.selectOption('#speed', '1');
    await page.click('#sound');
    // The worker types each key after the one before as a person would: clicks in a row are
    // all taken.
    for (const k of ['a', '3']) await page.click(`button[data-key="${k}"]`);
    await consoleHas(' Abre la caja n\u00famero 4\n');
    await page.click('button[data-key="3"]');
    await consoleHas(' Est\u00e1 libre la caja n\u00famero 4\n');
    await page.keyboard.press('e');
    await consoleHas(' Al menos hay un cliente esperando\n');
    await waitForPicture(page, CHECKOUT4, 'the picture of checkout 4');
    await page.waitForFunction(() => document.querySelector('#segs').dataset.digit === '4');
    await page.waitForFunction(() => document.querySelector('#led-left').dataset.on === 'true' &&
      document.querySelector('#led-right').dataset.on === 'true');
    await page.waitForFunction(() => window.ev40Sound.peak > 1000);
    await page.waitForFunction(() => Number(document.querySelector('#sound').dataset.playedPeak) > 0.03);
    await page.screenshot({ path: path.join(out, 'wasm-board.png'), fullPage: true });
  });

  await test('the sound reaches the worklet while the page\'s thread is busy', async () => {
    // The worklet's reports sent while the page is held up are read once it is free again, in
    // order: the frames they count grew during the hold only if the sound came past the page.
    const received = await page.evaluate(async () => {
      const b = document.querySelector('#sound'), seen = [];
      new MutationObserver((changes) => {
        for (const c of changes) if (c.attributeName === 'data-received') seen.push(Number(b.dataset.received));
      }).observe(b, { attributes: true });
      // Checkout 4 is free again: a customer is waiting, so its announcement plays.
      document.querySelector('button[data-key="3"]').click();
      const until = performance.now() + 1500;
      while (performance.now() < until) { /* the page's thread held */ }
      const heard = seen.length;
      await new Promise((resolve) => {
        const check = () => (seen.length >= heard + 5 ? resolve() : setTimeout(check, 50));
        check();
      });
      return seen.slice(heard, heard + 5);
    });
    assert.ok(received.at(-1) - received[0] > 10000,
      `frames the worklet had while the page was held up, a quarter second apart: ${received.join(', ')}`);
  });

  await test('the WAV download is the session\'s sound on the board\'s time', async () => {
    const before = await time();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-wav')]);
    const wav = readFileSync(await download.path());
    const after = await time();
    assert.equal(wav.subarray(0, 4).toString(), 'RIFF');
    const rate = wav.readUInt32LE(24), seconds = wav.readUInt32LE(40) / 4 / rate;
    assert.ok(seconds > before - 0.5 && seconds < after + 0.5, `${seconds} s of sound at board time ${before}..${after} s`);
    let peak = 0;
    for (let at = 44; at < wav.length; at += 2) peak = Math.max(peak, Math.abs(wav.readInt16LE(at)));
    assert.ok(peak > 1000, `the announcements are in it (peak ${peak})`);
  });

  await test('pause holds the board\'s time, reset restarts the firmware', async () => {
    await page.click('#pause');
    await page.waitForSelector('#pause[data-paused="true"]');
    const held = await time();
    await page.click('#pause');
    await page.waitForFunction((t) => Number(document.querySelector('#time').dataset.seconds) > t, held);
    await page.click('#reset');
    await page.waitForSelector('#console .reset-mark');
    await page.waitForFunction(() => {
      const text = document.querySelector('#console').textContent;
      return text.indexOf('Zuvo Firmware') !== text.lastIndexOf('Zuvo Firmware');
    });
  });

  await test('a snapshot saved and loaded again goes on from its moment', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#snap-save')]);
    const snap = readFileSync(await download.path());
    assert.equal(snap.subarray(0, 8).toString(), 'EV40SNAP');
    const taken = await time();
    await page.setInputFiles('#snap-file', { name: 'saved.snapshot', mimeType: 'application/octet-stream', buffer: snap });
    await page.waitForFunction(() => document.querySelector('#image-name').textContent === 'saved.snapshot');
    const resumed = await time();
    assert.ok(resumed >= taken - 1 && resumed < taken + 5, `went on at ${resumed} s from a snapshot taken near ${taken} s`);
  });

  await test('back 5 s: the console and the time line as they were then, the event log of the new timeline', async () => {
    // History starts again at the snapshot's moment: a key pressed after it is marked, and the
    // board goes back past it.
    await page.waitForSelector('#history:not([hidden])');
    const start = await time();
    await page.waitForFunction((t) => Number(document.querySelector('#time').dataset.seconds) > t + 1, start);
    await page.click('button[data-key="b"]');
    await consoleHas(' ESTADOS DE LAS CAJAS');
    await page.waitForFunction(() => document.querySelectorAll('#history-marks line[data-key="b"]').length === 1);
    await page.waitForFunction((t) => Number(document.querySelector('#time').dataset.seconds) > t + 5.5, start);
    const before = await page.textContent('#console');
    await page.click('#back');
    await page.waitForFunction(() => /went back from/.test(document.querySelector('#history-note').textContent));
    await page.waitForFunction(() => document.querySelectorAll('#history-marks line').length === 0);
    const after = await page.textContent('#console');
    assert.ok(before.startsWith(after) && !after.includes(' ESTADOS DE LAS CAJAS'), 'the console as it was then');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-events')]);
    const log = readFileSync(await download.path(), 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
    assert.equal(log.filter((e) => e.dev === 'timeline').length, 1, 'the jump is in the log');
    assert.ok(!log.some((e) => e.dev === 'key' && e.key === 'b'), 'the key of the discarded future is gone');
  });

  await test('an image of one\'s own from a file; a bad one refused with ev40sim\'s line', async () => {
    await page.check('#semihosting');
    await page.setInputFiles('#elf-file', semihello);
    await consoleHas('hello from the board');
    const bad = { 'notes.elf': Buffer.from('not an image\n') };
    await page.setInputFiles('#elf-file', { name: 'notes.elf', mimeType: 'application/octet-stream', buffer: bad['notes.elf'] });
    const line = nativeError(tmp, ['notes.elf'], bad);
    await page.waitForFunction((l) => document.querySelector('#file-error').textContent === l, line);
    // The session before goes on.
    assert.ok((await page.textContent('#console')).includes('hello from the board'));
  });

  await test('assets from a zip made by zip -r, dropped with an image; a broken zip refused with its line', async () => {
    execFileSync('zip', ['-q', '-r', path.join(tmp, 'assets.zip'), 'assets'], { cwd: path.join(site, 'product') });
    const zip = readFileSync(path.join(tmp, 'assets.zip'));
    // Dropped on the page together with an image (the product's, as one's own): the image
    // opens with them and shows their pictures.
    await page.uncheck('#semihosting');
    await page.evaluate(([zip, elf]) => {
      const file = (b64, name) => new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name);
      const data = new DataTransfer();
      data.items.add(file(zip, 'assets.zip'));
      data.items.add(file(elf, 'cajas.elf'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, [zip.toString('base64'), readFileSync(path.join(site, 'product', 'cajas.elf')).toString('base64')]);
    await page.waitForFunction(() => /^assets: assets\.zip \(\d+ files\)$/.test(document.querySelector('#assets-name').textContent));
    await page.waitForFunction(() => document.querySelector('#image-name').textContent === 'cajas.elf');
    await waitForPicture(page, WELCOME, 'the welcome picture from the zip\'s assets');
    // Picked, a broken one is refused with its line.
    await page.setInputFiles('#assets-zip', { name: 'broken.zip', mimeType: 'application/zip', buffer: zip.subarray(0, zip.length >> 1) });
    await page.waitForFunction(() => document.querySelector('#file-error').textContent === 'broken.zip: damaged: its end is missing (cut short?)');
  });

  await test('?elf= in the address names the image the page starts with', async () => {
    const image = path.relative(path.dirname(site), semihello).split(path.sep).join('/');
    const { page: linked } = await openPage(browser, `${base}?elf=../${image}&semihosting=1`, { width: 1024, height: 800 });
    await linked.waitForFunction(() => document.querySelector('#console').textContent.includes('hello from the board'));
    assert.equal(await linked.textContent('#image-name'), 'semihello_arm.elf');
    await linked.close();
  });

  assert.deepEqual(errors, []);
});

// The board in a real browser: `ev40sim run cajas.elf --web 127.0.0.1:0`, and the system's
// Chromium driven by Playwright with real clicks, judged by what the page shows and plays.
// (tests/web/board.mjs starts them and names the environment they need.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { env, out, launch, openPage, WELCOME, WAIT, CHECKOUT4, canvasLevels, waitForPicture, startBoard } from './board.mjs';

// A WebSocket handshake by hand, with the headers a foreign page or a rebinding attack sends.
function handshake(url, headers) {
  return new Promise((resolve, reject) => {
    const req = http.get(new URL('/ws', url), {
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', ...headers },
    });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
  });
}

test('the board in the browser: pictures, keys, display, LEDs, sound, pause, reset, security', { timeout: 170000 }, async (t) => {
  const board = startBoard('events');
  t.after(() => board.child.kill('SIGTERM'));
  const url = await board.url;
  const browser = await launch();
  t.after(() => browser.close());
  const { page, errors } = await openPage(browser, url, { width: 1440, height: 900 });

  // Everything the display, the LEDs and the keys show is recorded, with the simulated time of
  // the state that showed it.
  await page.evaluate(() => {
    window.seen = { digits: [], leds: [], keys: [] };
    const time = () => Number(document.querySelector('#time').textContent);
    for (const b of document.querySelectorAll('button[data-key]')) {
      let down = false;
      new MutationObserver(() => {
        if (b.classList.contains('down') === down) return;
        down = !down;
        window.seen.keys.push({ key: b.dataset.key, down, t: time() });
      }).observe(b, { attributeFilter: ['class'] });
    }
    const segs = document.querySelector('#segs');
    new MutationObserver(() => window.seen.digits.push(segs.dataset.digit)).observe(segs, { attributeFilter: ['data-digit'] });
    const l = document.querySelector('#led-left'), r = document.querySelector('#led-right');
    new MutationObserver(() => window.seen.leds.push(`${l.dataset.on}/${r.dataset.on}`))
      .observe(document.querySelector('.indicators'), { subtree: true, attributeFilter: ['data-on'] });
  });
  const consoleText = () => page.textContent('#console');
  const simTime = async () => Number(await page.textContent('#time'));
  const waitConsole = (text) => page.waitForFunction((s) => document.querySelector('#console').textContent.includes(s), text)
    .catch(async (e) => {
      const keys = await page.evaluate(() => JSON.stringify(window.seen.keys));
      const events = readFileSync(board.events, 'utf8').split('\n')
        .filter((l) => /"dev":"(key|segs|leds|board)"/.test(l)).slice(-16).join('\n');
      throw new Error(`never on the console: ${JSON.stringify(text)}\nkeys seen: ${keys}\n` +
        `console ends: ${JSON.stringify((await consoleText()).slice(-300))}\nboard's last events:\n${events}\n${e.message}`);
    });

  await test('start-up: the welcome picture, then the wait picture', async () => {
    await waitForPicture(page, WELCOME, 'the welcome picture');
    await page.selectOption('#speed', '0');  // skip the welcome pause
    await waitForPicture(page, WAIT, 'the wait picture');
    await page.selectOption('#speed', '1');
  });

  await test('a, 3, 3, e: checkout 4 opens, reports free and is given to the waiting customers', async () => {
    await page.click('#sound');  // browsers play sound only after a click
    // A key press is taken 30 ms after its edge and the keypad ignores the next one until
    // 100 ms after the release: the next key comes once the board has seen this one come up,
    // and that long after, in simulated time (the host may be slower or faster than the board).
    const press = async (key, line) => {
      const ups = () => page.evaluate((k) => window.seen.keys.filter((e) => e.key === k && !e.down), key);
      const before = (await ups()).length;
      await page.click(`button[data-key="${key}"]`);
      const up = await page.waitForFunction(([k, n]) => {
        const u = window.seen.keys.filter((e) => e.key === k && !e.down);
        return u.length > n && u[u.length - 1].t;
      }, [key, before]);
      const tUp = await up.jsonValue();
      if (line) await waitConsole(line);
      await page.waitForFunction((t) => Number(document.querySelector('#time').textContent) > t + 0.25, tUp);
    };
    await press('a');
    await press('3', ' Abre la caja n\u00famero 4\n');
    await press('3', ' Est\u00e1 libre la caja n\u00famero 4\n');
    await press('e', ' Al menos hay un cliente esperando\n');
    await waitForPicture(page, CHECKOUT4, 'the picture of checkout 4');
    await page.waitForFunction(() => window.seen.digits.includes('4'));
    assert.equal(await page.getAttribute('#led-left', 'data-on'), 'true');
    assert.equal(await page.getAttribute('#led-right', 'data-on'), 'true');
    // The announcement reaches the page, and the audio worklet plays it.
    await page.waitForFunction(() => window.ev40Sound.peak > 1000);
    await page.waitForFunction(() => Number(document.querySelector('#sound').dataset.playedPeak) > 0.03);
    await page.screenshot({ path: path.join(out, 'board.png'), fullPage: true });
  });

  await test('a key held with the pointer or the keyboard stays down until it is let go', async () => {
    const isDown = (k) => page.$eval(`button[data-key="${k}"]`, (b) => b.classList.contains('down'));
    const holdFor = async (k, seconds) => {
      await page.waitForFunction((k) => document.querySelector(`button[data-key="${k}"]`).classList.contains('down'), k);
      const t0 = Number(await page.getAttribute('#time', 'data-seconds'));
      await page.waitForFunction((t) => Number(document.querySelector('#time').dataset.seconds) > t, t0 + seconds);
      assert.ok(await isDown(k), `key ${k} still down after ${seconds} s`);
    };
    // Checkout 6 is closed: its key says so, once, however long it is held.
    const box = await page.locator('button[data-key="5"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await holdFor('5', 0.6);
    await page.mouse.up();
    await page.waitForFunction(() => !document.querySelector('button[data-key="5"]').classList.contains('down'));
    await waitConsole(' la caja n\u00famero 6 est\u00e1 cerrada \n');
    assert.equal((await consoleText()).split('caja n\u00famero 6 est\u00e1 cerrada').length, 2);
    await page.waitForTimeout(300);
    // b on the computer's keyboard: the status report.
    await page.keyboard.down('b');
    await holdFor('b', 0.3);
    await page.keyboard.up('b');
    await waitConsole(' ESTADOS DE LAS CAJAS \n');
    await waitConsole(' Caja n\u00famero 10:cerrada.\n');
  });

  await test('downloads: the LCD picture, the session\'s sound and its event log', async () => {
    const [wav] = await Promise.all([page.waitForEvent('download'), page.click('#save-wav')]);
    const w = readFileSync(await wav.path());
    assert.equal(w.toString('latin1', 0, 4), 'RIFF');
    assert.equal(w.readUInt32LE(24), 31250);
    let peak = 0;
    for (let i = 44; i + 1 < w.length; i += 2) peak = Math.max(peak, Math.abs(w.readInt16LE(i)));
    assert.ok(peak > 1000, 'the announcement is in the file');
    const [png] = await Promise.all([page.waitForEvent('download'), page.click('#save-png')]);
    const p = readFileSync(await png.path());
    assert.equal(p.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([p.readUInt32BE(16), p.readUInt32BE(20)], [320, 240], 'the panel\'s size');
    // The event log is the one --events writes, from its schema line on.
    const [ev] = await Promise.all([page.waitForEvent('download'), page.click('#save-events')]);
    const got = readFileSync(await ev.path(), 'utf8').trim().split('\n');
    const file = readFileSync(board.events, 'utf8').split('\n').slice(0, -1);  // whole lines written so far
    assert.equal(got[0], '{"t":0.000000000,"dev":"log","schema":1}');
    const n = Math.min(got.length, file.length);
    assert.ok(n > 10, `${n} lines to compare`);
    assert.deepEqual(got.slice(0, n), file.slice(0, n));
    assert.ok(got.map((l) => JSON.parse(l)).some((e) => e.dev === 'segs' && e.digit === '4'));
  });

  await test('pause stops simulated time, resume goes on', async () => {
    await page.click('#pause');
    await page.waitForSelector('#pause[data-paused="true"]');
    const t0 = await simTime();
    await page.waitForTimeout(500);
    assert.equal(await simTime(), t0);
    await page.click('#pause');
    await page.waitForFunction((t) => Number(document.querySelector('#time').textContent) > t + 0.1, t0);
  });

  await test('reset starts the board again: a marker in the console, the banner once more, then the welcome picture', async () => {
    const banner = 'Gestor de colas de cajas para supermercado';
    const before = (await consoleText()).split(banner).length - 1;
    const t0 = await simTime();
    await page.click('#reset');
    await page.waitForFunction(([b, n]) => document.querySelector('#console').textContent.split(b).length - 1 > n, [banner, before]);
    // The marker stands between the console before the reset and the banner after it.
    const mark = await page.$eval('#console .reset-mark', (m) => ({
      text: m.textContent, before: m.previousSibling.textContent, after: m.nextSibling.textContent }));
    assert.match(mark.text, /^board reset at t = \d+\.\d\d s \(reset button\)$/);
    assert.ok(Number(/t = ([\d.]+)/.exec(mark.text)[1]) >= t0);
    assert.ok(!(mark.before + mark.after).includes('board reset'));
    assert.match(await page.textContent('#console'), new RegExp(`board reset at [^\n]*\\)[^]*${banner}`));
    await waitForPicture(page, WELCOME, 'the welcome picture after the reset');
    // The clock counts from the board's switching on, through resets, as its tooltip says.
    assert.ok(await simTime() > t0);
    assert.match(await page.getAttribute('.clock', 'title'), /switched on; a reset does not set it back/);
  });

  await test('requests from another site are refused; bad messages are dropped, and the board serves on', async () => {
    const host = new URL(url).host;
    assert.equal(await handshake(url, { Origin: 'http://evil.example' }), 403, 'foreign Origin');
    assert.equal(await handshake(url, { Host: `evil.example:${new URL(url).port}`, Origin: `http://evil.example:${new URL(url).port}` }), 403, 'rebound name');
    assert.equal(await handshake(url, { Origin: `http://${host}` }), 101, 'the page\'s own origin');
    // A second tab's socket: junk, an oversized command and a bad key are dropped with a
    // diagnostic; the socket keeps working and the first tab keeps its view.
    const alive = await page.evaluate(() => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/ws`);
      let states = 0;
      ws.onopen = () => {
        ws.send('not json');
        ws.send(JSON.stringify({ key: 'z', down: true }));
        ws.send(JSON.stringify({ pause: 'x'.repeat(5000) }));
        // A flood of junk: its lines stop after twenty this minute, with one line saying so.
        for (let i = 0; i < 150; ++i) ws.send('junk');
      };
      ws.onmessage = (e) => { if (typeof e.data === 'string' && ++states === 5) { ws.close(); resolve(true); } };
      setTimeout(() => resolve(false), 30000);
    }));
    assert.ok(alive, 'a second tab gets the board\'s state after its bad messages');
    // A tab that goes away while it holds a key lets the key go.
    const presses = () => page.evaluate(() => window.seen.keys.filter((e) => e.key === 'b' && e.down).length);
    const before = await presses();
    await page.evaluate(() => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/ws`);
      ws.onopen = () => { ws.send(JSON.stringify({ key: 'b', down: true })); setTimeout(() => { ws.close(); resolve(); }, 300); };
    }));
    await page.waitForFunction((n) => window.seen.keys.filter((e) => e.key === 'b' && e.down).length > n, before);
    await page.waitForFunction(() => !document.querySelector('button[data-key="b"]').classList.contains('down'));
    // A message far over any command's size ends only its own connection.
    const closeCode = await page.evaluate(() => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/ws`);
      ws.onopen = () => ws.send('x'.repeat(200000));
      ws.onclose = (e) => resolve(e.code);
    }));
    // 1009 "too big", or 1006 when the reset of the unread rest overtakes the close frame.
    assert.ok([1006, 1009].includes(closeCode), `closed with ${closeCode}`);
    // Not HTTP at all.
    const reply = await new Promise((resolve, reject) => {
      const sock = net.connect(Number(new URL(url).port), '127.0.0.1', () => sock.write('\x16\x03\x01 hello\r\n\r\n'));
      let got = '';
      sock.on('data', (d) => { got += d; });
      sock.on('end', () => resolve(got));
      sock.on('error', reject);
    });
    assert.match(reply, /^HTTP\/1\.1 400 /);
    const err = board.stderr();
    assert.match(err, /web: 127\.0\.0\.1:\d+: refused a WebSocket from Origin 'http:\/\/evil.example' \(another site\)\n/);
    assert.match(err, /web: 127\.0\.0\.1:\d+: refused a request for Host 'evil.example:\d+'/);
    assert.match(err, /web: dropped a message: not JSON\n/);
    assert.match(err, /web: dropped a message: "key" must be one of/);
    assert.match(err, /web: dropped a message: too long \(\d+ bytes\)\n/);
    assert.equal(err.match(/web: dropped a message: /g).length, 20, 'dropped messages past the minute\'s share are not shown');
    assert.match(err, /web: more than 20 dropped web messages this minute; the rest of the minute's are not shown\n/);
    assert.match(err, /web: 127\.0\.0\.1:\d+: sent a message over 65536 bytes; closing its connection\n/);
    assert.match(err, /web: 127\.0\.0\.1:\d+: bad HTTP request: /);
    // The first tab saw none of it.
    assert.equal(await page.textContent('#link'), 'live');
    const t0 = await simTime();
    await page.waitForFunction((t) => Number(document.querySelector('#time').textContent) > t, t0);
  });

  await test('a tab opened later gets the whole session\'s console and the picture shown now', async () => {
    await page.click('#pause');  // the picture holds still while it is compared
    await page.waitForSelector('#pause[data-paused="true"]');
    const late = await browser.newPage();
    await late.goto(url);
    const first = await consoleText();
    await late.waitForFunction((s) => document.querySelector('#console').textContent === s, first);
    await waitForPicture(late, await canvasLevels(page), 'the first tab\'s picture');
    await late.waitForSelector('#pause[data-paused="true"]');
    await late.close();
    await page.click('#pause');
  });

  assert.deepEqual(errors, [], 'the page ran without errors');
});

// One can watch the board in the browser while a debugger steps it.
test('with --gdb the page shows the board held by the debugger, and running once it continues', { timeout: 120000 }, async (t) => {
  const board = startBoard('events-gdb', '--gdb', '127.0.0.1:0');
  let gdb = null;
  t.after(() => { board.child.kill('SIGTERM'); if (gdb) gdb.kill('SIGKILL'); });
  const [url, gdbPort] = await Promise.all([board.url, board.seen(/gdb: waiting for a connection on 127\.0\.0\.1:(\d+)\n/)]);
  const browser = await launch();
  t.after(() => browser.close());
  const page = await browser.newPage();
  page.setDefaultTimeout(60000);
  await page.goto(url);
  const time = async () => Number(await page.getAttribute('#time', 'data-seconds'));
  // Until a debugger has connected and continued, the board stands at its reset, held.
  await page.waitForSelector('#held:not([hidden])');
  await page.waitForTimeout(300);
  assert.equal(await time(), 0);

  // gdb stops the board at main, then lets it run on by itself (detach).
  gdb = spawn('gdb-multiarch', ['-nx', '-batch', '-ex', 'set confirm off', '-ex', `file ${env('EV40_ELF')}`,
    '-ex', `target remote 127.0.0.1:${gdbPort}`, '-ex', 'break main', '-ex', 'continue',
    '-ex', 'shell sleep 1', '-ex', 'info registers pc', '-ex', 'detach'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let gdbOut = '';
  gdb.stdout.on('data', (d) => { gdbOut += d; });
  gdb.stderr.on('data', (d) => { gdbOut += d; });
  const gdbDone = new Promise((resolve) => gdb.on('exit', resolve));
  // Held again at the breakpoint, past the boot ROM.
  await page.waitForFunction(() => !document.querySelector('#held').hidden && Number(document.querySelector('#time').dataset.seconds) > 0);
  const atMain = await time();
  await page.waitForSelector('#held', { state: 'hidden' });  // detached: it runs on
  await gdbDone;
  assert.match(gdbOut, /Breakpoint 1, .*main/);
  await page.waitForFunction((t0) => Number(document.querySelector('#time').dataset.seconds) > t0 + 0.5, atMain);
  await waitForPicture(page, WELCOME, 'the welcome picture after the debugger let go');
});

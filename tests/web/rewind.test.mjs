// Going back in time from the browser: keys pressed, the board taken back 5 s and to a moment
// picked on the page's time line, other keys pressed; the page, the event log it downloads and
// every file the run writes tell the new timeline, and a fresh run given the recorded inputs of
// that timeline writes the same files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { env, launch, openPage, WAIT, CHECKOUT4, waitForPicture, startBoard, consoleWaiter } from './board.mjs';

const OPEN4 = ' Abre la caja n\u00famero 4\n', OPEN6 = ' Abre la caja n\u00famero 6\n';
const lines = (text) => text.split('\n').filter((l) => l);
const withoutJumps = (text) => lines(text).filter((l) => !l.includes('"dev":"timeline"')).join('\n');

test('back 5 s and to a moment on the time line, then on as a new timeline', { timeout: 170000 }, async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'ev40-rewind-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = (name) => path.join(dir, name);
  const board = startBoard('rewind', '--uart-out', file('console.txt'), '--wav', file('sound.wav'),
    '--record', file('inputs.rec'));
  t.after(() => board.child.kill('SIGTERM'));
  const url = await board.url;
  const browser = await launch();
  t.after(() => browser.close());
  const { page, errors } = await openPage(browser, url, { width: 1280, height: 900 });
  const waitConsole = consoleWaiter(page, board);
  const seconds = async () => Number(await page.getAttribute('#time', 'data-seconds'));
  const waitTime = (s) => page.waitForFunction((s) => Number(document.querySelector('#time').dataset.seconds) >= s, s);
  const consoleText = () => page.textContent('#console');

  // Past the welcome pause and a few seconds of the wait picture, as fast as the board goes.
  await page.selectOption('#speed', '0');
  await waitTime(14);
  await page.selectOption('#speed', '1');
  await waitForPicture(page, WAIT, 'the wait picture');
  // The new speed holds once the board has read it; on a busy host it may still be running as
  // fast as it goes for a while, and the keys below would come seconds after the time read here.
  for (;;) {
    const a = await seconds();
    await page.waitForTimeout(500);
    const gone = (await seconds()) - a;
    if (gone > 0 && gone < 2) break;
  }
  const beforeKeys = await seconds();

  await test('keys pressed show and are marked on the time line', async () => {
    await page.click('button[data-key="a"]');
    await page.waitForSelector('#pending:not([hidden])');
    await page.click('button[data-key="3"]');
    await waitConsole(OPEN4);
    await page.click('button[data-key="3"]');
    await page.click('button[data-key="e"]');
    await waitForPicture(page, CHECKOUT4, 'the picture of checkout 4');
    await page.waitForFunction(() => document.querySelectorAll('#history-marks line').length === 4);
    const marks = await page.$$eval('#history-marks line', (ls) => ls.map((l) => l.dataset.key).join(''));
    assert.equal(marks, 'a33e');
  });

  await test('−5 s: the board as it was 5 s before, and on from there', async () => {
    const clicked = await seconds();
    assert.ok(clicked - 5 < beforeKeys, `still within 5 s of the first key (${clicked} vs ${beforeKeys})`);
    await page.click('#back');
    await page.waitForFunction((s) => Number(document.querySelector('#time').dataset.seconds) < s - 4, clicked);
    // The board was where the command found it, a little after the click; it lands on the last
    // moment marked before 5 s earlier than that.
    const note = /^went back from t = (\d+\.\d\d) s to (\d+\.\d\d) s$/.exec(await page.textContent('#history-note'));
    assert.ok(note, 'the page says where the board went');
    const [from, to] = [Number(note[1]), Number(note[2])];
    assert.ok(from >= clicked && from - to >= 4.99 && from - to < 5.07, `went back from ${from} to ${to}`);
    const shown = await seconds();
    assert.ok(shown >= to - 0.01 && shown < to + 1, `the clock shows the moment gone to: ${shown}`);
    await waitForPicture(page, WAIT, 'the wait picture of that moment');
    assert.ok(!(await consoleText()).includes(OPEN4), 'the console as it was then');
    assert.equal(await page.getAttribute('#led-left', 'data-on'), 'false');
    assert.equal(await page.$$eval('#history-marks line', (ls) => ls.length), 0, 'no key pressed yet then');
    // The board runs on (far enough for the moment picked below to be after this jump).
    await waitTime(to + 1.5);
  });

  await test('keys again, then a click on the time line just before the first of them', async () => {
    await page.click('button[data-key="a"]');
    await page.waitForSelector('#pending:not([hidden])');
    await page.click('button[data-key="3"]');
    await waitConsole(OPEN4);
    await page.waitForFunction(() => document.querySelectorAll('#history-marks line').length === 2);
    // Half a second before the A, wherever the track puts it.
    const at = await page.$eval('#history-track', (svg) => {
      const a = Number(svg.querySelector('#history-marks line').getAttribute('x1'));
      const [from, , span] = svg.getAttribute('viewBox').split(' ').map(Number);
      const r = svg.getBoundingClientRect();
      return { x: r.left + (a - 0.5 - from) / span * r.width, y: r.top + r.height / 2, a };
    });
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction((a) => Number(document.querySelector('#time').dataset.seconds) < a, at.a);
    await page.waitForFunction(() => document.querySelectorAll('#history-marks line').length === 0);
    const to = await seconds();
    assert.ok(to < at.a && to > at.a - 1, `went to ${to}, the A was at ${at.a}`);
    assert.ok(!(await consoleText()).includes(OPEN4));
    // The new timeline: checkout 6 instead.
    await page.click('button[data-key="a"]');
    await page.waitForSelector('#pending:not([hidden])');
    await page.click('button[data-key="5"]');
    await waitConsole(OPEN6);
    assert.ok(!(await consoleText()).includes(OPEN4));
  });

  let download;
  await test('the event log download tells the new timeline, each jump marked', async () => {
    const [d] = await Promise.all([page.waitForEvent('download'), page.click('#save-events')]);
    download = readFileSync(await d.path(), 'utf8');
    const entries = lines(download).map((l) => JSON.parse(l));
    assert.equal(entries[0].dev, 'log');
    const jumps = entries.filter((e) => e.dev === 'timeline');
    assert.equal(jumps.length, 2);
    assert.ok(jumps.every((j) => j.from > j.t));
    for (let i = 1; i < entries.length; i++) assert.ok(entries[i].t >= entries[i - 1].t, 'time never goes back in the log');
    const downs = entries.filter((e) => e.dev === 'key' && e.down).map((e) => e.key);
    // Each key is logged as the switch moved, bounces included: the keys in order, once each.
    assert.deepEqual(downs.filter((k, i) => k !== downs[i - 1]), ['a', '5']);
  });

  // The run ends as Ctrl-C ends it; its files are then complete.
  board.child.kill('SIGINT');
  await new Promise((resolve) => board.child.on('exit', resolve));
  assert.deepEqual(errors, []);

  await test('the files: the event log as downloaded and on, the console as the page showed it, a valid WAV', async () => {
    const events = readFileSync(board.events, 'utf8');
    assert.ok(events.startsWith(download), 'the download is the file so far');
    const console = readFileSync(file('console.txt'), 'latin1');
    assert.ok(console.includes(OPEN6) && !console.includes(OPEN4));
    const wav = readFileSync(file('sound.wav'));
    assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
    assert.equal(wav.length, 44 + wav.readUInt32LE(40), 'the header counts what the file holds');
    assert.equal(wav.readUInt32LE(4), wav.length - 8);
  });

  await test('a fresh run given the recorded inputs writes the same files', () => {
    const r = spawnSync(env('EV40SIM'), ['run', env('EV40_ELF'), '--assets', env('EV40_ASSETS'), '--quiet',
      '--replay', file('inputs.rec'), '--events', file('fresh.jsonl'), '--uart-out', file('fresh.txt'),
      '--wav', file('fresh.wav')], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(withoutJumps(readFileSync(file('fresh.jsonl'), 'utf8')), withoutJumps(readFileSync(board.events, 'utf8')));
    assert.ok(readFileSync(file('fresh.txt')).equals(readFileSync(file('console.txt'))), 'the console');
    assert.ok(readFileSync(file('fresh.wav')).equals(readFileSync(file('sound.wav'))), 'the sound');
  });
});

test('a board that keeps no history (--history 0) offers no way back', { timeout: 60000 }, async (t) => {
  const board = startBoard('rewind-none', '--history', '0');
  t.after(() => board.child.kill('SIGTERM'));
  const url = await board.url;
  const browser = await launch();
  t.after(() => browser.close());
  const { page, errors } = await openPage(browser, url, { width: 1280, height: 900 });
  await page.waitForFunction(() => Number(document.querySelector('#time').dataset.seconds) > 0.5);
  assert.equal(await page.isHidden('#back'), true);
  assert.equal(await page.isHidden('#history'), true);
  // A tab that asks all the same is refused with one line, and the board goes on.
  await page.evaluate(() => { document.querySelector('#back').hidden = false; });
  await page.click('#back');
  await board.seen(/(web: dropped a message: this board keeps no history to go back in)\n/);
  assert.deepEqual(errors, []);
});

test('the time line with the keyboard alone: a slider in board seconds, Enter goes to the moment chosen', { timeout: 60000 }, async (t) => {
  const board = startBoard('rewind-keys');
  t.after(() => board.child.kill('SIGTERM'));
  const url = await board.url;
  const browser = await launch();
  t.after(() => browser.close());
  const { page, errors } = await openPage(browser, url, { width: 1280, height: 900 });
  const seconds = async () => Number(await page.getAttribute('#time', 'data-seconds'));
  await page.waitForFunction(() => Number(document.querySelector('#time').dataset.seconds) > 4.5);
  // Paused, the end of the track stays where it is.
  await page.focus('#pause');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#pause[data-paused="true"]');
  const now = await seconds();

  // Reached with Tab like the buttons before it.
  let reached = false;
  for (let i = 0; i < 20 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate(() => document.activeElement?.id === 'history-track');
  }
  assert.ok(reached, 'Tab reaches the time line');
  const slider = async () => page.$eval('#history-track', (s) => ({
    role: s.getAttribute('role'), text: s.getAttribute('aria-valuetext'), name: s.getAttribute('aria-labelledby'),
    min: Number(s.getAttribute('aria-valuemin')), max: Number(s.getAttribute('aria-valuemax')),
    value: Number(s.getAttribute('aria-valuenow')), cursor: s.querySelector('#history-cursor').getAttribute('visibility') }));
  const at = (s) => `t = ${s.toFixed(2)} s`;
  const first = await slider();
  assert.deepEqual([first.role, first.text, first.cursor], ['slider', 'now', 'hidden']);
  assert.equal(await page.textContent(`#${first.name}`), 'History');
  assert.equal(first.max, Number(now.toFixed(2)));
  assert.equal(first.value, first.max);

  //  keys pressed                            the moment chosen
  const cases = [
    [['ArrowLeft', 'ArrowLeft', 'ArrowLeft'], at(now - 1 - 1 - 1)],
    [['ArrowRight'], at(now - 1 - 1 - 1 + 1)],
    [['Home'], at(first.min)],
    [['ArrowLeft'], at(first.min)],  // not before the oldest moment kept
    [['End'], 'now'],
    [['ArrowRight'], 'now'],  // nor after now
    [['PageDown'], at(Math.max(first.min, now - 10))],
    [['PageUp'], 'now'],
    [['ArrowDown', 'ArrowDown'], at(now - 1 - 1)],
  ];
  for (const [keys, text] of cases) {
    for (const k of keys) await page.keyboard.press(k);
    const s = await slider();
    assert.equal(s.text, text, keys.join(' '));
    assert.equal(s.cursor, text === 'now' ? 'hidden' : 'visible', keys.join(' '));
  }

  // Enter goes there: to the last moment kept at or before the one chosen.
  const chosen = now - 2;
  await page.keyboard.press('Enter');
  await page.waitForFunction((s) => Number(document.querySelector('#time').dataset.seconds) < s, now - 1);
  const to = await seconds();
  assert.ok(to <= chosen + 0.01 && to > chosen - 1, `went to ${to}, chose ${chosen}`);
  assert.match(await page.textContent('#history-note'), /^went back from t = \d+\.\d\d s to \d+\.\d\d s$/);
  assert.equal((await slider()).text, 'now');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'history-track', 'the keyboard stays on the time line');
  assert.deepEqual(errors, []);
});

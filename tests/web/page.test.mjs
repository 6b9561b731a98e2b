// The page as its users meet it, in the system's Chromium: typing at a normal pace, the keyboard
// and assistive technology instead of a pointer, a foreign keyboard layout, phone, laptop and
// large screens, the serial line, sound faster than 1x, and the server going away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { out, launch, openPage, WAIT, waitForPicture, startBoard, consoleWaiter } from './board.mjs';

test('the page as its users meet it', { timeout: 170000 }, async (t) => {
  const record = path.join(out, 'page-recording.txt');
  const board = startBoard('page-events', '--record', record);
  t.after(() => board.child.kill('SIGKILL'));
  const url = await board.url;
  const browser = await launch();
  t.after(() => browser.close());

  await test('layouts: phone, laptop and large screen show the whole keypad, the LCD at a whole-number scale, no sideways panning', async () => {
    const cases = [
      // viewport, the LCD's smallest scale there, whether the keypad must be above the fold
      { width: 375, height: 667, scale: 1, fold: false },
      { width: 1280, height: 720, scale: 2, fold: true },
      { width: 2560, height: 1440, scale: 4, fold: true },
    ];
    for (const c of cases) {
      const page = await browser.newPage({ viewport: { width: c.width, height: c.height } });
      await page.goto(url);
      await page.waitForSelector('#link[data-state="live"]');
      const got = await page.evaluate(() => {
        const lcd = document.querySelector('#lcd').getBoundingClientRect();
        const keys = [...document.querySelectorAll('button[data-key]')].map((b) => b.getBoundingClientRect());
        return {
          scrollWidth: document.scrollingElement.scrollWidth,
          lcd: [lcd.width, lcd.height],
          left: Math.min(...keys.map((r) => r.left)),
          right: Math.max(...keys.map((r) => r.right)),
          bottom: Math.max(...keys.map((r) => r.bottom)),
        };
      });
      const what = `${c.width}×${c.height}: ${JSON.stringify(got)}`;
      assert.ok(got.scrollWidth <= c.width, `no sideways panning at ${what}`);
      assert.ok(got.left >= 0 && got.right <= c.width, `every key column within the width at ${what}`);
      if (c.fold) assert.ok(got.bottom <= c.height, `the whole keypad above the fold at ${what}`);
      const k = got.lcd[0] / 320;
      assert.ok(Number.isInteger(k) && got.lcd[1] === 240 * k && k >= c.scale, `the LCD at a whole-number scale ≥ ${c.scale} at ${what}`);
      await page.close();
    }
  });

  const { page, errors } = await openPage(browser, url, { width: 1280, height: 720 });
  const waitConsole = consoleWaiter(page, board);
  const count = async (text) => (await page.textContent('#console')).split(text).length - 1;
  // What the key status line and the keys showed, as it changed.
  await page.evaluate(() => {
    window.seen = { pending: [], queue: [] };
    const watch = (id, list) => new MutationObserver(() => {
      const el = document.getElementById(id);
      list.push(el.hidden ? '' : el.textContent);
    }).observe(document.getElementById(id), { attributes: true, childList: true, characterData: true, subtree: true });
    watch('pending', window.seen.pending);
    watch('queue', window.seen.queue);
  });
  await page.selectOption('#speed', '0');  // skip the welcome pause
  await waitForPicture(page, WAIT, 'the wait picture');
  await page.selectOption('#speed', '1');

  await test('keys typed and clicked at a normal pace are all taken, queued, with the command waiting for its digit shown', async () => {
    // Two clicks 120 ms apart: customers arrive, and leave again.
    for (let i = 0; i < 2; i++) {
      await page.click('button[data-key="e"]');
      await page.waitForTimeout(120);  // the user's pace, not a wait for the board
    }
    await waitConsole(' Al menos hay un cliente esperando\n');
    await waitConsole(' No hay clientes esperando\n');
    // a 1 1 typed 100 ms apart: checkout 2 opens, then reports free.
    await page.keyboard.type('a11', { delay: 100 });
    await waitConsole(' Abre la caja n\u00famero 2\n');
    await waitConsole(' Est\u00e1 libre la caja n\u00famero 2\n');
    await page.waitForSelector('#queue', { state: 'hidden' });
    const seen = await page.evaluate(() => window.seen);
    assert.ok(seen.queue.some((q) => /^[12] keys? to press$/.test(q)), `the queue's length shown while it drains: ${JSON.stringify(seen.queue)}`);
    assert.ok(seen.pending.some((p) => p.includes('open which checkout? type its digit')), JSON.stringify(seen.pending));
    assert.equal(seen.pending.at(-1), '', 'the command is no longer shown once its digit came');
    // C waits for its digit until it comes.
    await page.keyboard.press('c');
    await page.waitForFunction(() => document.querySelector('#pending').textContent.includes('close which checkout? type its digit'));
    await page.keyboard.press('1');
    await page.waitForSelector('#pending', { state: 'hidden' });
  });

  await test('after a speed is chosen, typed keys press the keypad and leave the speed alone', async () => {
    const report = async (speed) => {
      const reports = await count('ESTADOS DE LAS CAJAS');
      await page.keyboard.press('b');
      await page.waitForFunction((n) => document.querySelector('#console').textContent.split('ESTADOS DE LAS CAJAS').length - 1 > n, reports);
      assert.equal(await page.inputValue('#speed'), speed);
    };
    // Chosen from the list.
    await page.focus('#speed');
    await page.selectOption('#speed', '2');
    await report('2');
    // Chosen with the keyboard alone: each arrow goes one speed on, and the keypad's keys still
    // reach the board.
    await page.focus('#speed');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.inputValue('#speed'), '0', 'two arrows from 2x: as fast as possible');
    await report('0');
    await page.selectOption('#speed', '1');
  });

  // The board's keys as the page shows them.
  const keyDown = (k) => page.waitForSelector(`button[data-key="${k}"].down`);
  const keyUp = (k) => page.waitForSelector(`button[data-key="${k}"]:not(.down)`);

  await test('a key comes up however its release is reported: another character (Shift let go first), or the page losing the keyboard', async () => {
    // An AZERTY keyboard: Shift + the key marked 3 types "3"; Shift let go first, it comes up as '"'.
    const cdp = await page.context().newCDPSession(page);
    const key = (type, k, modifiers) => cdp.send('Input.dispatchKeyEvent',
      { type, key: k, code: 'Digit3', text: type === 'keyDown' ? k : undefined, windowsVirtualKeyCode: 51, modifiers });
    await key('keyDown', '3', 8);
    await keyDown('3');
    await key('keyUp', '"', 0);
    await keyUp('3');
    // Held while the window loses the keyboard: it comes up.
    await page.keyboard.down('d');
    await keyDown('d');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await keyUp('d');
    await page.keyboard.up('d');
  });

  await test('without a pointer: keys are buttons for the keyboard and assistive technology; LEDs and news are spoken', async () => {
    const statusKey = page.getByRole('button', { name: /^B\s*status$/ });
    for (const how of ['Enter', 'Space', 'click()']) {
      const reports = await count('ESTADOS DE LAS CAJAS');
      if (how === 'click()') {
        await statusKey.evaluate((b) => b.click());
      } else {
        await statusKey.focus();
        await page.keyboard.press(how);
      }
      await page.waitForFunction((n) => document.querySelector('#console').textContent.split('ESTADOS DE LAS CAJAS').length - 1 > n, reports)
        .catch(() => assert.fail(`${how} on the status key gave no report`));
    }
    // Held with Space: pressed while held, as a toggle button says.
    await statusKey.focus();
    await page.keyboard.down(' ');
    await page.waitForSelector('button[data-key="b"].down[aria-pressed="true"]');
    await page.keyboard.up(' ');
    await page.waitForSelector('button[data-key="b"]:not(.down)[aria-pressed="false"]');
    // The LEDs say whether they are lit; the live region reads out new console lines.
    await page.getByRole('button', { name: /^E\s*customers$/ }).evaluate((b) => b.click());
    await page.getByRole('img', { name: 'LED 1 on' }).waitFor();
    await page.getByRole('img', { name: 'LED 2 on' }).waitFor();
    await page.waitForFunction(() => document.querySelector('[aria-live="polite"]').textContent.includes('Al menos hay un cliente esperando'));
    await page.getByRole('button', { name: /^E\s*customers$/ }).evaluate((b) => b.click());
    await page.getByRole('img', { name: 'LED 1 off' }).waitFor();
    // The digit shown is read out too.
    await page.keyboard.press('1');
    await page.waitForFunction(() => document.querySelector('[aria-live="polite"]').textContent.includes('Display shows 1'));
  });

  await test('the serial line sends its bytes to UART0, recorded as any input; typing in it presses no key', async () => {
    const recorded = () => readFileSync(record, 'latin1');
    // "hola" holds the one keypad key, a, that it could press.
    const presses = () => (recorded().match(/ key a down\n/g) || []).length;
    const before = presses();
    await page.locator('#serial-line').pressSequentially('hola ñ');  // key by key, as typed
    await page.press('#serial-line', 'Enter');
    await page.waitForFunction(() => document.querySelector('#serial-line').value === '');
    const until = Date.now() + 30000;
    while (!/^\d+\.\d{12} uart "hola \\xf1\\n"$/m.test(recorded())) {
      assert.ok(Date.now() < until, `never recorded: ${recorded().slice(-300)}`);
      await page.waitForTimeout(100);
    }
    // A key typed into the line would have been queued before the line was sent, and pressed
    // well within half a second.
    const t0 = Number(await page.getAttribute('#time', 'data-seconds'));
    await page.waitForFunction((t) => Number(document.querySelector('#time').dataset.seconds) > t + 0.5, t0);
    assert.equal(presses(), before, 'no keypad key pressed by typing the line');
    // A character the board's ISO-8859-1 has not: said so, nothing sent.
    await page.fill('#serial-line', 'precio 5 €');
    await page.click('#serial button[type="submit"]');
    await page.waitForSelector('#serial-error:not([hidden])');
    assert.match(await page.textContent('#serial-error'), /€.*ISO-8859-1.*nothing was sent/);
    assert.doesNotMatch(recorded(), /precio/);
  });

  await test('faster than 1x the page says the sound is cut short', async () => {
    await page.click('#sound');
    assert.ok(await page.isHidden('#sound-note'));
    for (const [speed, shown] of [['2', /at 2×.*skipped/], ['5', /at 5×.*skipped/], ['1', null]]) {
      await page.selectOption('#speed', speed);
      if (shown) {
        await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('#sound-note').textContent), shown.source);
        assert.ok(await page.isVisible('#sound-note'));
      } else {
        await page.waitForSelector('#sound-note', { state: 'hidden' });
      }
    }
  });

  await test('when the server stops, the board is greyed out under "the board is not connected" and takes no input', async () => {
    const was = await page.locator('button[data-key="5"]').boundingBox();
    board.child.kill('SIGTERM');
    await page.getByText(/the board is not connected/i).waitFor();
    const box = await page.locator('button[data-key="5"]').boundingBox();
    assert.deepEqual(box, was, 'the board keeps its layout under the notice');
    const atKey = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).closest('#offline') !== null,
      [box.x + box.width / 2, box.y + box.height / 2]);
    assert.ok(atKey, 'the notice lies over the keypad');
    assert.ok(await page.evaluate(() => document.querySelector('main').inert), 'the keyboard reaches nothing under it');
  });

  assert.deepEqual(errors.filter((e) => !/WebSocket|ERR_CONNECTION_REFUSED/.test(e)), [], 'the page ran without errors');
});

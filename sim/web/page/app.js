// The board in the browser: draws what the simulator sends and sends back the keypad, the serial
// line and the controls. The board is either ev40sim's, on its WebSocket (`--web`), or the
// WebAssembly board in a Web Worker (worker.js, the static site `make wasm` builds, whose
// index.html says so with data-transport="worker"); both speak the formats of
// sim/web/protocol.h, and the worker a few messages of its own for the files it is given.

const $ = (id) => document.getElementById(id);
const W = 320, H = 240;

// Writes that change nothing are skipped: the state comes four times a second, and every write
// to the page, even of the same text, costs a layout and a repaint.
function setText(el, text) { if (el.textContent !== text) el.textContent = text; }
function setAttr(el, name, value) { if (el.getAttribute(name) !== value) el.setAttribute(name, value); }
function show(el, on) { if (el.hidden === on) el.hidden = !on; }

// ---- Keypad: the board's 4 x 4 matrix, key n in row n / 4, column n % 4 ----

const KEY_LABELS = [
  ...Array.from({ length: 10 }, (_, n) => [`checkout ${n + 1} free`,
    `Checkout ${n + 1} reports that it is free; after A or C it names checkout ${n + 1}`]),
  ['open…', 'Open a checkout: press A, then the checkout\'s digit'],
  ['status', 'Status report of all checkouts on the console'],
  ['close…', 'Close a checkout: press C, then the checkout\'s digit'],
  ['sales', 'Sales period: every closed checkout opens, free'],
  ['customers', 'Customers waiting / no longer waiting (both LEDs follow)'],
  ['closing time', 'Closing time: every checkout closes'],
];
const keyButtons = [];
for (let k = 0; k < 16; k++) {
  const b = document.createElement('button');
  b.type = 'button';
  const name = k.toString(16);
  b.dataset.key = name;
  b.title = KEY_LABELS[k][1];
  b.setAttribute('aria-pressed', 'false');
  b.setAttribute('aria-keyshortcuts', name.toUpperCase());
  b.innerHTML = `<b>${name.toUpperCase()}</b><small>${KEY_LABELS[k][0]}</small>`;
  $('keypad').append(b);
  keyButtons.push(b);
}

// ---- The connection ----

const viaWorker = document.documentElement.dataset.transport === 'worker';
let ws = null, worker = null;
const send = (obj) => {
  if (worker) worker.postMessage(obj);
  else if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(obj));
};

// A session begins: the board sends the whole session's console again (on every connection to
// ev40sim; from the start of the image in the worker).
function began() {
  consoleText = '';
  consoleEl.textContent = '';
  caughtUp = false;
  setLink('live', 'live');
  setOffline(false);
}

function connect() {
  if (viaWorker) return startWorker();
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.binaryType = 'arraybuffer';
  ws.onopen = began;
  ws.onclose = () => {
    releaseAll();
    setLink('lost', 'disconnected — retrying');
    setOffline(true);
    setTimeout(connect, 1000);
  };
  ws.onmessage = (e) => onMessage(e.data);
}

// The WebAssembly board; `?elf=URL` in the page's address names the image it starts with.
function startWorker() {
  worker = new Worker(`worker.js${location.search}`);
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'open') {
      showFileError('');
      $('image-name').textContent = m.elf;
      return began();
    }
    if (m.type === 'error') return showFileError(m.text);
    if (m.type === 'assets') {
      showFileError('');
      return useAssets(m.files, m.folder, m.name);
    }
    if (m.type === 'file') return saveBlob(new Blob([m.bytes], { type: m.mime }), m.name);
    onMessage(m);
  };
}

// One message from the board, either transport's.
function onMessage(data) {
  if (typeof data === 'string') {
    const m = JSON.parse(data);
    if (m.type === 'state') return onState(m);
    if (m.type === 'reset') return onReset(m);
    if (m.type === 'history') return onHistory(m);
    if (m.type === 'jump') return onJump(m);
    return;
  }
  const bytes = new Uint8Array(data);
  const body = bytes.subarray(1);
  switch (String.fromCharCode(bytes[0])) {
    case 'L': return onPicture(body);
    case 'A': return onSound(body);
    case 'C': return onConsole(body);
    case 'E': return saveBlob(new Blob([body], { type: 'application/x-ndjson' }), 'ev40sim-events.jsonl');
  }
}
function setLink(state, text) { $('link').dataset.state = state; setText($('link'), text); }

// Without the server nothing on the page does anything: it is greyed out, out of reach of the
// pointer and the keyboard, under a notice that says so.
function setOffline(off) {
  show($('offline'), off);
  $('main').inert = off;
  $('controls').inert = off;
  $('history').inert = off;
  document.body.classList.toggle('disconnected', off);
}

// ---- Board state: time, display, LEDs, keys, pace ----

// Segment bits of the display latch, 0 lighting the segment.
const SEG_BITS = { a: 7, b: 6, c: 5, dp: 4, d: 3, e: 2, g: 1, f: 0 };
const segEls = [...document.querySelectorAll('#segs [data-seg]')];
let paused = false, speed = 1, last = {};

function onState(s) {
  // The first state follows the session's console: what comes after it is news.
  if (!caughtUp) {
    caughtUp = true;
    lineStart = consoleText.length;
  }
  setText($('time'), s.t.toFixed(2));
  $('time').dataset.seconds = s.t;  // to the nanosecond, for scripts
  if (s.segs !== last.segs) {
    $('segs').dataset.digit = s.digit;
    $('segs').setAttribute('aria-label', s.digit ? `Display shows ${s.digit}` : 'Display blank');
    for (const el of segEls) el.classList.toggle('on', !(s.segs >> SEG_BITS[el.dataset.seg] & 1));
    if (s.digit && last.segs !== undefined) announce(`Display shows ${s.digit}`);
  }
  setLed('led-left', 'LED 1', s.leds[0]);
  setLed('led-right', 'LED 2', s.leds[1]);
  if (s.keys !== last.keys) {
    keyButtons.forEach((b, k) => {
      const down = !!(s.keys >> k & 1);
      b.classList.toggle('down', down);
      b.setAttribute('aria-pressed', String(down));
    });
  }
  const pending = { A: 'A: open which checkout? type its digit (0 = checkout 1)',
    C: 'C: close which checkout? type its digit (0 = checkout 1)' }[s.pending] || '';
  setText($('pending'), pending);
  show($('pending'), !!pending);
  setText($('queue'), s.queue === 1 ? '1 key to press' : `${s.queue} keys to press`);
  show($('queue'), s.queue > 0);
  show($('held'), s.held);
  paused = s.paused;
  setText($('pause'), paused ? 'Resume' : 'Pause');
  setAttr($('pause'), 'data-paused', String(paused));
  speed = s.speed;
  if (document.activeElement !== $('speed') && $('speed').value !== String(speed)) $('speed').value = String(speed);
  soundNote();
  last = s;
  drawHistory();
}
function setLed(id, name, on) {
  const el = $(id);
  setAttr(el, 'data-on', on ? 'true' : 'false');
  setAttr(el, 'aria-label', `${name} ${on ? 'on' : 'off'}`);
  setText(el.nextElementSibling.querySelector('.state'), on ? 'on' : 'off');
}

// ---- LCD: levels 0 (white) .. 15 (black), two to a byte, compressed ----

const lcd = $('lcd').getContext('2d');
const picture = lcd.createImageData(W, H);
let pictures = Promise.resolve();

function onPicture(body) {
  const on = body[0];
  const packed = new Blob([body.subarray(1)]).stream().pipeThrough(new DecompressionStream('deflate'));
  // Pictures are drawn in the order they came, however long each takes to unpack.
  pictures = pictures.then(() => new Response(packed).arrayBuffer()).then((buf) => {
    const p = new Uint8Array(buf), d = picture.data;
    for (let i = 0; i < W * H; i++) {
      const level = i & 1 ? p[i >> 1] & 15 : p[i >> 1] >> 4;
      const g = (15 - level) * 17;
      d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = g;
      d[4 * i + 3] = 255;
    }
    lcd.putImageData(picture, 0, 0);
    $('lcd').dataset.on = on ? 'true' : 'false';
  }).catch((err) => console.error('LCD picture:', err));
}

// ---- Console: ISO-8859-1 bytes, with a marker where the board was reset ----

const consoleEl = $('console');
let consoleText = '';
let caughtUp = false, lineStart = 0;  // past the session's console sent on connecting; where the unread lines start
function appendConsole(node) {
  const atEnd = consoleEl.scrollTop + consoleEl.clientHeight >= consoleEl.scrollHeight - 4;
  consoleEl.append(node);
  if (atEnd) consoleEl.scrollTop = consoleEl.scrollHeight;
}
function onConsole(body) {
  let s = '';
  for (const b of body) s += String.fromCharCode(b);  // ISO-8859-1 is the first 256 code points
  consoleText += s;
  appendConsole(s);
  // Whole lines are read out as they come.
  const end = consoleText.lastIndexOf('\n') + 1;
  if (caughtUp && end > lineStart) {
    const lines = consoleText.slice(lineStart, end).trim();
    lineStart = end;
    if (lines) announce(lines);
  }
}
function onReset(m) {
  const mark = document.createElement('span');
  mark.className = 'reset-mark';
  mark.setAttribute('role', 'separator');
  mark.textContent = `board reset at t = ${m.t.toFixed(2)} s (${m.cause})`;
  appendConsole(mark);
  if (caughtUp) announce(mark.textContent);
}
$('console-copy').onclick = async () => {
  try {
    await navigator.clipboard.writeText(consoleText);
    flash($('console-copy'), 'Copied');
  } catch {
    getSelection().selectAllChildren(consoleEl);  // no clipboard access: select it for Ctrl-C
  }
};
$('console-save').onclick = () => saveBlob(new Blob([consoleText], { type: 'text/plain;charset=utf-8' }), 'ev40sim-console.txt');
function flash(button, text) {
  const was = button.textContent;
  button.textContent = text;
  setTimeout(() => { button.textContent = was; }, 1200);
}

// What a screen reader should hear: new console lines, a new digit, a reset. Gathered for a
// moment so that a burst (the status report) is one announcement.
let toAnnounce = [], announceTimer = 0;
function announce(text) {
  toAnnounce.push(text);
  if (!announceTimer) {
    announceTimer = setTimeout(() => {
      $('announce').textContent = toAnnounce.join('\n');
      toAnnounce = [];
      announceTimer = 0;
    }, 250);
  }
}

// ---- History: the session from the oldest moment the board can go back to until now ----
//
// The track's coordinates are simulated seconds: the marks stay where they are and only the
// view box follows the clock. After a jump the board sends its console whole again, as on
// connecting, with the picture and the state of that moment.

const SVG = 'http://www.w3.org/2000/svg';
const track = $('history-track');
let history = { from: 0, presses: [] };
const KEY_NAMES = KEY_LABELS.map(([label]) => label.replace('…', ''));
// Shown once the board says it keeps a history (a run with --history 0 keeps none: the page
// then offers no way back).
function onHistory(m) {
  history = m;
  show($('back'), true);
  show($('history'), true);
  $('history-marks').replaceChildren(...m.presses.map(([t, key]) => {
    const line = document.createElementNS(SVG, 'line');
    for (const [a, v] of [['x1', t], ['x2', t], ['y1', 0], ['y2', 1]]) line.setAttribute(a, v);
    line.dataset.key = key;
    const title = document.createElementNS(SVG, 'title');
    title.textContent = `t = ${t.toFixed(2)} s: ${key.toUpperCase()} (${KEY_NAMES[parseInt(key, 16)]})`;
    line.append(title);
    return line;
  }));
  drawHistory();
}
const historySpan = () => Math.max((last.t ?? 0) - history.from, 0.001);
// The moment the keyboard has chosen on the track, in board seconds; null while it follows now.
let chosen = null;
function drawHistory() {
  const now = last.t ?? 0;
  setAttr(track, 'viewBox', `${history.from} 0 ${historySpan()} 1`);
  setAttr(track, 'aria-valuemin', history.from.toFixed(2));
  setAttr(track, 'aria-valuemax', now.toFixed(2));
  setAttr(track, 'aria-valuenow', (chosen ?? now).toFixed(2));
  setAttr(track, 'aria-valuetext', chosen === null ? 'now' : `t = ${chosen.toFixed(2)} s`);
  const cursor = $('history-cursor');
  setAttr(cursor, 'visibility', chosen === null ? 'hidden' : 'visible');
  if (chosen !== null) for (const a of ['x1', 'x2']) setAttr(cursor, a, String(chosen));
}
track.addEventListener('click', (e) => {
  const r = track.getBoundingClientRect();
  send({ goto: Math.max(0, history.from + (e.clientX - r.left) / r.width * historySpan()) });
});
// The track as a slider: the arrows move the chosen moment a second, Page Up and Page Down ten,
// Home to the oldest moment kept and End back to now; Enter (or Space) goes there.
const HISTORY_STEPS = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1, PageDown: -10, PageUp: 10 };
track.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const now = last.t ?? 0;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    if (chosen !== null) send({ goto: Math.max(0, chosen) });
    chosen = null;
  } else if (e.key in HISTORY_STEPS || e.key === 'Home' || e.key === 'End') {
    e.preventDefault();
    const t = e.key === 'Home' ? history.from : e.key === 'End' ? now : (chosen ?? now) + HISTORY_STEPS[e.key];
    chosen = t >= now ? null : Math.max(history.from, t);
  } else {
    return;
  }
  drawHistory();
});
track.addEventListener('blur', () => { chosen = null; drawHistory(); });
$('back').onclick = () => send({ back: 5 });
function onJump(m) {
  consoleText = '';
  consoleEl.textContent = '';
  caughtUp = false;  // the console that follows is the board's as it was then, not news
  const note = `went back from t = ${m.from.toFixed(2)} s to ${m.t.toFixed(2)} s`;
  setText($('history-note'), note);
  announce(note);
}

// ---- Serial line: text for UART0's receiver, one byte per character ----

// JSON text of at most this many bytes per message (the server takes commands up to 1024).
const SERIAL_CHUNK = 900;
$('serial').onsubmit = (e) => {
  e.preventDefault();
  const text = $('serial-line').value + $('serial-end').value;
  const bad = [...text].find((ch) => ch.codePointAt(0) > 0xFF);
  setText($('serial-error'), bad ? `“${bad}” is not in ISO-8859-1, the board's character set: nothing was sent` : '');
  show($('serial-error'), !!bad);
  if (bad || !text) return;
  const enc = new TextEncoder();
  let piece = '';
  for (const ch of text) {
    if (piece && enc.encode(JSON.stringify({ uart: piece + ch })).length > SERIAL_CHUNK) {
      send({ uart: piece });
      piece = '';
    }
    piece += ch;
  }
  send({ uart: piece });
  $('serial-line').value = '';
};

// ---- Sound: the codec's frames, resampled to the browser's rate in an audio worklet ----

let audio = null, soundNode = null, muted = false;
// For scripts: frames received and their peak since the page opened (by the page from the
// WebSocket; by the worklet straight from the worker).
const soundStats = { received: 0, peak: 0 };
window.ev40Sound = soundStats;

function onSound(body) {
  const rate = body[0] | body[1] << 8 | body[2] << 16 | body[3] << 24;
  const samples = new Int16Array(body.slice(4).buffer);
  soundStats.received += samples.length / 2;
  for (const v of samples) if (Math.abs(v) > soundStats.peak) soundStats.peak = Math.abs(v);
  $('sound').dataset.peak = soundStats.peak;
  if (soundNode) soundNode.port.postMessage({ rate, samples }, [samples.buffer]);
}

$('sound').onclick = async () => {
  const b = $('sound');
  let resumed;
  if (!audio) {
    // Made and resumed in the click itself: Safari plays only a context started by a gesture.
    audio = new AudioContext();
    resumed = audio.resume();
    await audio.audioWorklet.addModule('audio.js');
    soundNode = new AudioWorkletNode(audio, 'board-sound', { outputChannelCount: [2] });
    soundNode.connect(audio.destination);
    soundNode.port.onmessage = (e) => {
      const r = e.data;
      b.dataset.played = r.played;
      b.dataset.playedPeak = r.peak;
      b.dataset.received = r.received;
      if (worker) {
        soundStats.received = r.received;
        soundStats.peak = r.receivedPeak;
        b.dataset.peak = r.receivedPeak;
      }
    };
    b.dataset.rate = audio.sampleRate;
    // The worker's sound goes to the worklet on a channel of its own, past this thread.
    if (worker) {
      const channel = new MessageChannel();
      soundNode.port.postMessage({ port: channel.port1 }, [channel.port1]);
      worker.postMessage({ soundPort: channel.port2 }, [channel.port2]);
    }
  } else {
    muted = !muted;
    resumed = audio.resume();
  }
  await resumed;
  soundNode.port.postMessage({ mute: muted });
  b.dataset.state = muted ? 'muted' : 'on';
  b.textContent = muted ? 'Unmute' : 'Mute';
  soundNote();
};

// Faster than 1x the board plays more than the speakers can: what is heard stays at the right
// pitch and skips ahead to keep up with the board, and the page says so.
function soundNote() {
  const on = !!soundNode && !muted && speed !== 1;
  const pace = speed === 0 ? 'as fast as possible' : `at ${speed}×`;
  setText($('sound-note'), on ? `Sound ${pace}: parts are skipped to keep up (whole at 1×)` : '');
  show($('sound-note'), on);
}

// ---- Keys: pointer, keyboard, assistive technology ----
//
// Every press goes to the board as a key going down and, later, up; the board types them one
// after another, each held long enough and apart enough for the firmware to take them all.

// What is held now, by what holds it: a pointer id, or a keyboard key's `code`, so that a key
// released with another character than it went down with (Shift let go first) still comes up.
const holding = new Map();
function hold(by, key) {
  if (holding.has(by)) return;
  holding.set(by, key);
  send({ key, down: true });
}
function letGo(by) {
  const key = holding.get(by);
  if (key === undefined) return;
  holding.delete(by);
  send({ key, down: false });
}
function releaseAll() { for (const by of [...holding.keys()]) letGo(by); }

for (const b of keyButtons) {
  const key = b.dataset.key;
  b.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    b.setPointerCapture(e.pointerId);
    hold(`pointer ${e.pointerId}`, key);
  });
  const up = (e) => letGo(`pointer ${e.pointerId}`);
  b.addEventListener('pointerup', up);
  b.addEventListener('pointercancel', up);
  b.addEventListener('lostpointercapture', up);
  // Enter and Space on a focused key hold it as long as they are held.
  b.addEventListener('keydown', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    if (!e.repeat) hold(e.code || e.key, key);
  });
  b.addEventListener('keyup', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
  });
  // A click that no pointer made (assistive technology, a script's click()): one quick press.
  b.addEventListener('click', (e) => {
    if (e.detail !== 0) return;
    hold(`click ${key}`, key);
    letGo(`click ${key}`);
  });
}

// The keypad key a computer key types: its character (0-9, a-f, in any layout), or for the
// digit row and the numeric pad the digit printed on it (the unshifted digit row of an AZERTY
// keyboard gives "&é\"'..." and still presses 0-9).
function keypadKey(e) {
  const k = e.key.length === 1 ? e.key.toLowerCase() : '';
  if (/^[0-9a-f]$/.test(k)) return k;
  const m = /^(?:Digit|Numpad)([0-9])$/.exec(e.code);
  return m ? m[1] : null;
}
// A focused list (the speed) is not typed into: its type-ahead would take the keypad's keys.
const typing = (t) => t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement ||
  (t instanceof HTMLElement && t.isContentEditable);
addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey || typing(e.target)) return;
  const k = keypadKey(e);
  if (k === null) return;
  e.preventDefault();
  if (!e.repeat) hold(e.code || `key ${k}`, k);
});
addEventListener('keyup', (e) => {
  letGo(e.code || e.key);
  const k = keypadKey(e);
  if (k !== null) letGo(`key ${k}`);
});
// Keys held while the page loses the keyboard would never see their keyup.
addEventListener('blur', releaseAll);
document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });

// ---- Controls and downloads ----

$('pause').onclick = () => send({ pause: !paused });
$('reset').onclick = () => send({ reset: true });
// A choice made with the pointer gives the keyboard back to the board. One made with the
// arrow keys keeps the list focused, so that the next arrow goes on through the speeds; the
// keypad's keys reach the board either way.
let speedByKeys = false;
$('speed').addEventListener('keydown', () => { speedByKeys = true; });
$('speed').addEventListener('pointerdown', () => { speedByKeys = false; });
$('speed').onchange = () => {
  send({ speed: Number($('speed').value) });
  if (!speedByKeys) $('board').focus({ preventScroll: true });
};
$('save-png').onclick = () => $('lcd').toBlob((b) => saveBlob(b, 'ev40sim-lcd.png'), 'image/png');
// The sound is a plain download, made by the board as the browser saves it.
$('save-wav').onclick = () => {
  if (worker) return send({ download: 'sound' });
  const a = document.createElement('a');
  a.href = 'sound.wav';
  a.download = 'ev40sim-sound.wav';
  a.click();
};
$('save-events').onclick = () => send({ download: 'events' });

function saveBlob(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// ---- Layout: the LCD at the largest whole-number scale that fits, the keypad beside or under ----

function fit() {
  const main = $('main'), board = $('board'), panel = $('panel');
  const px = (el, side) => parseFloat(getComputedStyle(el)[side]) || 0;
  const bezel = document.querySelector('.lcd-bezel');
  const silk = document.querySelector('.silk');
  const frameW = 2 * px(bezel, 'paddingLeft') + px(board, 'paddingLeft') + px(board, 'paddingRight');
  const frameH = 2 * px(bezel, 'paddingTop') + silk.offsetHeight + px(silk, 'marginTop') +
    px(board, 'paddingTop') + px(board, 'paddingBottom');
  const gap = px(board, 'columnGap');
  const availW = main.clientWidth - px(main, 'paddingLeft') - px(main, 'paddingRight') - frameW;
  const availH = innerHeight - document.querySelector('header').offsetHeight -
    px(main, 'paddingTop') - px(main, 'paddingBottom') - frameH;
  const beside = Math.floor(Math.min((availW - panel.offsetWidth - gap) / W, availH / H));
  const under = Math.floor(Math.min(availW / W, (availH - panel.offsetHeight - gap) / H));
  const k = Math.max(1, beside, under);
  const canvas = $('lcd');
  canvas.style.width = `${W * k}px`;
  canvas.style.height = `${H * k}px`;
  canvas.dataset.scale = k;
}
// ---- Files for the WebAssembly board: an image, its assets, snapshots ----

function showFileError(text) {
  setText($('file-error'), text);
  show($('file-error'), !!text);
}
const bytesOf = async (file) => new Uint8Array(await file.arrayBuffer());
// The chosen assets folder: its files as FOLDER/NAME, and FOLDER (the name messages give it).
let assetFiles = null, assetsDir = '';
let imageFile = null;  // the user's image running, opened again when other assets are chosen
async function openImage(file) {
  imageFile = file;
  const files = { ...(assetFiles || {}), [file.name]: await bytesOf(file) };
  send({ open: { files, elf: file.name, assets: assetsDir, semihosting: $('semihosting').checked } });
}
function useAssets(files, dir, what) {
  assetFiles = files;
  assetsDir = dir;
  setText($('assets-name'), `assets: ${what} (${Object.keys(files).length} files)`);
  show($('assets-name'), true);
  if (imageFile) openImage(imageFile);
}
// A zip is unpacked and checked by the worker, which answers with the folder's files.
const openZip = async (file) => send({ unzip: { name: file.name, bytes: await bytesOf(file) } });
const isZip = (file) => /\.zip$/i.test(file.name) || file.type === 'application/zip';
if (viaWorker) {
  show($('firmware'), true);
  const chosen = (input, fn) => {
    input.onchange = async () => {
      if (input.files.length) await fn(input.files);
      input.value = '';
    };
  };
  chosen($('elf-file'), (files) => openImage(files[0]));
  chosen($('assets-dir'), async (files) => {
    // webkitRelativePath is FOLDER/NAME..., as `ev40sim run --assets FOLDER` names its files.
    const picked = {};
    for (const f of files) picked[f.webkitRelativePath] = await bytesOf(f);
    const dir = files[0].webkitRelativePath.split('/')[0];
    useAssets(picked, dir, dir);
  });
  chosen($('assets-zip'), (files) => openZip(files[0]));
  chosen($('snap-file'), async (files) => send({ snapshot: await bytesOf(files[0]), name: files[0].name }));
  $('snap-save').onclick = () => send({ snapshot: 'save' });
  $('product').onclick = () => { imageFile = null; send({ open: { files: null } }); };
  addEventListener('dragover', (e) => e.preventDefault());
  // A zip dropped with an image is its assets: the image opens once they are unpacked.
  addEventListener('drop', (e) => {
    e.preventDefault();
    const files = [...e.dataTransfer.files];
    const zip = files.find(isZip), image = files.find((f) => !isZip(f));
    if (zip) {
      if (image) imageFile = image;
      openZip(zip);
    } else if (image) {
      openImage(image);
    }
  });
}
let fitting = 0;
addEventListener('resize', () => { if (!fitting) fitting = requestAnimationFrame(() => { fitting = 0; fit(); }); });
fit();

connect();

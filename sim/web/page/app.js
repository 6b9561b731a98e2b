// The board in the browser: draws what the simulator sends on the WebSocket and sends back the
// keypad and the controls. The message formats are described in sim/web/protocol.h.

const $ = (id) => document.getElementById(id);
const W = 320, H = 240;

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
  b.innerHTML = `<b>${name.toUpperCase()}</b><small>${KEY_LABELS[k][0]}</small>`;
  $('keypad').append(b);
  keyButtons.push(b);
}

// ---- The connection ----

let ws = null;
const send = (obj) => { if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(obj)); };

function connect() {
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => {
    // The board sends the whole session's console again on every connection.
    consoleText = '';
    consoleEl.textContent = '';
    setLink('live', 'live');
  };
  ws.onclose = () => { setLink('lost', 'disconnected — retrying'); setTimeout(connect, 1000); };
  ws.onmessage = (e) => {
    if (typeof e.data === 'string') return onState(JSON.parse(e.data));
    const bytes = new Uint8Array(e.data);
    const body = bytes.subarray(1);
    switch (String.fromCharCode(bytes[0])) {
      case 'L': return onPicture(body);
      case 'A': return onSound(body);
      case 'C': return onConsole(body);
      case 'E': return saveBlob(new Blob([body], { type: 'application/x-ndjson' }), 'ev40sim-events.jsonl');
    }
  };
}
function setLink(state, text) { $('link').dataset.state = state; $('link').textContent = text; }

// ---- Board state: time, display, LEDs, keys, pace ----

// Segment bits of the display latch, 0 lighting the segment.
const SEG_BITS = { a: 7, b: 6, c: 5, dp: 4, d: 3, e: 2, g: 1, f: 0 };
const segEls = [...document.querySelectorAll('#segs [data-seg]')];
let paused = false;

function onState(s) {
  if (s.type !== 'state') return;
  $('time').textContent = s.t.toFixed(2);
  $('time').dataset.seconds = s.t;  // to the nanosecond, for scripts
  $('segs').dataset.digit = s.digit;
  $('segs').setAttribute('aria-label', s.digit ? `Display shows ${s.digit}` : 'Display blank');
  for (const el of segEls) el.classList.toggle('on', !(s.segs >> SEG_BITS[el.dataset.seg] & 1));
  setLed('led-left', s.leds[0]);
  setLed('led-right', s.leds[1]);
  keyButtons.forEach((b, k) => b.classList.toggle('down', !!(s.keys >> k & 1)));
  $('held').hidden = !s.held;
  paused = s.paused;
  $('pause').textContent = paused ? 'Resume' : 'Pause';
  $('pause').dataset.paused = paused;
  if (document.activeElement !== $('speed')) $('speed').value = String(s.speed);
}
function setLed(id, on) {
  const el = $(id);
  el.dataset.on = on ? 'true' : 'false';
  el.nextElementSibling.querySelector('.state').textContent = on ? 'on' : 'off';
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

// ---- Console: ISO-8859-1 bytes ----

const consoleEl = $('console');
let consoleText = '';
function onConsole(body) {
  let s = '';
  for (const b of body) s += String.fromCharCode(b);  // ISO-8859-1 is the first 256 code points
  consoleText += s;
  const atEnd = consoleEl.scrollTop + consoleEl.clientHeight >= consoleEl.scrollHeight - 4;
  consoleEl.append(s);
  if (atEnd) consoleEl.scrollTop = consoleEl.scrollHeight;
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

// ---- Sound: the codec's frames, resampled to the browser's rate in an audio worklet ----

let audio = null, soundNode = null, muted = false;
const soundStats = { received: 0, peak: 0 };
window.ev40Sound = soundStats;  // for scripts: frames received and their peak since the page opened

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
  if (!audio) {
    audio = new AudioContext();
    await audio.audioWorklet.addModule('/audio.js');
    soundNode = new AudioWorkletNode(audio, 'board-sound', { outputChannelCount: [2] });
    soundNode.connect(audio.destination);
    soundNode.port.onmessage = (e) => { b.dataset.played = e.data.played; b.dataset.playedPeak = e.data.peak; };
    b.dataset.rate = audio.sampleRate;
  } else {
    muted = !muted;
  }
  await audio.resume();
  soundNode.port.postMessage({ mute: muted });
  b.dataset.state = muted ? 'muted' : 'on';
  b.textContent = muted ? 'Unmute' : 'Mute';
};

// ---- Keys: pointer down presses, pointer up releases; the keyboard types the same keys ----

for (const b of keyButtons) {
  const key = b.dataset.key;
  let down = false;
  const up = () => { if (down) { down = false; send({ key, down: false }); } };
  b.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    b.setPointerCapture(e.pointerId);
    down = true;
    send({ key, down: true });
  });
  b.addEventListener('pointerup', up);
  b.addEventListener('pointercancel', up);
  b.addEventListener('lostpointercapture', up);
  b.addEventListener('keydown', (e) => { if (e.key === ' ' || e.key === 'Enter') e.preventDefault(); });
}
const typed = new Set();
addEventListener('keydown', (e) => {
  const k = e.key.toLowerCase();
  if (e.repeat || e.ctrlKey || e.altKey || e.metaKey || !/^[0-9a-f]$/.test(k)) return;
  if (e.target instanceof HTMLSelectElement) return;
  typed.add(k);
  send({ key: k, down: true });
});
addEventListener('keyup', (e) => {
  const k = e.key.toLowerCase();
  if (typed.delete(k)) send({ key: k, down: false });
});
addEventListener('blur', () => { for (const k of typed) send({ key: k, down: false }); typed.clear(); });

// ---- Controls and downloads ----

$('pause').onclick = () => send({ pause: !paused });
$('reset').onclick = () => send({ reset: true });
$('speed').onchange = () => send({ speed: Number($('speed').value) });
$('save-png').onclick = () => $('lcd').toBlob((b) => saveBlob(b, 'ev40sim-lcd.png'), 'image/png');
// The sound is a plain download, made by the board as the browser saves it.
$('save-wav').onclick = () => {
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

connect();

// The board in a Web Worker: the WebAssembly module (ev40.js) runs here, never on the page's
// thread, kept to the host's clock at the chosen speed. The page talks to it as it talks to
// ev40sim's WebSocket: the board's messages in the same formats (sim/web/protocol.h), but for
// the sound, which goes straight to the page's audio worklet; the same commands back, and a few
// of the worker's own:
//   page to worker: {open: {files: {name: bytes}, elf, assets, semihosting}}  a session on those
//                   files ({files: null} for the bundled product); {snapshot: 'save'};
//                   {snapshot: bytes, name}; {download: 'sound'}; {unzip: {name, bytes}} an
//                   assets folder packed as a zip, to be unpacked for the next open;
//                   {soundPort}  the audio worklet's end of a channel: the sound goes there
//                   from now on (before it, nobody plays it and it is not sent);
//                   {back}, {goto} as on the WebSocket: the board goes back in time
//   worker to page: {type: 'open', elf}  a session began (the console starts again);
//                   {type: 'error', text}  a refused file, its one line;
//                   {type: 'file', name, mime, bytes}  a download (snapshot; the sound as a
//                   Blob);
//                   {type: 'assets', name, folder, files}  a zip's assets folder, its files as
//                   open takes them
importScripts('ev40.js');

const W = 320, H = 240;
let board = null;
let paused = false, speed = 1;
let base = null;              // {board, host}: where board time and the host clock last agreed
let lcdSeen = -1;
let pictures = Promise.resolve();
let events = [];              // the session's event log, chunk by chunk
let soundPort = null;         // the audio worklet's, once the page plays sound
let stateSent = '', stateAt = 0;  // the state last sent but for the time, and when
let newsAt = 0;               // when the board last put out more than its time
let timer = null;             // the loop's next turn
let historySent = '';         // how far back and how many presses the page was last told

const post = (m, transfer) => self.postMessage(m, transfer || []);
const tagged = (tag, bytes) => {
  const out = new Uint8Array(bytes.length + 1);
  out[0] = tag.charCodeAt(0);
  out.set(bytes, 1);
  return out.buffer;
};

// What the page sends while the board is still starting (the sound's port, a file picked at
// once) waits until its first session is open, in order.
let early = [];
self.onmessage = (e) => {
  if (early) return early.push(e.data);
  command(e.data);
  newsAt = performance.now();  // the page is in use: the next turns come at the full pace
  wake();
};

async function start() {
  board = await Ev40Board.create();
  const params = new URL(self.location.href).searchParams;
  const elf = params.get('elf');
  if (elf) await openUrl(elf, params.get('semihosting') === '1');
  else await openProduct();
  for (const m of early) command(m);
  early = null;
  loop();
}

// The product beside the page: product/cajas.elf and the assets its manifest lists.
async function openProduct() {
  const get = async (path) => new Uint8Array(await (await fetch(`product/${path}`)).arrayBuffer());
  const files = { 'cajas.elf': await get('cajas.elf') };
  const manifest = await get('assets/manifest.txt');
  files['assets/manifest.txt'] = manifest;
  for (const line of new TextDecoder('latin1').decode(manifest).split('\n')) {
    const m = /^\s*0[xX][0-9a-fA-F]+\s+(\S+)/.exec(line);
    if (m) files[`assets/${m[1]}`] = await get(`assets/${m[1]}`);
  }
  open(files, 'cajas.elf', 'assets', false);
}

// An image named by the page's address (?elf=URL, relative to the page; &semihosting=1 for
// its semihosting output on the console), without assets.
async function openUrl(url, semihosting) {
  const name = decodeURIComponent(new URL(url, self.location.href).pathname.split('/').pop() || 'image.elf');
  let bytes;
  try {
    const r = await fetch(new URL(url, self.location.href));
    if (!r.ok) throw new Error(`${r.status} ${r.statusText}`);
    bytes = new Uint8Array(await r.arrayBuffer());
  } catch (err) {
    post({ type: 'error', text: `${url}: cannot fetch: ${err.message}` });
    return openProduct();
  }
  if (!open({ [name]: bytes }, name, '', semihosting)) return openProduct();
}

function open(files, elf, assets, semihosting) {
  const error = board.load(files, elf, assets, semihosting);
  if (error) {
    post({ type: 'error', text: error });
    return false;
  }
  began(elf);
  return true;
}

// A new session (loaded, or gone on from a snapshot): the page starts its console again.
function began(elf) {
  events = [];
  lcdSeen = -1;
  stateSent = '';
  historySent = '';
  base = null;
  post({ type: 'open', elf });
  flush();
}

function command(m) {
  if (m.soundPort) { soundPort = m.soundPort; return; }
  if (m.key !== undefined) return board.key(parseInt(m.key, 16), m.down);
  if (m.uart !== undefined) return board.uart(Uint8Array.from(m.uart, (c) => c.charCodeAt(0) & 0xFF));
  if (m.pause !== undefined) { paused = m.pause; base = null; return flush(); }
  if (m.speed !== undefined) { speed = m.speed; base = null; return flush(); }
  if (m.reset) { board.reset(); base = null; return flush(); }
  if (m.back !== undefined) return jump(board.now - m.back);
  if (m.goto !== undefined) return jump(m.goto);
  if (m.download === 'events') {
    flush();
    return post(tagged('E', concat(events)));
  }
  if (m.download === 'sound') return post({ type: 'file', name: 'ev40sim-sound.wav', mime: 'audio/wav', bytes: board.soundFile() });
  if (m.open) {
    const o = m.open;
    if (!o.files) return openProduct();
    return open(o.files, o.elf, o.assets || '', !!o.semihosting);
  }
  if (m.unzip) {
    const u = board.unpackZip(m.unzip.name, m.unzip.bytes);
    if (u.error) return post({ type: 'error', text: u.error });
    return post({ type: 'assets', name: m.unzip.name, folder: u.folder, files: u.files });
  }
  if (m.snapshot === 'save') {
    const s = board.saveState();
    if (s.error) return post({ type: 'error', text: s.error });
    return post({ type: 'file', name: 'ev40sim.snapshot', mime: 'application/octet-stream', bytes: s.bytes });
  }
  if (m.snapshot) {
    const error = board.loadState(m.name, m.snapshot);
    if (error) return post({ type: 'error', text: error });
    began(m.name);
  }
}

// Back in time: the page is told, then sent the console of that moment whole, and the picture,
// the state and the history as after any change; the event log kept for the download is the
// new timeline's.
function jump(t) {
  if (!board.jump(Math.max(0, t))) return;
  base = null;
  events = [board.kept(1)];
  post(JSON.stringify({ type: 'jump', t: board.now, from: board.jumpFrom }));
  post(tagged('C', board.kept(0)));
  lcdSeen = -1;
  stateSent = '';
  historySent = '';
  flush();
}

function concat(chunks) {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) { out.set(c, at); at += c.length; }
  return out;
}

// The board's outputs since the last look, as the WebSocket sends them. Returns whether there
// was more than the time.
function flush() {
  let news = false;
  const console_ = board.takeConsole();
  const ev = board.takeEvents();
  if (ev.length || console_.length) news = true;
  if (ev.length) {
    events.push(ev);
    // A reset goes out after the console bytes before it; they are all before it here.
    if (console_.length) post(tagged('C', console_));
    for (const line of new TextDecoder().decode(ev).split('\n')) {
      if (!line.includes('"dev":"board"') || !line.includes('"reset"')) continue;
      const e = JSON.parse(line);
      if (typeof e.reset === 'string') post(JSON.stringify({ type: 'reset', t: e.t, cause: e.reset }));
    }
  } else if (console_.length) {
    post(tagged('C', console_));
  }
  const samples = board.takeSound();
  if (samples.length) {
    news = true;
    if (soundPort) soundPort.postMessage({ rate: board.soundRate, samples }, [samples.buffer]);
  }
  if (board.lcdChanges !== lcdSeen) {
    lcdSeen = board.lcdChanges;
    news = true;
    picture(board.lcdLevels(), board.lcdOn);
  }
  // The state as the WebSocket sends it: at once when more than the time changed, else four
  // times a second (every message costs the page a repaint).
  const digit = board.digit, pending = board.pending, leds = board.leds;
  const rest = {
    segs: board.segs, digit: digit < 0 ? '' : '0123456789ABCDEF'[digit], leds: [leds.left, leds.right],
    keys: board.keys, queue: board.keysWaiting, pending: pending < 0 ? '' : '0123456789ABCDEF'[pending],
    paused, speed, held: false,
  };
  const history = `${board.historyFrom} ${board.pressCount}`;
  if (history !== historySent) {
    historySent = history;
    post(JSON.stringify({ type: 'history', from: board.historyFrom, presses: board.presses() }));
  }
  const key = JSON.stringify(rest), host = performance.now();
  if (key !== stateSent) news = true;
  if (news || host - stateAt >= STATE_MS) {
    stateSent = key;
    stateAt = host;
    post(JSON.stringify({ type: 'state', t: board.now, ...rest }));
  }
  return news;
}

// 'L': on, then the levels two to a byte, zlib-packed; in the order the pictures came.
function picture(levels, on) {
  const packed = new Uint8Array(W * H / 2);
  for (let i = 0; i < packed.length; i++) packed[i] = levels[2 * i] << 4 | levels[2 * i + 1];
  const stream = new Blob([packed]).stream().pipeThrough(new CompressionStream('deflate'));
  const done = new Response(stream).arrayBuffer();
  pictures = pictures.then(() => done).then((buf) => {
    const body = new Uint8Array(buf.byteLength + 1);
    body[0] = on ? 1 : 0;
    body.set(new Uint8Array(buf), 1);
    post(tagged('L', body));
  });
}

// The board kept to the host's clock at `speed` (0: as fast as it goes, in slices that leave
// the worker free for the page's commands). A paced run may stop early where nothing but
// repeats of an idle pass would follow (the next one goes on from there), so a still board
// costs next to nothing. A board that has shown nothing new for a while is looked at less
// often (each turn wakes the worker and, after a stop at a repeat, proves the idle pass again);
// a command from the page brings the next turn forward, so keys answer at once.
const SLICE_MS = 20, STATE_MS = 250, REST_MS = 100;
function loop() {
  const host = performance.now();
  if (!paused) {
    if (!base) base = { board: board.now, host };
    if (speed === 0) {
      const until = host + SLICE_MS;
      while (performance.now() < until) board.runFor(0.05);
    } else {
      const target = base.board + (host - base.host) / 1000 * speed;
      // Never more than a slice's worth behind: a busy host slows the board down, it does not
      // make it race to catch up afterwards.
      if (target - board.now > 0.25 * speed) base = { board: board.now, host };
      else if (target > board.now) board.runUntil(target, true);
    }
  }
  if (flush()) newsAt = host;
  const resting = host - newsAt >= STATE_MS;
  timer = setTimeout(loop, paused ? 50 : speed === 0 ? 0 : resting ? REST_MS : SLICE_MS);
}

function wake() {
  if (timer === null) return;  // the loop has not started yet
  clearTimeout(timer);
  timer = setTimeout(loop, 0);
}

start().catch((err) => post({ type: 'error', text: `the board could not start: ${err.message}` }));

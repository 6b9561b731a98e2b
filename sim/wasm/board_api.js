// The board module's C API (api.cpp) for JavaScript, appended to ev40.js: the worker loads it
// with importScripts, Node with require. Files are handed over through the module's in-memory
// file system, each session's in a folder of its own that is the working directory, so the
// checks' messages name a file as the user knows it ("prog.elf: not an ELF file").
class Ev40Board {
  static async create(options = {}) {
    return new Ev40Board(await createEv40(options));
  }

  constructor(module) {
    this.m = module;
    this.FS = module.FS;
    this.folders = 0;
    this.session = null;  // the running session's folder
  }

  // A fresh folder holding `files` ({name: Uint8Array}, names may have one "dir/" level),
  // made the working directory; returns its path.
  folder(files) {
    const dir = `/s${++this.folders}`;
    this.FS.mkdir(dir);
    for (const [name, bytes] of Object.entries(files)) {
      const parts = name.split('/');
      for (let i = 1; i < parts.length; ++i) {
        const sub = `${dir}/${parts.slice(0, i).join('/')}`;
        if (!this.FS.analyzePath(sub).exists) this.FS.mkdir(sub);
      }
      this.FS.writeFile(`${dir}/${name}`, bytes);
    }
    this.FS.chdir(dir);
    return dir;
  }

  call(name, ...args) {
    const m = this.m, held = [];
    const cargs = args.map((a) => {
      if (typeof a !== 'string') return a;
      const n = m.lengthBytesUTF8(a) + 1, p = m._malloc(n);
      m.stringToUTF8(a, p, n);
      held.push(p);
      return p;
    });
    try {
      return m[`_ev40_${name}`](...cargs);
    } finally {
      held.forEach((p) => m._free(p));
    }
  }

  // The line to show for a refused call, or null when it succeeded.
  status(code) {
    return code === 0 ? null : this.m.UTF8ToString(this.m._ev40_error());
  }

  // Loads `elf` (a file name), with the assets folder `assets` ('' for none), from `files`.
  // Only the running session's folder is kept (a snapshot loaded later starts from its files).
  load(files, elf, assets = '', semihosting = false) {
    const before = this.FS.cwd();
    const dir = this.folder(files);
    const error = this.status(this.call('load', elf, assets, semihosting ? 1 : 0));
    if (error) {
      this.FS.chdir(before);  // the session before goes on where it was
      this.remove(dir);
    } else {
      if (this.session) this.remove(this.session);
      this.session = dir;
    }
    return error;
  }

  // The files of an assets folder packed as a zip (`name` in messages): {folder, files} with
  // files as load() takes them ({FOLDER/NAME: bytes}), or {error}.
  unpackZip(name, bytes) {
    const before = this.FS.cwd();
    const dir = this.folder({ [name]: bytes });
    try {
      this.FS.mkdir(`${dir}/out`);  // apart from the zip, whatever the folder is called
      const error = this.status(this.call('unpack_zip', name, 'out'));
      if (error) return { error };
      const folder = this.m.UTF8ToString(this.m._ev40_unpacked());
      const files = {};
      const walk = (rel) => {
        for (const n of this.FS.readdir(`${dir}/out/${rel}`)) {
          if (n === '.' || n === '..') continue;
          const path = `${rel}/${n}`;
          if (this.FS.isDir(this.FS.stat(`${dir}/out/${path}`).mode)) walk(path);
          else files[path] = this.FS.readFile(`${dir}/out/${path}`);
        }
      };
      walk(folder);
      return { folder, files };
    } finally {
      this.FS.chdir(before);
      this.remove(dir);
    }
  }

  // Removes a folder and everything in it.
  remove(path) {
    for (const n of this.FS.readdir(path)) {
      if (n === '.' || n === '..') continue;
      const p = `${path}/${n}`;
      if (this.FS.isDir(this.FS.stat(p).mode)) this.remove(p);
      else this.FS.unlink(p);
    }
    this.FS.rmdir(path);
  }

  replay(text) {
    this.FS.writeFile('replay.txt', text);
    return this.status(this.call('replay', 'replay.txt'));
  }

  runUntil(seconds, mayEndAtRepeat = false) { return this.m._ev40_run_until(seconds, mayEndAtRepeat ? 1 : 0); }
  runFor(seconds, mayEndAtRepeat = false) { return this.m._ev40_run_for(seconds, mayEndAtRepeat ? 1 : 0); }
  key(key, down) { this.m._ev40_key(key, down ? 1 : 0); }
  reset() { this.m._ev40_reset(); }
  setFastForward(on) { this.m._ev40_set_fast_forward(on ? 1 : 0); }
  uart(bytes) {
    const p = this.m._malloc(bytes.length);
    this.m.HEAPU8.set(bytes, p);
    this.m._ev40_uart(p, bytes.length);
    this.m._free(p);
  }

  get now() { return this.m._ev40_now(); }
  get instructions() { return this.m._ev40_instructions(); }
  get exitStatus() { const s = this.m._ev40_exit_status(); return s < 0 ? null : s; }
  get segs() { return this.m._ev40_segs(); }
  get leds() { const l = this.m._ev40_leds(); return { left: !!(l & 1), right: !!(l & 2) }; }
  get keys() { return this.m._ev40_keys(); }
  get digit() { return this.m._ev40_digit(); }
  get pending() { return this.m._ev40_pending(); }
  get keysWaiting() { return this.m._ev40_keys_waiting(); }
  get soundRate() { return this.m._ev40_sound_rate(); }
  get lcdChanges() { return this.m._ev40_lcd_changes() >>> 0; }
  get lcdOn() { return !!this.m._ev40_lcd_on(); }
  // A copy of the panel's 320 x 240 levels.
  lcdLevels() {
    const p = this.m._ev40_lcd_levels();
    return this.m.HEAPU8.slice(p, p + 320 * 240);
  }

  // Takes what a buffer collected: 0 console, 1 events, 2 sound (bytes).
  take(which) {
    const p = this.m._ev40_buffer(which), n = this.m._ev40_buffer_size(which);
    const bytes = this.m.HEAPU8.slice(p, p + n);
    this.m._ev40_buffer_clear(which);
    return bytes;
  }
  // Going back in time (a jump to the latest moment at or before `seconds` the board can go to):
  // whether it went; then where it came from, and the console and event log kept, whole.
  jump(seconds) { return this.m._ev40_jump(seconds) === 1; }
  get jumpFrom() { return this.m._ev40_jump_from(); }
  kept(which) {
    const p = this.m._ev40_kept(which), n = this.m._ev40_kept_size(which);
    return this.m.HEAPU8.slice(p, p + n);
  }
  // How far back the board can go, and the keys pressed on the current timeline: [t, '0'-'f'].
  get historyFrom() { return this.m._ev40_history_from(); }
  get pressCount() { return this.m._ev40_presses(); }
  presses() {
    return Array.from({ length: this.pressCount },
      (_, i) => [this.m._ev40_press_time(i), this.m._ev40_press_key(i).toString(16)]);
  }
  takeConsole() { return this.take(0); }
  takeEvents() { return this.take(1); }
  takeSound() { const b = this.take(2); return new Int16Array(b.buffer, b.byteOffset, b.length >> 1); }

  // The session's sound as --wav writes it for a run ending now: a Blob made piece by piece,
  // so that the module holds no more than a piece of the file at once.
  soundFile(type = 'audio/wav') {
    const size = this.m._ev40_sound_file(), piece = 1 << 20, parts = [];
    for (let at = 0; at < size; at += piece) {
      const n = Math.min(piece, size - at), p = this.m._ev40_sound_read(at, n);
      parts.push(this.m.HEAPU8.slice(p, p + n));
    }
    return new Blob(parts, { type });
  }

  // The board in --save-state's format, or {error}.
  saveState() {
    const error = this.status(this.call('save_state', 'snapshot.ev40'));
    if (error) return { error };
    const bytes = this.FS.readFile('snapshot.ev40');
    this.FS.unlink('snapshot.ev40');
    return { bytes };
  }

  // Goes on from a snapshot (named `name` in messages); the line to show, or null.
  loadState(name, bytes) {
    this.FS.writeFile(name, bytes);
    const error = this.status(this.call('load_state', name));
    this.FS.unlink(name);
    return error;
  }
}

if (typeof module === 'object' && module.exports) module.exports.Ev40Board = Ev40Board;

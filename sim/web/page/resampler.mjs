// The board's sound at the browser's rate: a jitter buffer of the codec's frames (31 250 Hz,
// 16-bit stereo) read out through a windowed-sinc interpolator at the audio context's rate.
//
// The kernel is a Kaiser-windowed sinc, 48 taps at the input rate, cut off below the lower of
// the two Nyquist frequencies: images of the input spectrum (upsampling) and aliases
// (downsampling) stay some 80 dB down. Its fractional phases come from a table, interpolated.
// Until enough sound is buffered, and whenever the buffer runs dry, the output is silence.

const HALF = 24;       // taps on each side of the output instant
const PHASES = 256;    // table steps per input sample
const BETA = 8.0;      // Kaiser window shape (about 80 dB stopband)
const PASS = 0.896;    // cut-off as a fraction of the lower Nyquist frequency

function besselI0(x) {
  let sum = 1, term = 1;
  for (let k = 1; k < 30; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// Taps for phase p / PHASES: tap j weighs input sample i + j - HALF + 1 for an output at i + frac.
function makeTable(cutoff) {
  const table = new Float32Array((PHASES + 1) * 2 * HALF);
  const norm = besselI0(BETA);
  for (let p = 0; p <= PHASES; p++) {
    const frac = p / PHASES;
    let sum = 0;
    for (let j = 0; j < 2 * HALF; j++) {
      const t = j - HALF + 1 - frac;
      const x = Math.PI * cutoff * t;
      const sinc = t === 0 ? 1 : Math.sin(x) / x;
      const u = t / HALF;
      const w = Math.abs(u) >= 1 ? 0 : besselI0(BETA * Math.sqrt(1 - u * u)) / norm;
      table[p * 2 * HALF + j] = cutoff * sinc * w;
      sum += cutoff * sinc * w;
    }
    for (let j = 0; j < 2 * HALF; j++) table[p * 2 * HALF + j] /= sum;  // unity gain at DC
  }
  return table;
}

export class Resampler {
  // `latency`: seconds buffered before playing starts (absorbs the network's and the pacing's
  // jitter). `maxDelay`: more than this buffered (the board runs faster than real time) and
  // the oldest sound is skipped so that what is heard stays close to the board.
  constructor(outRate, { latency = 0.08, maxDelay = 0.5 } = {}) {
    this.outRate = outRate;
    this.latency = latency;
    this.maxDelay = maxDelay;
    this.size = 1 << 17;  // frames; far more than maxDelay at any codec rate
    this.left = new Float32Array(this.size);
    this.right = new Float32Array(this.size);
    this.written = 0;     // frames pushed so far
    this.pos = 0;         // input position of the next output frame
    this.inRate = 0;
    this.playing = false;
  }

  // Frames buffered and not yet played.
  buffered() { return Math.max(0, this.written - this.pos); }

  push(inRate, interleaved) {
    if (inRate !== this.inRate) {
      this.inRate = inRate;
      this.step = inRate / this.outRate;
      this.table = makeTable(PASS * Math.min(1, this.outRate / inRate));
    }
    const n = interleaved.length >> 1, mask = this.size - 1;
    for (let i = 0; i < n; i++) {
      const at = (this.written + i) & mask;
      this.left[at] = interleaved[2 * i] / 32768;
      this.right[at] = interleaved[2 * i + 1] / 32768;
    }
    this.written += n;
    if (this.buffered() > this.maxDelay * inRate) this.pos = this.written - this.latency * inRate;
  }

  // Fills `outL` and `outR` (equal lengths); returns how many frames carried sound.
  pull(outL, outR) {
    const mask = this.size - 1, taps = 2 * HALF, table = this.table;
    let played = 0;
    for (let n = 0; n < outL.length; n++) {
      if (!this.playing) this.playing = this.inRate > 0 && this.buffered() >= this.latency * this.inRate + HALF;
      // The kernel reaches HALF frames ahead of the position: with less, the buffer has run dry.
      if (this.playing && Math.floor(this.pos) + HALF >= this.written) this.playing = false;
      if (!this.playing) {
        outL[n] = outR[n] = 0;
        continue;
      }
      const i = Math.floor(this.pos);
      const f = (this.pos - i) * PHASES;
      const p = Math.floor(f), mix = f - p;
      const a = p * taps, b = a + taps;
      let l = 0, r = 0;
      for (let j = 0; j < taps; j++) {
        const h = table[a + j] + mix * (table[b + j] - table[a + j]);
        const at = (i + j - HALF + 1) & mask;
        l += h * this.left[at];
        r += h * this.right[at];
      }
      outL[n] = l;
      outR[n] = r;
      this.pos += this.step;
      played++;
    }
    return played;
  }
}

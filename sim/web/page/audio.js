// The audio worklet that plays the board's sound: frames arrive from the page's WebSocket and
// leave resampled at the audio context's rate (`sampleRate`, a worklet global).
import { Resampler } from './resampler.mjs';

class BoardSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.resampler = new Resampler(sampleRate);
    this.muted = false;
    this.played = 0;
    this.peak = 0;
    this.sinceReport = 0;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.samples) this.resampler.push(m.rate, m.samples);
      if ('mute' in m) this.muted = m.mute;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out[1] || new Float32Array(left.length);
    this.played += this.resampler.pull(left, right);
    for (const v of left) this.peak = Math.max(this.peak, Math.abs(v));
    if (this.muted) {
      left.fill(0);
      right.fill(0);
    }
    // Four times a second the page hears how much was played, for its display and for scripts.
    this.sinceReport += left.length;
    if (this.sinceReport >= sampleRate / 4) {
      this.sinceReport = 0;
      this.port.postMessage({ played: this.played, peak: this.peak });
    }
    return true;
  }
}

registerProcessor('board-sound', BoardSound);

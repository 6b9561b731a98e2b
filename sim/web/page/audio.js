// The audio worklet that plays the board's sound: frames arrive and leave resampled at the audio
// context's rate (`sampleRate`, a worklet global). They come from the page (the WebSocket's
// sound, posted on the node's port) or straight from the board's worker, on a port of their
// own that the page hands over ({port}), so that the sound goes on while the page is busy.
import { Resampler } from './resampler.mjs';

class BoardSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.resampler = new Resampler(sampleRate);
    this.muted = false;
    this.played = 0;
    this.peak = 0;
    this.received = 0;
    this.receivedPeak = 0;
    this.sinceReport = 0;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.port) m.port.onmessage = (s) => this.take(s.data);
      if (m.samples) this.take(m);
      if ('mute' in m) this.muted = m.mute;
    };
  }

  // {rate, samples}: 16-bit stereo frames, left first.
  take(m) {
    this.resampler.push(m.rate, m.samples);
    this.received += m.samples.length / 2;
    for (const v of m.samples) this.receivedPeak = Math.max(this.receivedPeak, Math.abs(v));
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
    // Four times a second the page hears how much arrived and was played, for its display and
    // for scripts.
    this.sinceReport += left.length;
    if (this.sinceReport >= sampleRate / 4) {
      this.sinceReport = 0;
      this.port.postMessage({ played: this.played, peak: this.peak, received: this.received, receivedPeak: this.receivedPeak });
    }
    return true;
  }
}

registerProcessor('board-sound', BoardSound);

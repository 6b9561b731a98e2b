// The browser view's resampler: the codec's 31 250 Hz frames at the rates browsers run at.
// A tone must come out at its own frequency and level, without the images a plain
// interpolator leaves; a buffer that runs dry must give silence, and one that runs far ahead
// must be caught up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Resampler } from '../../sim/web/page/resampler.mjs';

const IN_RATE = 31250;

function tone(freq, seconds, amplitude = 0.5) {
  const n = Math.round(seconds * IN_RATE);
  const s = new Int16Array(2 * n);
  for (let i = 0; i < n; i++) {
    const v = Math.round(amplitude * 32767 * Math.sin(2 * Math.PI * freq * i / IN_RATE));
    s[2 * i] = v;
    s[2 * i + 1] = -v;
  }
  return s;
}

function pull(r, frames) {
  const l = new Float32Array(frames), rt = new Float32Array(frames);
  for (let at = 0; at < frames; at += 128) r.pull(l.subarray(at, at + 128), rt.subarray(at, at + 128));
  return [l, rt];
}

// Amplitude of `freq` in `x` (sampled at `rate`), by correlation over a whole number of cycles.
function amplitudeAt(x, rate, freq) {
  const n = Math.floor(Math.floor(x.length * freq / rate) * rate / freq);
  let c = 0, s = 0;
  for (let i = 0; i < n; i++) {
    c += x[i] * Math.cos(2 * Math.PI * freq * i / rate);
    s += x[i] * Math.sin(2 * Math.PI * freq * i / rate);
  }
  return 2 * Math.hypot(c, s) / n;
}

const dB = (ratio) => 20 * Math.log10(ratio);

// Pushed at once, the tone starts playing at the first output frame, and output frame n is
// the input at n * IN_RATE / outRate: the ideal output is the same tone sampled at outRate.
for (const outRate of [48000, 44100, 22050]) {
  for (const freq of [440, 1000, 9000]) {
    if (freq >= 0.4 * Math.min(outRate, IN_RATE)) continue;  // beyond the passband at this rate
    test(`a ${freq} Hz tone at ${outRate} Hz comes out clean, without its image`, () => {
      const r = new Resampler(outRate);
      r.push(IN_RATE, tone(freq, 0.45));
      const [l, rt] = pull(r, Math.round(0.4 * outRate));
      const from = Math.round(outRate / 20);  // past the tone's abrupt start
      let err = 0, sig = 0;
      for (let i = from; i < l.length; i++) {
        const ideal = 0.5 * Math.sin(2 * Math.PI * freq * i / outRate);
        err += (l[i] - ideal) ** 2 + (rt[i] + ideal) ** 2;
        sig += 2 * ideal ** 2;
      }
      const noise = dB(Math.sqrt(err / sig));
      assert.ok(noise < -60, `noise and distortion ${noise.toFixed(1)} dB`);
      // Upsampling mirrors the tone about the input's Nyquist frequency, downsampling about the
      // output's: whichever image falls below the output's Nyquist must be filtered away.
      const image = outRate > IN_RATE ? IN_RATE - freq : outRate - freq;
      if (image < outRate / 2) {
        const level = dB(amplitudeAt(l.subarray(from), outRate, image) / 0.5);
        assert.ok(level < -60, `image at ${image} Hz: ${level.toFixed(1)} dB`);
      }
    });
  }
}

test('nothing plays until the jitter buffer has filled, and a dry buffer gives exact silence', () => {
  const r = new Resampler(48000, { latency: 0.05 });
  const [before] = pull(r, 4800);
  assert.ok(before.every((v) => v === 0), 'silence with nothing buffered');
  r.push(IN_RATE, tone(1000, 0.02));  // less than the latency: still waiting
  const [waiting] = pull(r, 4800);
  assert.ok(waiting.every((v) => v === 0), 'silence while the buffer fills');
  r.push(IN_RATE, tone(1000, 0.1));
  const [playing] = pull(r, 48000 / 5);  // longer than the 0.12 s buffered
  assert.ok(playing.some((v) => Math.abs(v) > 0.4), 'the tone plays');
  const lastSound = playing.findLastIndex((v) => v !== 0);
  assert.ok(lastSound < playing.length - 1000, 'the tone ends when the buffer runs dry');
  assert.ok(playing.subarray(lastSound + 1).every((v) => v === 0), 'then exact silence, no noise or repeats');
  // Sound that comes after the dry spell plays again.
  r.push(IN_RATE, tone(1000, 0.2));
  const [again] = pull(r, 9600);
  assert.ok(again.some((v) => Math.abs(v) > 0.4), 'sound after an underrun plays');
});

test('a buffer far ahead of real time (a board run fast) is caught up to the latency', () => {
  const r = new Resampler(48000, { latency: 0.08, maxDelay: 0.5 });
  r.push(IN_RATE, tone(1000, 3));
  assert.ok(r.buffered() <= 0.5 * IN_RATE, `buffered ${r.buffered()} frames`);
  assert.ok(r.buffered() >= 0.08 * IN_RATE - 1);
});

// Host CPU a process tree used, from /proc (Linux): for the benchmarks of the views at rest.
import { readFileSync, readdirSync } from 'node:fs';

export const HZ = 100;  // USER_HZ: /proc counts in hundredths of a second on Linux

// utime + stime of a process, in clock ticks; its children by their parent's pid.
const stat = (pid) => {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return s.slice(s.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;  // gone meanwhile
  }
};
export const ticks = (pid) => { const f = stat(pid); return f ? Number(f[11]) + Number(f[12]) : 0; };
// `root` and all its descendants.
export function tree(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) if (/^\d+$/.test(d)) { const f = stat(d); if (f) parent.set(Number(d), Number(f[1])); }
  const all = [root];
  for (let i = 0; i < all.length; i++) for (const [p, pp] of parent) if (pp === all[i]) all.push(p);
  return all;
}
// The ticks of each of `pids`, and what a set of them used between two looks.
export const ticksOf = (pids) => new Map(pids.map((p) => [p, ticks(p)]));
export const used = (before, after) => { let n = 0; for (const [p, t] of after) n += t - (before.get(p) || 0); return n; };

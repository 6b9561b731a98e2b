#!/usr/bin/env bash
# ev40sim test and ev40sim scenario as a CI job uses them: exit statuses, the JUnit file read by
# python3-junitparser (Debian's Python), the same report whatever --jobs says, and a recorded session turned into
# a scenario that passes as written.
# Usage: cli.sh EV40SIM SCENARIOS_DIR
set -u
sim=$1 scenarios=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every product scenario passes; the report is the same in one job and in many.
"$sim" test --jobs 1 "$scenarios"/*.yaml >"$tmp/one.txt" || fail "product scenarios (jobs 1): $(tail -20 "$tmp/one.txt")"
"$sim" test --jobs 8 --junit "$tmp/ok.xml" "$scenarios"/*.yaml >"$tmp/many.txt" || fail "product scenarios (jobs 8)"
cmp -s "$tmp/one.txt" "$tmp/many.txt" || fail "the report changes with --jobs: $(diff "$tmp/one.txt" "$tmp/many.txt" | head)"

# A scenario that fails (a wrong key order: the digit before the command) and one that passes.
mkdir -p "$tmp/s"
cp -r "$scenarios/lcd" "$tmp/s/"
cat >"$tmp/s/wrong.yaml" <<'Y'
name: Digit before the command
version: 1
steps:
  - delay: 6s
  - press: "3"
  - press: a
  - wait-serial: { text: " Abre la caja número 4\n", timeout: 1s }
Y
cat >"$tmp/s/good.yaml" <<'Y'
name: Banner
version: 1
steps:
  - wait-serial: "Zuvo Firmware"
Y
"$sim" test --junit "$tmp/r.xml" --artifacts "$tmp/art" "$tmp/s/good.yaml" "$tmp/s/wrong.yaml" >"$tmp/out.txt"
[ $? = 1 ] || fail "a failing scenario must exit 1"
grep -q '✘ wait-serial " Abre la caja número 4\\n"' "$tmp/out.txt" || fail "the report names the step: $(cat "$tmp/out.txt")"
grep -q 'la caja número 4 está cerrada' "$tmp/out.txt" || fail "the report shows what the console said"
for f in console.txt events.jsonl lcd.png sound.wav; do
  [ -s "$tmp/art/wrong/$f" ] || fail "artefact $f not kept"
done
(cd "$tmp/s" && "$sim" test --junit "$tmp/rel.xml" ./good.yaml >/dev/null) || fail "a scenario given as ./good.yaml"
/usr/bin/python3 - "$tmp/r.xml" "$tmp/ok.xml" "$tmp/rel.xml" <<'P' || fail "JUnit"
import sys
from junitparser import JUnitXml, Failure
xml = JUnitXml.fromfile(sys.argv[1])
suites = {s.name: s for s in xml}
assert len(suites) == 2, suites
good = [s for n, s in suites.items() if n.endswith("good.yaml")][0]
wrong = [s for n, s in suites.items() if n.endswith("wrong.yaml")][0]
assert good.tests == 1 and good.failures == 0
assert wrong.tests == 1 and wrong.failures == 1
case = list(wrong)[0]
assert case.name == "Digit before the command"
fail = [r for r in case.result if isinstance(r, Failure)][0]
assert "wait-serial" in fail.message, fail.message
assert "Zuvo Firmware" in case.system_out
ok = JUnitXml.fromfile(sys.argv[2])
assert sum(s.tests for s in ok) >= 8 and sum(s.failures for s in ok) == 0
# The class is the file's path as dotted names: no empty name for the root or for "./".
good_class = list(good)[0].classname
assert good_class == good.name[:-len(".yaml")].lstrip("/").replace("/", "."), good_class
rel_class = [c.classname for s in JUnitXml.fromfile(sys.argv[3]) for c in s]
assert rel_class == ["good"], rel_class
P

# A changed picture file in the assets: the product's opening scenario sees it and says where.
assets=$(dirname "$sim")/../assets
cp -r "$assets" "$tmp/assets"
cp "$tmp/assets/caja01.bmp" "$tmp/assets/espere.bmp"
"$sim" test --assets "$tmp/assets" "$scenarios/open_checkout.yaml" >"$tmp/pic.txt"
[ $? = 1 ] || fail "a changed picture must fail the scenario"
grep -q '✘ take-screenshot lcd/espere.png at 6.0[0-9] s (.*open_checkout.yaml:12:5)' "$tmp/pic.txt" &&
  grep -q 'pixels (.*) differ: seen .*step6-seen.png, marked in .*step6-diff.png' "$tmp/pic.txt" ||
  fail "the changed picture's report: $(cat "$tmp/pic.txt")"

# Bad input: one line with file, line and column, exit 2, nothing run.
printf 'name: x\nversion: 1\nsteps:\n  - pres: a\n' >"$tmp/s/bad.yaml"
"$sim" test "$tmp/s/good.yaml" "$tmp/s/bad.yaml" >"$tmp/bad.out" 2>"$tmp/bad.err"
[ $? = 2 ] || fail "a bad scenario file must exit 2"
[ ! -s "$tmp/bad.out" ] || fail "nothing may run before a bad file is refused: $(cat "$tmp/bad.out")"
[ "$(wc -l <"$tmp/bad.err")" = 1 ] && grep -q "bad.yaml:4:5: unknown step 'pres' (did you mean 'press'?)" "$tmp/bad.err" ||
  fail "bad step line: $(cat "$tmp/bad.err")"

# Bad assets from the command line are the option's fault, not the scenario's.
"$sim" test --assets "$tmp/nowhere" "$tmp/s/good.yaml" >/dev/null 2>"$tmp/opt.err"
[ $? = 2 ] && [ "$(wc -l <"$tmp/opt.err")" = 1 ] && grep -q "^ev40sim: --assets: $tmp/nowhere/manifest.txt: cannot open" "$tmp/opt.err" ||
  fail "bad --assets: $(cat "$tmp/opt.err")"

# A report that cannot be written is a failure, not a pass.
"$sim" test "$tmp/s/good.yaml" >/dev/full 2>"$tmp/full.err"
[ $? = 2 ] && grep -q 'stdout: write failed' "$tmp/full.err" || fail "a report to /dev/full must exit 2"

# A picture outside the scenario's folder, through a symlink: refused unless allowed.
ln -s "$scenarios/lcd/espere.png" "$tmp/s/outside.png"
printf 'name: x\nversion: 1\nsteps:\n  - take-screenshot: { compare-with: outside.png }\n' >"$tmp/s/out.yaml"
"$sim" test "$tmp/s/out.yaml" >/dev/null 2>"$tmp/out.err"
[ $? = 2 ] && grep -q "out.yaml:4:38: compare-with outside.png: resolves to .*outside the scenario's folder" "$tmp/out.err" ||
  fail "outside path: $(cat "$tmp/out.err")"
"$sim" test --allow-outside "$tmp/s/out.yaml" >/dev/null 2>&1
[ $? = 1 ] || fail "--allow-outside: the scenario should run (and fail: the panel is dark at 0 s)"

# A session recorded, made into a scenario, which passes as written.
elf=$(dirname "$sim")/../firmware/cajas.elf
"$sim" run "$elf" --assets "$(dirname "$sim")/../assets" --quiet --until 11 \
  --keys a@6,3@6.3,3@6.6,e@6.9,c@9.2:0.05,3@9.5 --record "$tmp/session.rec" || fail "record"
"$sim" scenario --from-recording "$tmp/session.rec" -o "$tmp/gen/session.yaml" || fail "scenario --from-recording"
grep -q 'press: { key: "c", hold: 0.05s' "$tmp/gen/session.yaml" || fail "the generated presses: $(cat "$tmp/gen/session.yaml")"
grep -q "wait-event: { dev: audio, start: true, file: \"cierre4.raw\" }" "$tmp/gen/session.yaml" || fail "the generated sound expectation"
ls "$tmp/gen/session-lcd/"*.png >/dev/null || fail "the generated pictures"
"$sim" test "$tmp/gen/session.yaml" >"$tmp/gen.out" || fail "the generated scenario fails: $(tail -12 "$tmp/gen.out")"

# What the board shows between two inputs is expected too: a customer sent to checkout 3 sees
# caja03.bmp for a second, gone before the next key. With caja05.bmp in its place the scenario fails.
"$sim" run "$elf" --assets "$(dirname "$sim")/../assets" --quiet --until 12 \
  --keys a@6,2@6.3,2@6.6,e@6.9,b@10 --record "$tmp/between.rec" || fail "record"
"$sim" scenario --from-recording "$tmp/between.rec" -o "$tmp/gen/between.yaml" || fail "scenario --from-recording"
grep -q 'wait-event: { dev: segs, digit: "3" }' "$tmp/gen/between.yaml" || fail "the digit shown between inputs"
cp -r "$(dirname "$sim")/../assets" "$tmp/swapped"
cp "$tmp/swapped/caja05.bmp" "$tmp/swapped/caja03.bmp"
"$sim" test --assets "$tmp/swapped" "$tmp/gen/between.yaml" >"$tmp/swapped.out"
[ $? = 1 ] && grep -q '✘ wait-event lcd on=true hash=' "$tmp/swapped.out" ||
  fail "a swapped picture between inputs must fail: $(tail -8 "$tmp/swapped.out")"

# A session of another image: the scenario names it (and no assets, as the recorded board had
# none), so plain 'ev40sim test' runs it there and not on the product beside ev40sim; an image
# outside the scenario's folder is named too, to run with --allow-outside as the file says.
mkdir -p "$tmp/own/sub"
cp "$(dirname "$sim")/../tests/arm/loops.elf" "$tmp/own/"
"$sim" run "$tmp/own/loops.elf" --quiet --until 0.5 --keys 1@0.1 --record "$tmp/own/loops.rec" || fail "record loops.elf"
"$sim" scenario --from-recording "$tmp/own/loops.rec" --firmware "$tmp/own/loops.elf" -o "$tmp/own/loops.yaml" ||
  fail "scenario --from-recording --firmware"
grep -qx 'firmware: "loops.elf"' "$tmp/own/loops.yaml" && ! grep -q '^assets:' "$tmp/own/loops.yaml" ||
  fail "the generated scenario names its image: $(head -6 "$tmp/own/loops.yaml")"
"$sim" test "$tmp/own/loops.yaml" >"$tmp/own.out" || fail "the scenario of another image fails: $(tail -8 "$tmp/own.out")"
"$sim" scenario --from-recording "$tmp/own/loops.rec" --firmware "$tmp/own/loops.elf" -o "$tmp/own/sub/loops.yaml" ||
  fail "scenario --from-recording -o elsewhere"
grep -qx 'firmware: "../loops.elf"' "$tmp/own/sub/loops.yaml" && grep -q "run it with 'ev40sim test --allow-outside'" "$tmp/own/sub/loops.yaml" ||
  fail "the image outside the scenario's folder: $(head -7 "$tmp/own/sub/loops.yaml")"
"$sim" test --allow-outside "$tmp/own/sub/loops.yaml" >"$tmp/own.out" || fail "with --allow-outside: $(tail -8 "$tmp/own.out")"
# A link in the folder to an image elsewhere leads outside as well.
mkdir -p "$tmp/own/linked" && ln -s "$tmp/own/loops.elf" "$tmp/own/linked/loops.elf"
"$sim" scenario --from-recording "$tmp/own/loops.rec" --firmware "$tmp/own/linked/loops.elf" -o "$tmp/own/linked/loops.yaml" ||
  fail "scenario --from-recording, the image a link"
grep -q "run it with 'ev40sim test --allow-outside'" "$tmp/own/linked/loops.yaml" || fail "the linked image: $(head -7 "$tmp/own/linked/loops.yaml")"
echo ok

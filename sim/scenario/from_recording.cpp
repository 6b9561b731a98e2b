/*
 * Turns a recording of board inputs into a test scenario that checks what the board showed. The
 * inputs become steps, which run once while an observer notes the expectations that belong before
 * each step and after the last. Steps and expectations are then woven into YAML, the pictures are
 * written, and the text is parsed and run again as a check. Only a scenario that passes is printed
 * or saved. The slots of `expect` and the step numbers must stay in line, since both the observer
 * and the YAML loop index by them.
 */
#include "scenario/from_recording.h"

#include <filesystem>
#include <map>

#include "host/elf.h"
#include "host/png.h"
#include "host/recording.h"
#include "scenario/runner.h"
#include "scenario/scenario.h"
#include "host/text.h"
#include "soc/lcd.h"

namespace ev40 {

namespace fs = std::filesystem;

namespace {

// The mask keeps the index inside the 16 names.
std::string key_of(int k) { return std::string(1, "0123456789abcdef"[k & 15]); }

// The recording's inputs as steps (YAML lines) and as the Steps that run them, side by side.
struct Inputs {
  std::vector<std::string> lines;  // one per step
  std::vector<Step> steps;
};

Inputs input_steps(const Recording& rec) {
  Inputs in;
  // The only place that appends, so lines[i] is always the text of steps[i].
  const auto add = [&](std::string line, Step s) {
    in.lines.push_back(std::move(line));
    in.steps.push_back(std::move(s));
  };
  const auto delay = [&](Picos d) {
    // Inputs at the same moment need no step between them.
    if (!d) return;
    Step s{};
    s.kind = StepKind::Delay;
    s.keyword = "delay";
    s.time = d;
    add("- delay: " + format_scenario_time(d), s);
  };
  // The time the steps made so far have reached. Inputs have to be in time order, as each gap is a
  // difference from it.
  Picos t = 0;
  // Without a recorded end the scenario stops at the last input, or at 0 when there is none.
  const Picos end = rec.end ? *rec.end : (rec.inputs.empty() ? 0 : rec.inputs.back().t);
  const auto next_time = [&](size_t i) { return i < rec.inputs.size() ? rec.inputs[i].t : std::max(end, t); };
  for (size_t i = 0; i < rec.inputs.size(); ++i) {
    const BoardInput& x = rec.inputs[i];
    delay(x.t - t);
    t = x.t;
    Step s{};
    // A key going down becomes a press only if the very next input is the same key going up at a
    // later time. With another input in between, or no time between, it stays a separate hold and
    // release.
    if (x.kind == BoardInput::Kind::Key && x.down && i + 1 < rec.inputs.size() &&
        rec.inputs[i + 1].kind == BoardInput::Kind::Key && rec.inputs[i + 1].key == x.key && !rec.inputs[i + 1].down &&
        rec.inputs[i + 1].t > x.t) {
      s.kind = StepKind::Press;
      s.keyword = "press";
      s.key = x.key;
      s.time = rec.inputs[i + 1].t - x.t;
      ++i;
      // The pause takes in the wait up to the next input, and t moves there, so no delay step
      // follows. Key 4 down at 1 s and up at 1.1 s with the next input at 3 s gives hold 100 ms
      // and pause 1.9 s.
      s.pause = next_time(i + 1) - rec.inputs[i].t;
      t = next_time(i + 1);
      add("- press: { key: \"" + key_of(x.key) + "\", hold: " + format_scenario_time(s.time) +
              ", pause: " + format_scenario_time(s.pause) + " }",
          s);
    } else if (x.kind == BoardInput::Kind::Key) {
      s.kind = x.down ? StepKind::Hold : StepKind::Release;
      s.keyword = x.down ? "hold" : "release";
      s.key = x.key;
      add("- " + s.keyword + ": \"" + key_of(x.key) + "\"", s);
    } else if (x.kind == BoardInput::Kind::Uart) {
      s.kind = StepKind::WriteSerial;
      s.keyword = "write-serial";
      // The raw bytes are what is sent; `shown` is the same text as UTF-8.
      s.text = x.bytes;
      s.shown = latin1_to_utf8(x.bytes);
      add("- write-serial: " + quote_console(x.bytes), s);
    } else {
      s.kind = StepKind::Reset;
      s.keyword = "reset";
      add("- reset", s);
    }
  }
  // Runs on to the recorded end, so that output after the last input is seen too. After a closing
  // press this gap is already zero.
  delay(std::max(end, t) - t);
  return in;
}

}  // namespace

int scenario_from_recording(const FromRecordingOptions& opts, FILE* out) {
  std::vector<uint8_t> bytes;
  try {
    bytes = read_file(opts.recording);
  } catch (const InputError& e) {
    throw InputError(std::string("--from-recording ") + e.what());
  }
  const Recording rec = parse_recording(std::string(bytes.begin(), bytes.end()), "--from-recording " + opts.recording);
  const std::string stem = fs::path(opts.recording).stem().string();

  // The scenario's folder, and the pictures' folder inside it.
  const fs::path yaml_path = opts.output.empty() ? fs::path(stem + ".yaml") : fs::path(opts.output);
  // With "t/a.yaml" as output the folder is t and the pictures go to t/a-lcd, which the scenario
  // names as a-lcd. A bare file name has an empty parent, hence ".".
  const fs::path folder = yaml_path.parent_path().empty() ? fs::path(".") : yaml_path.parent_path();
  const std::string pictures_rel = yaml_path.stem().string() + "-lcd";
  const fs::path pictures = folder / pictures_rel;

  Inputs in = input_steps(rec);
  Scenario sc;
  sc.file = yaml_path.string();
  sc.name = opts.name.empty() ? stem : opts.name;
  sc.firmware = opts.firmware;
  sc.assets = opts.assets;
  sc.steps = in.steps;
  check_board_inputs(sc.firmware, sc.assets);

  // Run the inputs once; before each and at the end, note what changed since the last look.
  std::vector<std::vector<std::string>> expect(in.steps.size() + 1);
  // How far the console and the log have been turned into expectations. They outlive each look, so
  // nothing is noted twice.
  size_t console_done = 0, events_done = 0;
  std::optional<Observation> last;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pngs;
  // `index` is the step about to run, or the number of steps at the end, which is why `expect` has
  // one slot more.
  const ObserveFn observe = [&](size_t index, const Observation& o) {
    // Expectations before a delay add nothing the next look would not see.
    if (index < in.steps.size() && in.steps[index].kind == StepKind::Delay) return;
    auto& e = expect[index];
    const std::string& c = *o.console;
    const bool at_end = index == in.steps.size();
    // Only whole lines are taken: of "ab\ncd" the first look notes "ab\n", and "cd" waits until
    // its line ends or the run does.
    for (size_t nl; (nl = c.find('\n', console_done)) != std::string::npos; console_done = nl + 1)
      e.push_back("- wait-serial: " + quote_console(c.substr(console_done, nl + 1 - console_done)));
    if (at_end && console_done < c.size()) {
      e.push_back("- wait-serial: " + quote_console(c.substr(console_done)));
      console_done = c.size();
    }
    // What the board showed between two looks, in the log's order (wait-event keeps its own cursor
    // over the log, so these pass one after another): every digit, LED change, new picture and
    // sound that started. The state at the look alone would miss what came and went in between.
    for (; events_done < o.events->size(); ++events_done) {
      const LogEntry& ev = (*o.events)[events_done];
      if (ev.dev != "segs" && ev.dev != "leds" && ev.dev != "lcd" && ev.dev != "audio") continue;
      // The ordered form keeps the members in the log's order in the YAML line.
      const auto j = nlohmann::ordered_json::parse("{" + ev.fields + "}", nullptr, false);
      if (!j.is_object()) continue;
      if (ev.dev == "audio" && !j.contains("start")) continue;  // a stop's frame count says nothing new
      if (ev.dev == "lcd" && j.contains("unsupported")) continue;
      std::string line = "- wait-event: { dev: " + ev.dev;
      for (const auto& [k, v] : j.items())
        line += ", " + k + ": " + (v.is_string() ? quote_console(v.get<std::string>()) : v.dump());
      e.push_back(line + " }");
    }
    if (!o.segs.empty() && (!last || last->segs != o.segs))
      e.push_back("- expect-segs: " + (o.segs == "blank" ? o.segs : "\"" + o.segs + "\""));
    if (!last || last->left != o.left || last->right != o.right)
      e.push_back(std::string("- expect-leds: { left: ") + (o.left ? "on" : "off") + ", right: " + (o.right ? "on" : "off") + " }");
    if (!last || last->playing != o.playing || last->playing_file != o.playing_file)
      e.push_back(o.playing ? (o.playing_file.empty() ? "- expect-audio: { playing: true }"
                                                      : "- expect-audio: { file: " + quote_console(o.playing_file) + " }")
                            : "- expect-audio: { silent: true }");
    // A picture is compared only where it differs from the last look's. Its pixels are kept in
    // memory, so a replay that fails leaves no picture files behind.
    if (!last || last->hash != o.hash) {
      const std::string name = lcd_png_name(o.t);
      e.push_back("- take-screenshot: { compare-with: " + quote_console(pictures_rel + "/" + name) + " }");
      pngs.emplace_back(name, o.picture);
    }
    // Skipped looks before a delay do not get here, so the next look is compared with the last one
    // that was noted.
    last = o;
  };
  // mkdtemp writes the final name into this array, so the second run below needs a fresh template.
  char tmpl[] = "/tmp/ev40sim-scenario-XXXXXX";
  if (!mkdtemp(tmpl)) throw InputError(std::string("cannot create a directory under /tmp: ") + std::strerror(errno));
  std::string noise;
  const ScenarioResult made = run_scenario(sc, tmpl, [&](const std::string& l) { noise += l + "\n"; }, observe);
  // Removed before the result is judged, so a failed replay does not leave it behind.
  fs::remove_all(tmpl);
  if (!made.passed) throw InputError(opts.recording + ": the recorded inputs cannot be replayed: " + made.message);

  std::string y = "# Made by 'ev40sim scenario --from-recording " + fs::path(opts.recording).filename().string() +
                  "': the recorded inputs at\n# their times, and what the board showed between and after them.\n";
  y += "name: " + quote_console(sc.name) + "\nversion: 1\n";
  // A scenario's paths are relative to its folder, and one that resolves out of it (links
  // followed) is refused unless the run allows it: the note says so where the image or the
  // assets lie outside.
  bool outside = false;
  const auto name_path = [&](const char* key, const std::string& path) {
    // Two answers are needed: `rel` is the path as written, links not followed, and goes into the
    // YAML, while `resolved` follows links and decides whether the file lies outside. For folder
    // /a/s, the image /a/fw.elf is written as ../fw.elf and counts as outside.
    const fs::path rel = fs::absolute(path).lexically_normal().lexically_relative(fs::absolute(folder).lexically_normal());
    const fs::path resolved = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
    if (resolved.empty() || *resolved.begin() == "..") outside = true;
    y += std::string(key) + ": " + nlohmann::json((rel.empty() ? fs::absolute(path) : rel).string()).dump() + "\n";
  };
  if (opts.name_firmware) name_path("firmware", opts.firmware);
  // A scenario that names its firmware names its assets as well, if there are some.
  if ((opts.name_firmware || opts.name_assets) && !opts.assets.empty()) name_path("assets", opts.assets);
  if (outside) y += "# The firmware or the assets lie outside this folder: run it with 'ev40sim test --allow-outside'.\n";
  y += "steps:\n";
  // One round more than there are steps, for what was noted after the last one.
  for (size_t i = 0; i <= in.steps.size(); ++i) {
    for (const std::string& e : expect[i]) y += "  " + e + "\n";
    if (i < in.steps.size()) y += "  " + in.lines[i] + "\n";
  }

  std::error_code ec;
  // The pictures have to be on disk before the check below, whose steps compare with them. They
  // are written even when the YAML itself goes to `out`.
  if (!pngs.empty()) {
    fs::create_directories(pictures, ec);
    if (ec) throw InputError(pictures.string() + ": cannot create the directory: " + ec.message());
  }
  for (const auto& [name, px] : pngs) {
    std::string err;
    if (!write_png_grey8((pictures / name).string(), Lcd::kWidth, Lcd::kHeight, px.data(), &err)) throw InputError(err);
  }

  // The scenario as written must pass: read it back and run it before anyone relies on it.
  ScenarioDefaults d{opts.firmware, opts.assets, outside};
  // Parsed from memory under its future path, since the YAML file does not exist yet or still
  // holds older text.
  const std::vector<Scenario> back = parse_scenarios(yaml_path.string(), y, d);
  char tmpl2[] = "/tmp/ev40sim-scenario-XXXXXX";
  if (!mkdtemp(tmpl2)) throw InputError(std::string("cannot create a directory under /tmp: ") + std::strerror(errno));
  const ScenarioResult check = run_scenario(back.front(), tmpl2, [](const std::string&) {});
  fs::remove_all(tmpl2);
  // A different exception type from the failed replay above: there the recording is at fault, here
  // the scenario made from it.
  if (!check.passed) throw std::runtime_error("the scenario made from " + opts.recording + " does not pass: " + check.message);

  if (opts.output.empty()) {
    std::fputs(y.c_str(), out);
    std::fflush(out);
    return 0;
  }
  // Opened only now, so an earlier failure leaves an existing output file as it was.
  FILE* f = std::fopen(opts.output.c_str(), "wb");
  if (!f) throw InputError("-o " + opts.output + ": cannot open for writing: " + std::strerror(errno));
  const bool ok = std::fwrite(y.data(), 1, y.size(), f) == y.size();
  // fclose comes first in the test so that it runs even after a short write; buffered data may
  // also fail only there.
  if (std::fclose(f) != 0 || !ok) throw InputError("-o " + opts.output + ": write failed: " + std::strerror(errno));
  return 0;
}

}  // namespace ev40

/*
 * Loads a list of scenario files, runs them on a pool of threads and reports the outcome as text
 * and, on request, as JUnit XML. run_suite first loads and checks every input and prepares the
 * output paths, so a bad input throws before any board runs. Workers then claim whole files from a
 * shared counter, and the scenarios of one file run in turn on one thread. Their lines go through
 * OrderedPrinter, which keeps the output in file order, while the outcomes collect in one result
 * slot per file. After the threads are joined, those slots feed the summary, the XML and the exit
 * status.
 */
#include "scenario/suite.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/elf.h"
#include "scenario/runner.h"
#include "host/text.h"

namespace ev40 {

namespace fs = std::filesystem;

namespace {

// XML text: the five special characters as entities; control characters XML 1.0 cannot hold
// (all below 0x20 but tab, line feed and carriage return) as U+FFFD.
std::string xml(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&apos;"; break;
      default:
        // The cast matters where char is signed: bytes of multi-byte UTF-8 text would be negative
        // there, compare below 0x20 and be replaced.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') o += "\xEF\xBF\xBD";
        else o += c;
    }
  }
  return o;
}

std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

// Prints the files' lines in their order: the first file not yet finished prints as it goes,
// the others keep their lines until every file before them is done.
class OrderedPrinter {
 public:
  OrderedPrinter(FILE* out, size_t n) : out_(out), buf_(n), done_(n, false) {}
  void line(size_t file, const std::string& l) {
    std::lock_guard<std::mutex> lock(m_);
    if (file == head_) {
      std::fprintf(out_, "%s\n", l.c_str());
      std::fflush(out_);
    } else {
      buf_[file] += l + "\n";
    }
  }
  // Moves the head past every finished file, printing what the next one has kept. With three
  // files, if 1 ends first nothing moves; when 0 ends, the kept lines of 1 are printed, then those
  // 2 has so far, and 2 prints directly from then on.
  void done(size_t file) {
    std::lock_guard<std::mutex> lock(m_);
    done_[file] = true;
    while (head_ < done_.size() && done_[head_]) {
      if (++head_ < done_.size()) {
        std::fputs(buf_[head_].c_str(), out_);
        buf_[head_].clear();
      }
    }
    std::fflush(out_);
  }

 private:
  // Guards all the members below, since workers call line and done concurrently.
  std::mutex m_;
  FILE* out_;
  std::vector<std::string> buf_;
  std::vector<bool> done_;
  // The file that prints directly; equals the number of files once all are done.
  size_t head_ = 0;
};

}  // namespace

// Counts over all files first, because the totals are attributes of the root element, which is
// written before its children.
std::string junit_xml(const std::vector<SuiteFile>& files) {
  size_t tests = 0, failures = 0;
  double time = 0;
  for (const auto& f : files)
    for (const auto& c : f.cases) {
      ++tests;
      failures += !c.passed;
      time += c.host_seconds;
    }
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites name=\"ev40sim test\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
       std::to_string(failures) + "\" errors=\"0\" time=\"" + seconds(time) + "\">\n";
  for (const auto& f : files) {
    size_t fail = 0;
    double t = 0;
    for (const auto& c : f.cases) {
      fail += !c.passed;
      t += c.host_seconds;
    }
    // The file's path as dotted names, as a CI server groups classes: the root and "." name nothing.
    std::string classname;
    // For example, "./ui/open.yaml" gives "ui.open": the extension goes first, then the parts are
    // joined.
    for (const fs::path& part : fs::path(f.path).replace_extension().relative_path()) {
      if (part.empty() || part == ".") continue;
      classname += (classname.empty() ? "" : ".") + part.string();
    }
    x += "  <testsuite name=\"" + xml(f.path) + "\" tests=\"" + std::to_string(f.cases.size()) + "\" failures=\"" +
         std::to_string(fail) + "\" errors=\"0\" skipped=\"0\" time=\"" + seconds(t) + "\">\n";
    for (const auto& c : f.cases) {
      x += "    <testcase classname=\"" + xml(classname) + "\" name=\"" + xml(c.name) + "\" time=\"" +
           seconds(c.host_seconds) + "\">\n";
      if (!c.passed)
        x += "      <failure message=\"" + xml(c.message) + "\" type=\"failure\">" + xml(c.report) + "</failure>\n";
      char sim[64];
      std::snprintf(sim, sizeof sim, "[%.6f s of board time]\n", c.sim_seconds);
      x += "      <system-out>" + xml(sim + c.console) + "</system-out>\n";
      x += "    </testcase>\n";
    }
    x += "  </testsuite>\n";
  }
  return x + "</testsuites>\n";
}

int run_suite(const SuiteOptions& opts, FILE* out) {
  // Everything is read and checked before the first scenario runs.
  std::vector<std::vector<Scenario>> files;
  std::set<std::pair<std::string, std::string>> checked;
  for (const std::string& f : opts.files) {
    files.push_back(load_scenarios(f, opts.defaults));
    for (const Scenario& sc : files.back()) {
      // Scenarios sharing a firmware and assets pair are checked once, as the check reads every
      // file.
      if (!checked.insert({sc.firmware, sc.assets}).second) continue;
      try {
        check_board_inputs(sc.firmware, sc.assets);
      } catch (const InputError& e) {
        // A scenario that names neither runs what the command line gave (or the product's): the
        // fault is there, and the message names the option and its file already.
        if (sc.firmware == opts.defaults.firmware && sc.assets == opts.defaults.assets) throw;
        throw InputError(sc.at.str() + ": " + e.what());
      }
    }
  }
  if (opts.junit) {
    // Opening for writing shows before the long run whether the report can be created; it also
    // empties a report already there.
    FILE* probe = std::fopen(opts.junit->c_str(), "wb");
    if (!probe) throw InputError("--junit " + *opts.junit + ": cannot open for writing: " + std::strerror(errno));
    std::fclose(probe);
  }

  // Each scenario's files: DIR/STEM (DIR/STEM/N for a file of several), STEM made unique.
  std::string root;
  const bool keep_all = opts.artefacts.has_value();
  if (keep_all) {
    root = *opts.artefacts;
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec || !fs::is_directory(root)) throw InputError("--artifacts " + root + ": cannot create the directory");
  } else {
    // mkdtemp writes the final name into this array, so it must be writable.
    char tmpl[] = "/tmp/ev40sim-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw InputError(std::string("cannot create a directory under /tmp: ") + std::strerror(errno));
    root = tmpl;
  }
  std::vector<std::string> dirs;
  std::map<std::string, int> stems;
  for (const std::string& f : opts.files) {
    std::string stem = fs::path(f).stem().string();
    // The count before this file: 0 leaves the stem alone, so a/open.yaml and b/open.yaml give
    // "open" and "open-2".
    if (int n = stems[stem]++) stem += "-" + std::to_string(n + 1);
    dirs.push_back(root + "/" + stem);
    ::mkdir(dirs.back().c_str(), 0777);
  }

  // Sized before the threads start and never resized; a worker writes only the slot it claimed, so
  // no lock is needed.
  std::vector<SuiteFile> results(files.size());
  OrderedPrinter printer(out, files.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to one worker; a worker stops when its index is past
    // the last file.
    for (size_t i; (i = next++) < files.size();) {
      results[i].path = opts.files[i];
      for (const Scenario& sc : files[i]) {
        printer.line(i, opts.files[i] + ": " + sc.name);
        const std::string dir = files[i].size() > 1 ? dirs[i] + "/" + std::to_string(sc.index + 1) : dirs[i];
        const ScenarioResult r = run_scenario(sc, dir, [&](const std::string& l) { printer.line(i, l); });
        results[i].cases.push_back({sc.name, r.passed, r.message, r.report, r.console, r.host_seconds,
                                    picos_to_seconds(r.sim_end)});
        // The result already holds the console and report in memory, so the XML doesn't need the
        // directory. A failed scenario keeps its files.
        if (r.passed && !keep_all) fs::remove_all(dir);
      }
      if (!keep_all) {
        std::error_code ec;
        fs::remove(dirs[i], ec);  // only when empty: every scenario of the file passed
      }
      printer.done(i);
    }
  };
  // At least one and at most one per file: 8 jobs for 3 files give 3, and 0 jobs give 1.
  const unsigned n = std::max(1u, std::min<unsigned>(opts.jobs, unsigned(files.size())));
  std::vector<std::thread> pool;
  for (unsigned k = 1; k < n; ++k) pool.emplace_back(work);
  // The calling thread is one of the n workers, which is why the pool starts only n - 1.
  work();
  for (auto& t : pool) t.join();

  size_t total = 0, failed = 0;
  double host = 0, sim = 0;
  for (const auto& f : results)
    for (const auto& c : f.cases) {
      ++total;
      failed += !c.passed;
      host += c.host_seconds;
      sim += c.sim_seconds;
    }
  if (!keep_all) {
    std::error_code ec;
    // Removes only an empty directory; if a failed scenario left files, the error is ignored and
    // they stay.
    fs::remove(root, ec);
  }
  char summary[200];
  std::snprintf(summary, sizeof summary, "%zu scenario%s: %zu passed, %zu failed (%.1f s of board time)", total,
                total == 1 ? "" : "s", total - failed, failed, sim);
  std::fprintf(out, "%s\n", summary);
  if (opts.junit) {
    const std::string x = junit_xml(results);
    FILE* f = std::fopen(opts.junit->c_str(), "wb");
    if (!f) throw InputError("--junit " + *opts.junit + ": cannot open for writing: " + std::strerror(errno));
    const bool written = std::fwrite(x.data(), 1, x.size(), f) == x.size();
    // fclose runs even after a short write, and its own result counts because buffered bytes may
    // reach the disk only then.
    if (std::fclose(f) != 0 || !written) throw InputError("--junit " + *opts.junit + ": write failed: " + std::strerror(errno));
  }
  std::fflush(out);
  return failed ? 1 : 0;
}

}  // namespace ev40

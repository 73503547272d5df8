// Indexes one folder and prints how long each phase takes:
//   movane-bench-index [--threads N] [--warm-passes N] [--passes N [--at-once]] <folder> [query ...]
// --threads N runs the first pass's per-file work on N threads of its own instead of the shared
// pool (--threads 1 gives the one-thread pass to compare with); --warm-passes N repeats the
// unchanged re-pass, for profiling it; --passes N builds N indexes of the folder instead, one
// after another or all at once, as N workers' first passes.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "project_index/file_rules.h"
#include "project_index/safe_read.h"
#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "project_index/indexing_pass.h"
#include "project_index/search.h"
#include "project_index/sqlite_db.h"
#include "project_index/sha256.h"
#include "project_index/symbols.h"
#include "project_index/walker.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;

namespace {

double cpu_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the last timed phase: the whole process's, and the calling thread's (the pass's
// writer), which a loaded machine stretches less than the wall-clock time.
double last_process_cpu_ms = 0, last_thread_cpu_ms = 0;

template <class Body>
double timed_ms(Body body) {
  const double process = cpu_ms(CLOCK_PROCESS_CPUTIME_ID), thread = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now();
  body();
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  last_process_cpu_ms = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process;
  last_thread_cpu_ms = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - thread;
  return wall;
}

void report(const char* phase, double ms, const std::string& detail) {
  std::printf("%-14s %10.1f ms  %s  (cpu %.0f ms, this thread %.0f ms)\n", phase, ms, detail.c_str(),
              last_process_cpu_ms, last_thread_cpu_ms);
}

// From here on VmHWM counts from the present resident size.
void reset_peak_rss() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// One number of /proc/self/status, read with `format` ("VmHWM: %ld kB"), or -1.
long status_number(const char* format) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, format, &value) == 1) break;
  std::fclose(f);
  return value;
}

long peak_rss_kib() { return status_number("VmHWM: %ld kB"); }

// Threads of this process right now.
long thread_count() { return status_number("Threads: %ld"); }

// First passes of `count` indexes of one folder, as many workers' indexes would be built, all
// at once or one after another; each pass's time is counted from the start of the first.
int many_first_passes(const fs::path& root, unsigned count, bool at_once, unsigned threads) {
  const fs::path scratch = fs::temp_directory_path() / ("movane-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  std::vector<std::shared_ptr<pi::IndexState>> states;
  for (unsigned i = 0; i < count; ++i) {
    auto state = pi::make_index_state(root, scratch / ("index" + std::to_string(i) + ".sqlite"));
    if (!state.ok()) {
      std::fprintf(stderr, "%s\n", state.error().c_str());
      std::puts("invalid");
      return 1;
    }
    states.push_back(*state);
  }
  std::vector<double> done_ms(count, 0);
  std::atomic<unsigned> failed{0};
  std::atomic<bool> finished{false};
  std::atomic<long> most_threads{0};
  std::thread sampler([&] {
    while (!finished) {
      most_threads = std::max(most_threads.load(), thread_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  auto one = [&](unsigned i) {
    pi::IndexState& state = *states[i];
    std::lock_guard lock(state.mutex);
    {
      std::lock_guard pending(state.pending->mutex);
      state.pending->needs_full = false;
    }
    if (!pi::index_project_files(state, true, {}, threads).ok()) ++failed;
    done_ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  reset_peak_rss();
  const double wall = timed_ms([&] {
    if (!at_once) {
      for (unsigned i = 0; i < count; ++i) one(i);
      return;
    }
    std::vector<std::thread> passes;
    for (unsigned i = 0; i < count; ++i) passes.emplace_back(one, i);
    for (std::thread& t : passes) t.join();
  });
  finished = true;
  sampler.join();
  std::sort(done_ms.begin(), done_ms.end());
  std::printf("%u first passes %s of %llu files each, preparers: %s\n", count,
              at_once ? "at once" : "one after another", static_cast<unsigned long long>(states[0]->status.files),
              threads == 0 ? "the shared pool" : (std::to_string(threads) + " threads per pass").c_str());
  std::printf("%-14s %10.1f ms  (cpu %.0f ms)\n", "all passes", wall, last_process_cpu_ms);
  std::printf("%-14s %10.1f ms  min %.1f, median %.1f\n", "each done at", done_ms.back(), done_ms.front(),
              done_ms[count / 2]);
  std::printf("%-14s %10ld      the process's most at once\n", "threads", most_threads.load());
  std::printf("%-14s %10.1f MiB  the process's peak during the passes\n", "peak RSS", peak_rss_kib() / 1024.0);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (failed) {
    std::puts("invalid");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the application does at its start.
  (void)pi::configure_sqlite_for_process();
  unsigned threads = 0, warm_passes = 1, passes = 0;
  bool at_once = false;
  for (;;) {
    const std::string option = argc > 1 ? argv[1] : "";
    if (option == "--at-once") {
      at_once = true;
      argv += 1;
      argc -= 1;
      continue;
    }
    if (argc <= 2 || (option != "--threads" && option != "--warm-passes" && option != "--passes")) break;
    (option == "--threads"  ? threads
     : option == "--passes" ? passes
                            : warm_passes) = static_cast<unsigned>(std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--threads N] [--warm-passes N] [--passes N [--at-once]] <folder> [query ...]\n",
                 argv[0]);
    return 2;
  }
  const fs::path root = fs::canonical(argv[1]);
  if (passes > 0) return many_first_passes(root, passes, at_once, threads);
  std::vector<std::string> queries(argv + 2, argv + argc);
  if (queries.empty()) queries = {"parse config", "main", "error handling"};

  std::vector<pi::WalkedEntry> admitted;
  std::size_t walked = 0;
  bool walk_ok = false;
  const double walk_ms = timed_ms([&] {
    auto status = pi::walk_project_tree(root, [&](const pi::WalkedEntry& entry) {
      ++walked;
      if (pi::is_indexable_file(entry.relative) && !pi::is_excluded_index_path(entry.relative))
        admitted.push_back(entry);
      return movane::Status{};
    });
    if (!status.ok()) std::fprintf(stderr, "walk: %s\n", status.error().c_str());
    walk_ok = status.ok();
  });
  if (!walk_ok) {
    std::puts("invalid");
    return 1;
  }
  report("walk", walk_ms, std::to_string(walked) + " files, " + std::to_string(admitted.size()) + " indexable");

  std::vector<std::pair<std::string, std::string>> texts;
  std::size_t bytes = 0;
  std::string buffer;
  const double read_ms = timed_ms([&] {
    for (const auto& entry : admitted) {
      auto read = pi::read_indexed_source_into(root, entry.relative, buffer);
      if (!read.ok() || !*read) continue;
      bytes += buffer.size();
      (void)pi::sha256_hex(buffer);
      texts.emplace_back(entry.relative, buffer);
    }
  });
  report("read+hash", read_ms, std::to_string(texts.size()) + " texts, " + std::to_string(bytes / 1024) + " KiB");

  std::size_t declarations = 0;
  const double symbols_ms = timed_ms([&] {
    for (const auto& [path, text] : texts) declarations += pi::extract_symbols(path, text).declarations.size();
  });
  report("symbols", symbols_ms, std::to_string(declarations) + " declarations");
  // The texts held above are not the pass's memory.
  texts.clear();
  texts.shrink_to_fit();
  ::malloc_trim(0);

  const fs::path scratch = fs::temp_directory_path() / ("movane-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  movane::Result<std::shared_ptr<pi::IndexState>> state = movane::fail("not opened");
  const double open_ms = timed_ms([&] { state = pi::make_index_state(root, scratch / "index.sqlite"); });
  if (!state.ok()) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  report("open", open_ms, "a new index file and its schema");
  std::lock_guard lock((*state)->mutex);
  bool failed = false;
  std::vector<const char*> phases = {"cold pass"};
  for (unsigned i = 0; i < std::max(1u, warm_passes); ++i) phases.push_back("warm pass");
  for (const char* phase : phases) {
    movane::Status result;
    const bool cold = std::string(phase) == "cold pass";
    if (cold) reset_peak_rss();
    const double ms = timed_ms([&] {
      if (!cold || threads == 0) {
        result = pi::reconcile_index(**state, false);
        return;
      }
      {
        std::lock_guard pending((*state)->pending->mutex);
        (*state)->pending->needs_full = false;
      }
      result = pi::index_project_files(**state, true, {}, threads);
    });
    const auto& s = (*state)->status;
    report(phase, ms,
           result.ok() ? std::to_string(s.files) + " files, " + std::to_string(s.chunks) + " chunks, " +
                             std::to_string(s.changedFiles) + " changed"
                       : result.error());
    if (!result.ok()) failed = true;
    if (cold) {
      const long kib = peak_rss_kib();
      std::printf("%-14s %10.1f MiB  the process's peak during the first pass\n", "peak RSS",
                  kib < 0 ? -1.0 : kib / 1024.0);
      if (kib < 0) failed = true;
    }
  }
  for (const std::string& query : queries) {
    std::size_t hits = 0;
    const double ms = timed_ms([&] {
      auto found = pi::search_index(**state, query, 8);
      if (found.ok())
        hits = found->size();
      else
        failed = true;
    });
    report("search", ms, "\"" + query + "\": " + std::to_string(hits) + " hits");
    // What an agent's search costs: the search reconciles the index with the files first.
    const double with_reconcile = timed_ms([&] {
      if (!pi::reconcile_index(**state, false).ok()) failed = true;
      auto found = pi::search_index(**state, query, 8);
      if (found.ok())
        hits = found->size();
      else
        failed = true;
    });
    report("search+reconcile", with_reconcile, "\"" + query + "\": " + std::to_string(hits) + " hits");
  }
  std::error_code ec;
  if (const char* keep = std::getenv("MOVANE_BENCH_KEEP_INDEX")) {
    // For comparing what two builds wrote: the index as the passes left it.
    (*state)->connection = pi::Database{};
    fs::copy_file(scratch / "index.sqlite", keep, fs::copy_options::overwrite_existing, ec);
    if (ec) failed = true;
  }
  fs::remove_all(scratch, ec);
  if (failed) {
    std::puts("invalid");
    return 1;
  }
  return 0;
}

// Indexes one folder and prints how long each phase takes:
//   movane-bench-index [--threads N] <folder> [query ...]
// --threads N runs the first pass's per-file work on N threads instead of one per core
// (--threads 1 gives the one-thread pass to compare with).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "project_index/file_rules.h"
#include "project_index/index_state.h"
#include "project_index/index_watch.h"
#include "project_index/indexing_pass.h"
#include "project_index/queries.h"
#include "project_index/sha256.h"
#include "project_index/symbols.h"
#include "project_index/walker.h"

namespace fs = std::filesystem;
namespace pi = movane::project_index;

namespace {

template <class Body>
double timed_ms(Body body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A phase that failed measured nothing; the run then ends with "invalid" and a failing status.
std::vector<std::string> failures;
void invalid(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  failures.push_back(what);
}

void report(const char* phase, double ms, const std::string& detail) {
  std::printf("%-14s %10.1f ms  %s\n", phase, ms, detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 0;
  if (argc > 2 && std::string(argv[1]) == "--threads") {
    threads = static_cast<unsigned>(std::atoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--threads N] <folder> [query ...]\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::canonical(argv[1]);
  std::vector<std::string> queries(argv + 2, argv + argc);
  if (queries.empty()) queries = {"parse config", "main", "error handling"};

  std::vector<pi::WalkedEntry> admitted;
  std::size_t walked = 0;
  const double walk_ms = timed_ms([&] {
    auto status = pi::walk_project_tree(root, [&](const pi::WalkedEntry& entry) {
      ++walked;
      if (pi::is_indexable_file(entry.relative) && !pi::is_excluded_index_path(entry.relative))
        admitted.push_back(entry);
      return movane::Status{};
    });
    if (!status.ok()) invalid("walk: " + status.error());
  });
  report("walk", walk_ms, std::to_string(walked) + " files, " + std::to_string(admitted.size()) + " indexable");

  std::vector<std::pair<std::string, std::string>> texts;
  std::size_t bytes = 0;
  const double read_ms = timed_ms([&] {
    for (const auto& entry : admitted) {
      auto text = pi::read_indexed_source(root, entry.relative);
      if (!text.ok() || !text->has_value()) continue;
      bytes += (*text)->size();
      (void)pi::sha256_hex(**text);
      texts.emplace_back(entry.relative, std::move(**text));
    }
  });
  report("read+hash", read_ms, std::to_string(texts.size()) + " texts, " + std::to_string(bytes / 1024) + " KiB");

  std::size_t declarations = 0;
  const double symbols_ms = timed_ms([&] {
    for (const auto& [path, text] : texts) declarations += pi::extract_symbols(path, text).declarations.size();
  });
  report("symbols", symbols_ms, std::to_string(declarations) + " declarations");

  const fs::path scratch = fs::temp_directory_path() / ("movane-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  auto state = pi::make_index_state(root, scratch / "index.sqlite");
  if (!state.ok()) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  std::lock_guard lock((*state)->mutex);
  for (const char* phase : {"cold pass", "warm pass"}) {
    movane::Status result;
    const bool cold = std::string(phase) == "cold pass";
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
    if (!result.ok()) invalid(std::string(phase) + ": " + result.error());
    const auto& s = (*state)->status;
    report(phase, ms, result.ok() ? std::to_string(s.files) + " files, " + std::to_string(s.chunks) +
                                        " chunks, " + std::to_string(s.changedFiles) + " changed"
                                  : result.error());
  }
  for (const std::string& query : queries) {
    std::size_t hits = 0;
    const double ms = timed_ms([&] {
      auto found = pi::search_index(**state, query, 8);
      if (found.ok()) hits = found->size();
      else invalid("search: " + found.error());
    });
    report("search", ms, "\"" + query + "\": " + std::to_string(hits) + " hits");
    // What an agent's search costs: the search reconciles the index with the files first.
    const double with_reconcile = timed_ms([&] {
      if (auto reconciled = pi::reconcile_index(**state, false); !reconciled.ok())
        invalid("reconcile: " + reconciled.error());
      auto found = pi::search_index(**state, query, 8);
      if (found.ok()) hits = found->size();
      else invalid("search: " + found.error());
    });
    report("search+reconcile", with_reconcile, "\"" + query + "\": " + std::to_string(hits) + " hits");
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (!failures.empty()) {
    std::printf("invalid: %zu failed steps\n", failures.size());
    return 1;
  }
  return 0;
}

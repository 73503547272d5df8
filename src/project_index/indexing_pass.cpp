#include "project_index/indexing_pass.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/owned_fd.h"
#include "project_index/fingerprint.h"
#include "project_index/file_rules.h"
#include "project_index/ordered_work.h"
#include "project_index/search_tokens.h"
#include "project_index/walker.h"
#include "project_index/worker_pool.h"

namespace movane::project_index {
namespace {

namespace fs = std::filesystem;

// Prepared files allowed to wait for the writer, per worker: enough to keep every worker busy,
// few enough that memory stays flat on the largest tree.
constexpr std::size_t kPreparedAhead = 8;

// Files at least this large are written after the others, and the largest of them, up to
// kEarlyBytes of them in all, are prepared from the start, on at most half the pool's threads
// while the others have files to hand out: the parse of one large file can take longer than all
// the small ones together on many threads, and prepared only once the writer's window reaches
// the end, they would leave it waiting there. The other threads start on the files in write
// order, so the writer has something to write at once.
constexpr std::uint64_t kEarlyFileBytes = 32 * 1024;
// Their prepared rows wait for the writer until it reaches them, so their sizes are bounded.
constexpr std::uint64_t kEarlyBytes = 8 << 20;

struct WalkedFile {
  std::string path;
  Fingerprint fingerprint;
  std::uint64_t size;
};

// Texts that live as long as the pass, in large blocks rather than an allocation each.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.size() > room_) {
      const std::size_t size = std::max(kBlockBytes, text.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    room_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

struct StoredFile {
  std::string_view fingerprint;
  std::string_view hash;
  bool seen = false;  // walked by this pass
};

// The stored rows by path; every view points into `texts`.
struct StoredFiles {
  TextArena texts;
  std::unordered_map<std::string_view, StoredFile> rows;
};

std::uint64_t unix_time_secs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Equal to the file's path, or a directory containing it.
bool covered_by(const std::set<fs::path>& changed, const fs::path& full) {
  for (const fs::path& entry : changed) {
    auto a = entry.begin(), b = full.begin();
    for (; a != entry.end() && b != full.end() && *a == *b; ++a, ++b) {
    }
    if (a == entry.end() || (a->empty() && std::next(a) == entry.end())) return true;
  }
  return false;
}

Result<std::vector<WalkedFile>> walk_admitted(const fs::path& root, std::uint64_t& skipped) {
  std::vector<WalkedFile> files;
  std::optional<Error> own;  // the pass's own failures, told apart from the walker's
  auto stop = [&](std::string text) {
    own = Error{std::move(text)};
    return fail("");
  };
  Status walked = walk_project_tree(root, [&](const WalkedEntry& entry) -> Status {
    if (!is_indexable_file(entry.relative) || is_excluded_index_path(entry.relative)) return {};
    // One stat per file gives both the size check and the fingerprint.
    struct stat st {};
    if (::fstatat(entry.dir_fd, entry.name, &st, 0) != 0) return stop(std::strerror(errno));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxIndexedFileBytes) {
      ++skipped;
      return {};
    }
    if (files.size() >= kMaxIndexedFiles)
      return stop("Project exceeds the " + std::to_string(kMaxIndexedFiles) +
                  " source-file limit. Exclude generated directories with .movaneignore.");
    files.push_back({entry.relative, Fingerprint(st), static_cast<std::uint64_t>(st.st_size)});
    return {};
  });
  if (own) return std::move(*own);
  if (!walked.ok()) return fail("Cannot scan project index: " + walked.error());
  return files;
}

// One query for every stored fingerprint and hash.
Status load_indexed_files(Database& db, StoredFiles& stored) {
  auto stmt = TRY(db.prepare("SELECT path,fingerprint,hash FROM files"));
  while (TRY(stmt.step())) {
    const std::string_view path = stored.texts.keep(stmt.column_view(0));
    stored.rows[path] = {stored.texts.keep(stmt.column_view(1)), stored.texts.keep(stmt.column_view(2))};
  }
  return {};
}

Status delete_indexed_file(Database& db, std::string_view path) {
  // The search rows one by one by row id, which FTS5 looks up directly: given "rowid IN
  // (SELECT ...)" it scans the whole table, for every file.
  Statement& chunk_ids = *TRY(db.cached("SELECT id FROM chunks WHERE path=?1"));
  chunk_ids.bind(1, path);
  std::vector<std::int64_t> ids;
  while (TRY(chunk_ids.step())) ids.push_back(chunk_ids.column_int(0));
  chunk_ids.reset();
  Statement& delete_search = *TRY(db.cached("DELETE FROM search WHERE rowid=?1"));
  for (std::int64_t id : ids) TRY(delete_search.bind(1, id).run());
  static constexpr const char* kStatements[] = {"DELETE FROM chunks WHERE path=?1", "DELETE FROM symbols WHERE path=?1",
                                                "DELETE FROM files WHERE path=?1"};
  for (const char* sql : kStatements) {
    Statement* stmt = TRY(db.cached(sql));
    TRY(stmt->bind(1, path).run());
  }
  return {};
}

Result<std::uint64_t> count_rows(Database& db, const char* sql) {
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.step());
  return static_cast<std::uint64_t>(stmt.column_int(0));
}

// Writes every row of a file whose text changed, after removing its old ones. The values are
// bound without copies: each statement runs before its values go.
Status write_file_rows(Database& db, const WalkedFile& file, const PreparedFile& prepared, bool has_rows) {
  if (has_rows) TRY(delete_indexed_file(db, file.path));
  Statement& insert_file = *TRY(db.cached("INSERT INTO files VALUES(?1,?2,?3,?4,?5)"));
  TRY(insert_file.bind_view(1, file.path)
          .bind_view(2, file.fingerprint.text())
          .bind_view(3, prepared.hash)
          .bind_view(4, prepared.language)
          .bind_view(5, prepared.imports)
          .run());
  Statement& insert_symbol = *TRY(db.cached("INSERT INTO symbols VALUES(?1,?2,?3,?4,?5)"));
  for (const Declaration& d : prepared.declarations)
    TRY(insert_symbol.bind_view(1, file.path)
            .bind_view(2, d.name)
            .bind_view(3, d.kind)
            .bind(4, static_cast<std::int64_t>(d.start_line))
            .bind(5, static_cast<std::int64_t>(d.end_line))
            .run());
  Statement& chunk_stmt = *TRY(db.cached("INSERT INTO chunks(path,start_line,end_line,text) VALUES(?1,?2,?3,?4)"));
  Statement& search_stmt =
      *TRY(db.cached("INSERT INTO search(rowid,path,symbols,terms,content) VALUES(?1,?2,?3,?4,?5)"));
  const SearchRowTokens* tokens = prepared.tokens.get();
  std::size_t chunk = 0;
  for (const PreparedChunk& c : prepared.chunks) {
    TRY(chunk_stmt.bind_view(1, file.path)
            .bind(2, static_cast<std::int64_t>(c.chunk.start_line))
            .bind(3, static_cast<std::int64_t>(c.chunk.end_line))
            .bind_view(4, c.chunk.text)
            .run());
    const std::int64_t id = db.last_insert_rowid();
    // The texts about to be inserted, with the tokens made of them where they were prepared.
    const SearchRowTokens::Chunk* made = tokens && chunk < tokens->chunks.size() ? &tokens->chunks[chunk] : nullptr;
    ++chunk;
    const TokenReplay replay({{file.path, tokens ? &tokens->path_tokens : nullptr},
                              {c.symbols, made ? &made->symbols : nullptr},
                              {c.terms, made ? &made->terms : nullptr},
                              {c.chunk.text, made ? &made->content : nullptr}});
    TRY(search_stmt.bind(1, id)
            .bind_view(2, file.path)
            .bind_view(3, c.symbols)
            .bind_view(4, c.terms)
            .bind_view(5, c.chunk.text)
            .run());
  }
  return {};
}

// The kernel keeps a file's written pages dirty for a long while: after a first build the
// commit's sync would write hundreds of MB at once. This starts their write-back every 50 ms
// while the build runs (it only starts writes; SQLite's sync at commit still makes them
// durable), and on request syncs what is written so far while the writer goes on, so that the
// commit's syncs wait only for the rest. Closing any descriptor of the file drops all of the
// process's POSIX locks on it, SQLite's included, so the owner stops it only while the
// connection holds none.
class EarlyWriteBack {
 public:
  explicit EarlyWriteBack(Database& db) {
    const char* file = sqlite3_db_filename(db.handle(), "main");
    if (file && *file) fd_.reset(::open(file, O_RDONLY | O_CLOEXEC));
    if (!fd_) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without the thread the commit's sync writes everything, as it did before.
    }
  }
  EarlyWriteBack(const EarlyWriteBack&) = delete;
  ~EarlyWriteBack() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    if (keep_open_) (void)fd_.release();
  }
  // For a connection that still holds locks: the descriptor stays open when this goes.
  void keep_file_open() { keep_open_ = true; }
  void sync_soon() {
    {
      std::lock_guard lock(mutex_);
      sync_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_ || sync_; });
      if (stopping_) return;
      const bool sync = std::exchange(sync_, false);
      lock.unlock();  // the calls may wait for the disk; stopping need not
      // A failed sync here is reported again to SQLite's own sync, on its older descriptor.
      if (sync)
        ::fdatasync(fd_.get());
      else
        ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }
  platform::OwnedFd fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool keep_open_ = false;
  bool sync_ = false;
  std::thread thread_;
};

// A first build into an empty index writes its rows once, into the database file, under a
// rollback journal that holds only the few pages it changes; under WAL every page goes to the
// log and is copied again by the commit's checkpoint. A crash leaves a hot journal, and the next
// open rolls the database back to the empty index, which its first pass builds again.
class FirstBuildJournal {
 public:
  explicit FirstBuildJournal(Database& db) : db_(db) {
    active_ = journal_mode(db, "PRAGMA journal_mode=DELETE") == "delete";
    if (active_) write_back_.emplace(db);
  }
  FirstBuildJournal(const FirstBuildJournal&) = delete;
  // Once the last rows are written: their pages reach the disk while the indexes are made.
  void sync_written_pages_soon() {
    if (write_back_) write_back_->sync_soon();
  }
  // After the transaction has ended: under a rollback journal the connection then holds no lock
  // on the file (under WAL it holds one for as long as it is open), so the write-back's
  // descriptor closes first. Back to WAL before anything else uses the database.
  ~FirstBuildJournal() {
    if (!active_) return;
    // Still in a transaction only when its rollback failed.
    if (write_back_ && sqlite3_txn_state(db_.handle(), nullptr) != SQLITE_TXN_NONE) write_back_->keep_file_open();
    write_back_.reset();
    journal_mode(db_, "PRAGMA journal_mode=WAL");
  }

 private:
  // The mode in force afterwards (unchanged when another connection holds the database).
  static std::string journal_mode(Database& db, const char* sql) {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return "";
    auto row = stmt->step();
    return row.ok() && *row ? stmt->column_text(0) : "";
  }
  Database& db_;
  bool active_ = false;
  std::optional<EarlyWriteBack> write_back_;
};

// SQLite as built here overwrites whatever a connection deletes. All that a first build deletes
// is the search table's segments its merges have replaced, whose text stays in the index, so it
// deletes them plainly: about a tenth fewer page writes. The connection's setting is restored
// afterwards.
class PlainDeletes {
 public:
  explicit PlainDeletes(Database& db) : db_(db) {
    auto stmt = db.prepare("PRAGMA secure_delete");
    if (!stmt.ok()) return;
    auto row = stmt->step();
    if (!row.ok() || !*row) return;
    // It reads back as 0, 1 or 2 but takes a boolean or "FAST": "=2" would mean on.
    const std::int64_t mode = stmt->column_int(0);
    previous_ = std::string("PRAGMA secure_delete=") + (mode == 2 ? "FAST" : mode ? "ON" : "OFF");
    if (!db.exec("PRAGMA secure_delete=OFF").ok()) previous_.clear();
  }
  PlainDeletes(const PlainDeletes&) = delete;
  ~PlainDeletes() {
    if (!previous_.empty()) (void)db_.exec(previous_.c_str());
  }

 private:
  Database& db_;
  std::string previous_;
};

// A first build leaves the search table's segments to the forced merges of many segments at
// once instead of merging a few at a time after every flush, which writes each term's data fewer
// times. The setting is a row of the table's own configuration: set inside the pass's
// transaction, and the row removed again before it commits (the default then applies again).
Status merge_first_build_lazily(Database& db) {
  return db.exec("INSERT INTO search(search,rank) VALUES('automerge',0)");
}

// A first build fills the chunks and symbols tables from empty, so their indexes are dropped
// inside its transaction and made again from their own statements before it commits: one sort
// per index instead of an insert at a random place of a B-tree for every row. Answers the
// statements that make them again.
Result<std::vector<std::string>> drop_row_indexes(Database& db) {
  std::vector<std::pair<std::string, std::string>> indexes;
  {
    auto stmt =
        TRY(db.prepare("SELECT name,sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                       "AND tbl_name IN ('chunks','symbols')"));
    while (TRY(stmt.step())) indexes.push_back({stmt.column_text(0), stmt.column_text(1)});
  }
  std::vector<std::string> statements;
  for (auto& [name, sql] : indexes) {
    std::string quoted;
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    TRY(db.exec(("DROP INDEX \"" + quoted + "\"").c_str()));
    statements.push_back(std::move(sql));
  }
  return statements;
}

Status make_indexes(Database& db, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) TRY(db.exec(sql.c_str()));
  return {};
}

Status restore_default_merges(Database& db) {
  TRY(db.exec("INSERT INTO search(search,rank) VALUES('automerge',4)"));
  return db.exec("DELETE FROM search_config WHERE k='automerge'");
}

// A pool thread keeps its parser and read buffer from pass to pass.
FilePreparer& thread_preparer() {
  thread_local FilePreparer preparer;
  return preparer;
}

// The items of `to_read` to prepare first, in item order (see kEarlyFileBytes).
std::vector<std::size_t> early_items(const std::vector<const WalkedFile*>& to_read) {
  std::vector<std::size_t> early;
  for (std::size_t item = 0; item < to_read.size(); ++item)
    if (to_read[item]->size >= kEarlyFileBytes) early.push_back(item);
  std::stable_sort(early.begin(), early.end(),
                   [&](std::size_t a, std::size_t b) { return to_read[a]->size > to_read[b]->size; });
  std::size_t count = 0;
  for (std::uint64_t bytes = 0; count < early.size(); ++count) {
    bytes += to_read[early[count]]->size;
    if (count > 0 && bytes > kEarlyBytes) break;
  }
  early.resize(count);
  std::sort(early.begin(), early.end());
  return early;
}

}  // namespace

Status index_project_files(IndexState& state, bool full, const std::set<fs::path>& changed, unsigned threads) {
  struct stat st {};
  if (::stat(state.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("The indexed project folder is unavailable");
  std::uint64_t skipped = 0, changed_count = 0;
  Database& db = state.connection;
  // The stored rows are read on a second thread while this one walks: the walk never touches
  // the database, and nothing else writes it while the pass holds the index. Without a thread
  // to spare they are read after the walk.
  StoredFiles stored;
  auto loading = std::async(std::launch::async | std::launch::deferred, [&] { return load_indexed_files(db, stored); });
  auto walked = walk_admitted(state.root, skipped);
  Status loaded = loading.get();
  const std::vector<WalkedFile> files = TRY(std::move(walked));
  TRY(loaded);

  const bool first = stored.rows.empty();
  std::optional<FirstBuildJournal> first_build;
  if (first) first_build.emplace(db);
  std::optional<PlainDeletes> plain_deletes;
  if (first) plain_deletes.emplace(db);
  auto transaction = TRY(Transaction::begin(db));
  std::vector<std::string> row_indexes;
  if (first) {
    TRY(merge_first_build_lazily(db));
    row_indexes = TRY(drop_row_indexes(db));
  }
  std::vector<const WalkedFile*> to_read;
  for (const WalkedFile& file : files) {
    const auto known = stored.rows.find(file.path);
    if (known != stored.rows.end()) known->second.seen = true;
    if (!full && known != stored.rows.end() && known->second.fingerprint == file.fingerprint.text() &&
        (changed.empty() || !covered_by(changed, state.root / file.path)))
      continue;
    to_read.push_back(&file);
  }
  // Large files are written after the others. The writer takes files in this order, and the
  // parse of one large file (a 500 KB generated script takes about 100 ms) would otherwise leave
  // it waiting early on with the rest of the tree prepared behind it. Every pass writes in the
  // same order, on any number of threads.
  std::stable_partition(to_read.begin(), to_read.end(),
                        [](const WalkedFile* file) { return file->size < kEarlyFileBytes; });

  // Pool threads read and prepare; this thread writes, in the order above. Every pass shares the
  // process's pool unless the caller asked for a number of threads.
  // A file prepared well ahead of the writer's place would wait anyway: its preparer tokenizes
  // the search rows too, and the writer replays them. One the writer will soon wait for goes to
  // it as soon as it can.
  std::atomic<std::size_t> writing{0};
  std::size_t record_ahead = SIZE_MAX;
  auto prepare = [&](std::size_t item, FilePreparer& preparer) {
    const WalkedFile& file = *to_read[item];
    const auto known = stored.rows.find(file.path);
    const std::size_t written = writing.load(std::memory_order_relaxed);
    const bool record_tokens = item >= written && item - written >= record_ahead;
    return prepare_file(state.root, file.path, known == stored.rows.end() ? nullptr : &known->second.hash, preparer,
                        record_tokens);
  };
  std::unique_ptr<WorkerPool> own_pool;
  WorkerPool* workers = nullptr;
  if (to_read.size() >= kParallelPassMinFiles && threads != 1) {
    if (threads > 1) own_pool = std::make_unique<WorkerPool>(threads);
    workers = own_pool ? own_pool.get() : &WorkerPool::shared();
    record_ahead = 2 * workers->size();
  }
  std::optional<FilePreparer> inline_preparer;
  // The large files first, as a job of their own that joins the pool before the rest (the pool
  // serves its oldest job first; this one runs on at most half its threads while the rest has
  // files to hand out); the writer takes their results from it when it reaches them, and the
  // rest's job passes over them.
  std::vector<std::size_t> early;
  std::optional<OrderedWork<Result<PreparedFile>>> early_pool, pool;
  if (workers) {
    early = early_items(to_read);
    if (!early.empty())
      early_pool.emplace(*workers, early.size(), early.size(), std::max(1u, workers->size() / 2),
                         [&](std::size_t i, unsigned) { return prepare(early[i], thread_preparer()); });
    pool.emplace(*workers, to_read.size(), kPreparedAhead * workers->size(),
                 [&](std::size_t item, unsigned) -> Result<PreparedFile> {
                   if (std::binary_search(early.begin(), early.end(), item)) return PreparedFile{};
                   return prepare(item, thread_preparer());
                 });
  } else {
    inline_preparer.emplace();
  }
  std::size_t next_early = 0;

  auto update_fingerprint = TRY(db.prepare("UPDATE files SET fingerprint=?2 WHERE path=?1"));
  for (std::size_t item = 0; item < to_read.size(); ++item) {
    writing.store(item, std::memory_order_relaxed);
    const WalkedFile& file = *to_read[item];
    Result<PreparedFile> next = pool ? pool->next() : prepare(item, *inline_preparer);
    if (next_early < early.size() && early[next_early] == item) {
      ++next_early;
      next = early_pool->next();
    }
    PreparedFile prepared = TRY(std::move(next));
    // All rows of a path are written together with its files row, so a path the stored map
    // lacks has none to remove.
    const bool has_rows = stored.rows.count(file.path) != 0;
    switch (prepared.outcome) {
      case PreparedFile::Outcome::refused:
        if (has_rows) TRY(delete_indexed_file(db, file.path));
        ++skipped;
        break;
      case PreparedFile::Outcome::same_text:
        TRY(update_fingerprint.bind(1, file.path).bind(2, file.fingerprint.text()).run());
        break;
      case PreparedFile::Outcome::rewrite:
        TRY(write_file_rows(db, file, prepared, has_rows));
        ++changed_count;
        break;
    }
    if (pool) pool->give_back(std::move(prepared));
  }
  pool.reset();
  early_pool.reset();
  for (const auto& [path, known] : stored.rows) {
    if (known.seen) continue;
    TRY(delete_indexed_file(db, path));
    ++changed_count;
  }
  if (first) {
    first_build->sync_written_pages_soon();
    TRY(make_indexes(db, row_indexes));
    TRY(restore_default_merges(db));
  }
  TRY(transaction.commit());

  state.status.files = TRY(count_rows(db, "SELECT count(*) FROM files"));
  state.status.chunks = TRY(count_rows(db, "SELECT count(*) FROM chunks"));
  state.status.symbols = TRY(count_rows(db, "SELECT count(*) FROM symbols"));
  state.status.updatedAt = unix_time_secs();
  state.status.changedFiles = changed_count;
  state.status.skippedFiles = skipped;
  return {};
}

}  // namespace movane::project_index

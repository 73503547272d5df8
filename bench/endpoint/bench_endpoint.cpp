// Load on the tool endpoint over loopback: 64 keep-alive clients, each alternating "ping" and
// a get_board tool call, then the same clients presenting wrong tokens. Runs the application's
// own start-up in a private temporary home.
// With --serve it only starts the endpoint with the seeded agent, prints "<address> <token>" and
// serves until its standard input closes, for an outside load generator (bench/endpoint/compare-wrk).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/random.h"
#include "store/store.h"
#include "team/registry.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace movane;

// Set by main from the second argument before a client thread exists, and only read afterwards, so
// the threads need no lock for it.
int kClients = 64;

struct Agent {
  std::string id, token, project;
};

// Writes one project and its board to the store, then registers a live session under the same
// agent id, so that the returned id and token work in requests. It needs HOME already pointing at
// the temporary home, because the project folder is made there, and it runs after setup_app.
Agent seed() {
  auto folder = std::filesystem::path(std::getenv("HOME")) / "proj";
  std::filesystem::create_directories(folder);
  Agent a{platform::new_uuid_v4(), team::new_agent_token(), platform::new_uuid_v4()};
  store::Agent agent{a.id, "Codex", "", "leader", "running", {}, {}, {}, folder.string(), {}, {}};
  // The store change is finished before the registry lock is taken further down, so the two are
  // not held together. The ten descriptions of 300 bytes put 3,000 bytes of task text on the
  // board.
  auto s = store::update_store([&](store::Database& db) -> Status {
    db.projects.push_back({a.project, "proj", folder.string()});
    auto& board = store::board_entry_or_default(db.boards, a.project);
    board.agents.push_back(agent);
    for (int i = 0; i < 10; ++i)
      board.tasks.push_back(
          {"T-" + std::to_string(i + 1), "Task", std::string(300, 'd'), "scope", {}, "todo", "", "", {}});
    for (int i = 0; i < 50; ++i) store::push_board_event(board, "Leader created a task with a line of text");
    return {};
  });
  if (!s) std::abort();
  auto session = std::make_unique<team::AgentSession>();
  session->project_id = a.project;
  session->agent = agent;
  session->token = a.token;
  auto reg = team::lock_team_registry();
  team::insert_agent_session(reg.map, a.id, std::move(session));
  return a;
}

int connect_loopback() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Turns off Nagle's algorithm: a small request leaves at once, so the latency measured is not
  // the client kernel's wait to fill a packet.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*store::team_endpoint_port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// Sends one request and reads its response; the status code.
int exchange(int fd, const std::string& request, std::string& buffer) {
  // A short send counts as a failure, since the rest of the request is not sent later.
  // MSG_NOSIGNAL makes a closed connection return an error here instead of ending the process with
  // SIGPIPE.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  char chunk[65536];
  while (true) {
    // The buffer belongs to the caller and lasts as long as the connection: bytes read past one
    // response stay in it for the next call, so each connection needs a buffer of its own.
    auto head = buffer.find("\r\n\r\n");
    if (head != std::string::npos) {
      auto cl = buffer.find("Content-Length: ");
      // A missing header gives npos, which is not below head, so the length is 0. The same
      // comparison ignores a match inside the body. The name with its colon and space is 16
      // characters long.
      std::size_t length = cl < head ? std::stoul(buffer.substr(cl + 16)) : 0;
      if (buffer.size() >= head + 4 + length) {
        // In "HTTP/1.1 200 OK" the status is the three characters from offset 9. With the blank
        // line found at 100 and a length of 50, the erase below removes 154 bytes.
        int status = std::stoi(buffer.substr(9, 3));
        buffer.erase(0, head + 4 + length);
        return status;
      }
    }
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    // Zero means the endpoint closed the connection, a negative count an error. No receive timeout
    // is set, so an answer that does not come keeps the client waiting here.
    if (n <= 0) return -1;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The endpoint refuses any Host but its own authority, port included.
std::string post(const Agent& a, const std::string& token, const std::string& body) {
  // The token comes apart from the agent so that a wrong one can be sent to the right agent's
  // path.
  const std::string host = "127.0.0.1:" + std::to_string(*store::team_endpoint_port());
  return "POST /mcp/" + a.id + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Sample {
  // Two slots, so a list of requests given to load may have at most two entries.
  std::vector<double> micros[2];  // by request kind
  long failures = 0;
};

// Every client sends requests[kind] in turn, kind alternating, until the time is up.
std::vector<Sample> load(const std::vector<std::string>& requests, std::vector<int> expected, double seconds) {
  // Sized before the threads start and not resized after: each thread writes only its own element,
  // and the caller reads them after the join, so no lock is needed.
  std::vector<Sample> samples(kClients);
  std::vector<std::thread> threads;
  auto stop = Clock::now() + std::chrono::duration<double>(seconds);
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      int fd = connect_loopback();
      std::string buffer;
      // Starting at the client's number spreads the kinds: with two requests, client 0 begins with
      // kind 0 and client 3 with kind 1 (3 % 2), so both kinds are under way at the same time. The
      // clock is checked between requests, so the last one may end after the stop time.
      for (std::size_t i = c; Clock::now() < stop; ++i) {
        std::size_t kind = i % requests.size();
        auto start = Clock::now();
        int status = exchange(fd, requests[kind], buffer);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (status != expected[kind]) ++samples[c].failures;
        if (status < 0) break;  // the connection is gone; the phase is invalid already
        samples[c].micros[kind].push_back(us);
      }
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  return samples;
}

// The median of one request kind, in microseconds.
double median_micros(const std::vector<Sample>& samples, std::size_t kind) {
  std::vector<double> all;
  for (const auto& s : samples) all.insert(all.end(), s.micros[kind].begin(), s.micros[kind].end());
  if (all.empty()) return 0;
  // Puts only the middle element in its sorted place, which is cheaper than a full sort. For an
  // even count it is the upper of the middle two: index 2 of 4.
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  return all[all.size() / 2];
}

long unexpected(const std::vector<Sample>& samples) {
  long n = 0;
  for (const auto& s : samples) n += s.failures;
  return n;
}

void report(const char* name, const std::vector<Sample>& samples, std::size_t kind, double seconds) {
  std::vector<double> all;
  long failures = 0;
  for (const auto& s : samples) {
    all.insert(all.end(), s.micros[kind].begin(), s.micros[kind].end());
    // Failures are counted per client and not per kind, so both lines reported for a phase show
    // the same number.
    failures += s.failures;
  }
  std::sort(all.begin(), all.end());
  // The index is rounded down: for 200 samples, 0.99 * 199 = 197.01 picks element 197. Dividing by
  // 1000 turns microseconds into milliseconds.
  auto at = [&](double q) { return all.empty() ? 0.0 : all[static_cast<std::size_t>(q * (all.size() - 1))] / 1000.0; };
  std::printf("%-28s %9.0f req/s  p50 %6.3f ms  p99 %6.3f ms  max %7.3f ms  (%zu requests, %ld unexpected)\n", name,
              all.size() / seconds, at(0.5), at(0.99), at(1.0), all.size(), failures);
}

}  // namespace

int main(int argc, char** argv) {
  const bool serve = argc > 1 && std::string(argv[1]) == "--serve";
  double seconds = argc > 1 && !serve ? std::atof(argv[1]) : 10.0;
  if (argc > 2 && !serve) kClients = std::atoi(argv[2]);
  std::string tmpl = (std::filesystem::temp_directory_path() / "movane-bench-XXXXXX").string();
  // mkdtemp fills in the X's inside tmpl itself, so it needs a writable string; home then keeps
  // its own copy of the path.
  std::filesystem::path home = mkdtemp(tmpl.data());
  // These must be set before setup_app and seed, or the run would use the user's own home and data
  // folders.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  app::set_host({});
  if (auto s = app::setup_app(); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  Agent a = seed();
  if (serve) {
    std::printf("http://127.0.0.1:%u/mcp/%s %s\n", unsigned{*store::team_endpoint_port()}, a.id.c_str(),
                a.token.c_str());
    // Standard output is buffered when it goes to a pipe; without the flush the load generator
    // would wait for the address while this process waits for its input to close.
    std::fflush(stdout);
    char scratch[256];
    while (read(0, scratch, sizeof scratch) > 0) {
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::_Exit(0);
  }
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string board =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_board","arguments":{}}})";
  std::string first_wrong = a.token, last_wrong = a.token;
  // Swapping to '1' only when the character is '0' guarantees a different one, and the length
  // stays the same. The two tokens thus differ from the right one in a single place, at opposite
  // ends.
  first_wrong[0] = first_wrong[0] == '0' ? '1' : '0';
  last_wrong.back() = last_wrong.back() == '0' ? '1' : '0';

  std::printf("%d keep-alive clients, %.0f s per phase, %u hardware threads\n", kClients, seconds,
              std::thread::hardware_concurrency());
  // The order of the requests fixes the kind numbers passed to report: 0 is ping, 1 is get_board.
  auto mixed = load({post(a, a.token, ping), post(a, a.token, board)}, {200, 200}, seconds);
  report("ping", mixed, 0, seconds);
  report("tools/call get_board", mixed, 1, seconds);
  auto tokens = load({post(a, a.token, ping), post(a, first_wrong, ping)}, {200, 401}, seconds);
  report("ping, right token", tokens, 0, seconds);
  report("ping, first byte wrong", tokens, 1, seconds);
  // Both wrong tokens run in the same phase so that they meet the same load; the ratio printed at
  // the end comes from this phase alone.
  auto wrong = load({post(a, first_wrong, ping), post(a, last_wrong, ping)}, {401, 401}, seconds);
  report("ping, first byte wrong", wrong, 0, seconds);
  report("ping, last byte wrong", wrong, 1, seconds);
  // A refused or lost request measures nothing: no figure from a run that had one.
  const long bad = unexpected(mixed) + unexpected(tokens) + unexpected(wrong);
  if (bad > 0) {
    std::printf("invalid: %ld unexpected answers\n", bad);
    std::printf(
        "figure|endpoint: wrong token, first byte / last byte differing (p50)|invalid|1x within 10%%|invalid\n");
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::fflush(stdout);
    std::_Exit(1);
  }
  // Line for the report of make bench: name|measured|goal|met.
  const double first = median_micros(wrong, 0), last = median_micros(wrong, 1);
  // Medians of 50 and 48 microseconds give 1.04, which is met. A zero divisor gives 0, which falls
  // outside the range and reads as missed.
  const double ratio = last > 0 ? first / last : 0;
  std::printf("figure|endpoint: wrong token, first byte / last byte differing (p50)|%.2fx|1x within 10%%|%s\n", ratio,
              ratio > 0.9 && ratio < 1.1 ? "met" : "missed");
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::fflush(stdout);
  // _Exit skips destructors and exit handlers and does not flush stdio, hence the removal of the
  // home and the flush before it.
  std::_Exit(0);
}

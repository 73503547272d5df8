// The agents' share of the blocking pool, with real pool threads: jobs beyond an agent's share
// or beyond all agents' wait their turn, while other agents and the page's commands run.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/random.h"
#include "runtime/runtime.h"
#include "team_server/agent_jobs.h"

namespace movane::testing {
namespace {

using namespace std::chrono_literals;

// Jobs that stay on their thread until the gate opens; it counts how many run at once.
class Gate {
 public:
  // The job captures this, so the Gate must outlive the jobs it hands out.
  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++running_;
      most_ = std::max(most_, running_);
      changed_.notify_all();
      // Waiting releases the mutex, so other jobs can enter and be counted. A job that starts
      // after the opening passes straight through.
      changed_.wait(lock, [&] { return open_; });
      --running_;
      ++done_;
      // Jobs and test threads wait on the same condition variable for different things, so waking
      // just one could wake the wrong one.
      changed_.notify_all();
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once at least n jobs run, false after 20 seconds. An exact count needs running()
  // afterwards.
  bool wait_running(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return running_ >= n; });
  }
  bool wait_done(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return done_ >= n; });
  }
  std::size_t running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  std::size_t most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t running_ = 0, most_ = 0, done_ = 0;
};

// Records a failure without ending the test, should a job be dropped instead of run.
void not_dropped() { ADD_FAILURE() << "dropped"; }

bool runs_soon(const std::string& agent) {
  // The job shares ownership of the promise, so it can still fulfil it if it runs after this
  // function has timed out and returned.
  auto ran = std::make_shared<std::promise<void>>();
  team_server::run_agent_job(
      agent, [ran] { ran->set_value(); }, not_dropped);
  return ran->get_future().wait_for(20s) == std::future_status::ready;
}

// Goes straight to the blocking pool, outside the agents' shares; only the arrival of the answer
// matters.
bool page_job_runs_soon() {
  auto answered = std::make_shared<std::promise<void>>();
  runtime::run_blocking([] { return Result<std::string>(std::string("typed")); },
                        [answered](Result<std::string>) { answered->set_value(); });
  return answered->get_future().wait_for(20s) == std::future_status::ready;
}

TEST(AgentJobs, JobsBeyondAnAgentsShareWaitWhileOtherAgentsRun) {
  Gate gate;
  const std::string agent = platform::new_uuid_v4();
  const std::size_t jobs = team_server::kPoolJobsPerAgent + 3;
  for (std::size_t i = 0; i < jobs; ++i) team_server::run_agent_job(agent, gate.job(), not_dropped);
  ASSERT_TRUE(gate.wait_running(team_server::kPoolJobsPerAgent));
  // The wait returns as soon as the share is filled, so the pause gives a surplus job time to
  // start before the exact count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate.running(), team_server::kPoolJobsPerAgent);
  EXPECT_TRUE(runs_soon(platform::new_uuid_v4()));
  EXPECT_TRUE(page_job_runs_soon());
  gate.open();
  EXPECT_TRUE(gate.wait_done(jobs));
  // The peak also covers the hand-over after the opening, when the three waiting jobs took freed
  // places.
  EXPECT_EQ(gate.most(), team_server::kPoolJobsPerAgent);
  EXPECT_TRUE(runs_soon(agent)) << "the agent's share was given back";
}

TEST(AgentJobs, AllAgentsTogetherLeaveThePoolToThePage) {
  Gate gate;
  // One agent more than the total has room for: with a total of 8 and a share of 2, 5 agents bring
  // 10 jobs. No agent exceeds its own share, so only the common bound can hold jobs back.
  const std::size_t agents = team_server::kPoolJobsOfAllAgents / team_server::kPoolJobsPerAgent + 1;
  for (std::size_t a = 0; a < agents; ++a) {
    const std::string agent = platform::new_uuid_v4();
    for (std::size_t i = 0; i < team_server::kPoolJobsPerAgent; ++i)
      team_server::run_agent_job(agent, gate.job(), not_dropped);
  }
  ASSERT_TRUE(gate.wait_running(team_server::kPoolJobsOfAllAgents));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate.running(), team_server::kPoolJobsOfAllAgents);
  // Runs while the gate is still closed and the agents' places are all taken, so it needs a thread
  // beyond theirs.
  EXPECT_TRUE(page_job_runs_soon());
  gate.open();
  EXPECT_TRUE(gate.wait_done(agents * team_server::kPoolJobsPerAgent));
  EXPECT_EQ(gate.most(), team_server::kPoolJobsOfAllAgents);
}

}  // namespace
}  // namespace movane::testing

#include "team_server/agent_jobs.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/leaked.h"
#include "runtime/runtime.h"
#include "team_server/body_budget.h"

namespace movane::team_server {
namespace {

struct Job {
  std::string agent;
  std::function<void()> run;
  std::function<void()> dropped;
};

class AgentJobs {
 public:
  void submit(Job job) {
    std::vector<Job> starting;
    {
      std::lock_guard lock(mutex_);
      const std::string agent = job.agent;
      Lane& lane = lanes_[agent];
      lane.waiting.push_back(std::move(job));
      admit_waiting(agent, lane, starting);
    }
    for (auto& j : starting) start(std::move(j));
  }

 private:
  // Jobs of one agent: those admitted (running, or ready for a share of all) and those after.
  // While the agent's answers not yet written fill its share of memory, its jobs wait, since
  // each would make one more; `held_back` is set while a wake for that is pending.
  struct Lane {
    std::size_t admitted = 0;
    std::deque<Job> waiting;
    bool held_back = false;
  };

  // Gives the job's share back however the job ends, also when it throws.
  struct Finish {
    AgentJobs* jobs;
    std::string agent;
    ~Finish() { jobs->finished(agent); }
  };

  void start(Job job) {
    runtime::spawn_blocking(
        [this, agent = job.agent, run = std::move(job.run)] {
          Finish finish{this, agent};
          run();
        },
        [this, agent = job.agent, dropped = std::move(job.dropped)] {
          Finish finish{this, agent};
          dropped();
        });
  }

  // Moves the lane's waiting jobs on as far as its share, its answers and the share of all allow.
  void admit_waiting(const std::string& agent, Lane& lane, std::vector<Job>& starting) {
    while (lane.admitted < kPoolJobsPerAgent && !lane.waiting.empty() && !lane.held_back) {
      if (endpoint_budget().wake_when_answers_under(agent, [this, agent] { answers_under(agent); })) {
        lane.held_back = true;
        break;
      }
      ++lane.admitted;
      ready_.push_back(std::move(lane.waiting.front()));
      lane.waiting.pop_front();
    }
    while (running_ < kPoolJobsOfAllAgents && !ready_.empty()) {
      ++running_;
      starting.push_back(std::move(ready_.front()));
      ready_.pop_front();
    }
  }

  void answers_under(const std::string& agent) {
    std::vector<Job> starting;
    {
      std::lock_guard lock(mutex_);
      auto it = lanes_.find(agent);
      if (it == lanes_.end()) return;
      Lane& lane = it->second;
      lane.held_back = false;
      admit_waiting(agent, lane, starting);
      if (lane.admitted == 0 && lane.waiting.empty() && !lane.held_back) lanes_.erase(it);
    }
    for (auto& job : starting) start(std::move(job));
  }

  void finished(const std::string& agent) {
    std::vector<Job> starting;
    {
      std::lock_guard lock(mutex_);
      --running_;
      auto it = lanes_.find(agent);
      Lane& lane = it->second;
      --lane.admitted;
      admit_waiting(agent, lane, starting);
      if (lane.admitted == 0 && lane.waiting.empty() && !lane.held_back) lanes_.erase(it);
    }
    for (auto& job : starting) start(std::move(job));
  }

  std::mutex mutex_;
  std::map<std::string, Lane> lanes_;
  std::deque<Job> ready_;  // admitted by their agent's share, waiting for the share of all
  std::size_t running_ = 0;
};

}  // namespace

void run_agent_job(const std::string& agent_id, std::function<void()> job, std::function<void()> dropped) {
  static auto& jobs = platform::leaked<AgentJobs>();
  jobs.submit(Job{agent_id, std::move(job), std::move(dropped)});
}

}  // namespace movane::team_server

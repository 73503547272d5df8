#include "team_server/agent_jobs.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/leaked.h"
#include "runtime/runtime.h"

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
    {
      std::lock_guard lock(mutex_);
      Lane& lane = lanes_[job.agent];
      if (lane.admitted >= kPoolJobsPerAgent) {
        lane.waiting.push_back(std::move(job));
        return;
      }
      ++lane.admitted;
      if (running_ >= kPoolJobsOfAllAgents) {
        ready_.push_back(std::move(job));
        return;
      }
      ++running_;
    }
    start(std::move(job));
  }

 private:
  // Jobs of one agent: those admitted (running, or ready for a share of all) and those after.
  struct Lane {
    std::size_t admitted = 0;
    std::deque<Job> waiting;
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

  void finished(const std::string& agent) {
    std::vector<Job> starting;
    {
      std::lock_guard lock(mutex_);
      --running_;
      auto it = lanes_.find(agent);
      Lane& lane = it->second;
      --lane.admitted;
      if (!lane.waiting.empty()) {
        ++lane.admitted;
        ready_.push_back(std::move(lane.waiting.front()));
        lane.waiting.pop_front();
      } else if (lane.admitted == 0) {
        lanes_.erase(it);
      }
      while (running_ < kPoolJobsOfAllAgents && !ready_.empty()) {
        ++running_;
        starting.push_back(std::move(ready_.front()));
        ready_.pop_front();
      }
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

// A child process of a benchmark: the benchmark program itself in a role (its main runs the
// role named by kFarEndRoleVariable, with the arguments given), or another program, with
// pipes to its standard input and output; ended (its input closed, then killed if it
// lingers) and reaped by the destructor, so that no child outlives the benchmark.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// The environment variable that names the role a far end runs.
extern const char kFarEndRoleVariable[];

class FarEnd {
 public:
  FarEnd(const std::string& role, const std::vector<std::string>& args);
  // `program` with `args`, in this program's environment less the variables that name a
  // role, a trace target, a plug-in or a preference directory, plus `environment`
  // ("NAME=value" entries). Its standard error is this program's.
  FarEnd(const std::string& program, const std::vector<std::string>& args,
         const std::vector<std::string>& environment);
  ~FarEnd();
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;
  // The next line the child writes on its standard output (its port, "ready"), or empty
  // when it writes none within 20 s.
  std::string ReadLine();
  // Appends what the child wrote on its standard output since the last call, waiting up to
  // `timeout` for the first byte; false at its end or when nothing came in time.
  bool ReadSome(std::string& into, std::chrono::milliseconds timeout);
  // Writes all of `text` to the child's standard input; false when it is closed.
  bool Write(const std::string& text);
  // Its process, for what /proc tells of it.
  pid_t Pid() const { return pid_; }

 private:
  void Start(const std::string& program, const std::vector<std::string>& argv,
             const std::vector<std::string>& environment);

  pid_t pid_ = -1;
  int input_ = -1;   // the child's standard input
  int output_ = -1;  // the child's standard output
  std::string buffer_;
};


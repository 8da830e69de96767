// The start-up guard's choice, in a child process of its own: a fault
// signal means "cannot make the window" only when an X connection opened
// since the guard began has lost its server; otherwise the signal ends the
// process, as it would without the guard.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/window/x_errors.h"

namespace {

const std::string message = "haulmere: cannot make the window: the connection to the display was lost\n";

struct Ending {
  int status = 0;
  std::string error_output;
};

// Runs `before` and `after` around the start of the guard in a child, which
// then gets SIGABRT as if sent from outside.
Ending run_guarded(const std::function<void()>& before, const std::function<void()>& after) {
  int out[2];
  if (pipe(out) != 0) ADD_FAILURE() << "pipe";
  const pid_t child = fork();
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(out[1], 2);
    close(out[0]);
    before();
    win::guard_start_up_faults(message);
    after();
    raise(SIGABRT);
    _exit(42);  // the signal was swallowed
  }
  close(out[1]);
  Ending ending;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) ending.error_output.append(buffer, n);
  close(out[0]);
  waitpid(child, &ending.status, 0);
  return ending;
}

// A connected pair of sockets whose other end is closed at once (a lost
// server), or kept open.
int pair_end(bool peer_closed) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) _exit(43);
  if (peer_closed) close(ends[1]);
  return ends[0];
}

TEST(StartUpGuard, OnlyAConnectionLostSinceItBeganMakesAFaultTheStartUpError) {
  struct Case {
    const char* name;
    std::function<void()> before, after;
    bool start_up_error;
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"no socket", nothing, nothing, false},
      {"a connection up", nothing, [] { pair_end(false); }, false},
      // What a connection being opened looks like between socket() and
      // connect(): a hang-up without a lost peer.
      {"a socket not connected yet", nothing, [] { socket(AF_UNIX, SOCK_STREAM, 0); }, false},
      {"a connection lost, opened before the guard", [] { pair_end(true); }, nothing, false},
      {"a connection lost", nothing, [] { pair_end(true); }, true},
      {"a connection lost beside one not connected yet", nothing,
       [] {
         socket(AF_UNIX, SOCK_STREAM, 0);
         pair_end(true);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ending ending = run_guarded(c.before, c.after);
    if (c.start_up_error) {
      ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
      EXPECT_EQ(WEXITSTATUS(ending.status), 1);
      EXPECT_EQ(ending.error_output, message);
    } else {
      ASSERT_TRUE(WIFSIGNALED(ending.status)) << "exit " << WEXITSTATUS(ending.status) << "\n" << ending.error_output;
      EXPECT_EQ(WTERMSIG(ending.status), SIGABRT);
      EXPECT_EQ(ending.error_output.find("cannot make the window"), std::string::npos) << ending.error_output;
    }
  }
}

}  // namespace

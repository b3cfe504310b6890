// Runs a command with its output read through a pipe and prints, in microseconds from just
// before the process is started, when its last output arrived and when it ended, then the
// bytes read and its exit status: "LAST_US EXIT_US BYTES STATUS". The time to the last line
// leaves out what the process does after its work, such as the client library's own
// shutdown. Its standard error goes to /dev/null.
//
// Usage: report_timer COMMAND [ARGUMENT...]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  int out[2];
  if (pipe(out) != 0) return 1;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  close(out[1]);
  auto last = start;
  long long bytes = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      bytes += n;
      last = Clock::now();
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  const auto end = Clock::now();
  auto us = [&](Clock::time_point t) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(t - start).count());
  };
  std::printf("%lld %lld %lld %d\n", us(last), us(end), bytes,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

/*
 * Runs a program to its end and collects its standard output, standard error and exit code. Each
 * platform has its own RunProcess with the same order of steps: open two pipes, start the child on
 * their write ends, close the parent's copies of those ends, drain both pipes until they end, then
 * wait for the exit code. An empty argv, a failed pipe or a failed start returns the result as it
 * was initialised.
 */
#include "support/run_process.h"

#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <thread>

namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures; the length is passed explicitly, so no terminator is counted or
  // written.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Quotes one argument so the C runtime's command-line parser gives it back
// unchanged: backslashes are literal except before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote, so one backslash and
    // a quote become three backslashes and a quote. Before any other character they stay as they
    // are.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so trailing backslashes are doubled to keep it from being escaped.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The read end of a pipe whose write end the child inherits.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  bool Open() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Both ends are created inheritable; the read end is then withdrawn, as only the parent uses
    // it.
    return CreatePipe(&read, &write, &inherit, 0) && SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  void CloseWrite() {
    if (write != nullptr) CloseHandle(write);
    write = nullptr;
  }
  ~Pipe() {
    CloseWrite();
    if (read != nullptr) CloseHandle(read);
  }
};

void Drain(HANDLE from, std::string& into) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  ProcessResult result;
  if (argv.empty()) return result;
  Pipe out, err;
  if (!out.Open() || !err.Open()) return result;

  std::wstring line;
  for (const std::string& a : argv) AppendQuoted(line, Widen(a));
  // Wine starts a program named with '/' (as the build names it) as one of
  // the host system's: the system's separator is '\'.
  std::wstring program = Widen(argv[0]);
  std::replace(program.begin(), program.end(), L'/', L'\\');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // While the parent holds a write end, ReadFile would never report the end of the pipe and the
  // drains below would hang.
  out.CloseWrite();
  err.CloseWrite();
  if (!started) return result;

  // Both pipes are drained together so a child filling one cannot block.
  std::thread errors([&] { Drain(err.read, result.err); });
  Drain(out.read, result.out);
  // The thread writes into result.err, so it must finish before result is returned.
  errors.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

#else

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// Closes a descriptor pair on every exit path.
struct Pipe {
  int fd[2] = {-1, -1};
  bool Open() { return pipe(fd) == 0; }
  void Close(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    Close(0);
    Close(1);
  }
};

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  ProcessResult result;
  if (argv.empty()) return result;
  Pipe out, err;
  if (!out.Open() || !err.Open()) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the write ends become standard output and standard error; the read ends, which
  // only the parent needs, are closed there.
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out.fd[0]);
  posix_spawn_file_actions_addclose(&actions, err.fd[0]);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer. The other pointers refer to
  // argv's strings, which outlive the call.
  args.push_back(nullptr);
  pid_t pid = 0;
  // The path is used as given, with no search through PATH.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // End of file arrives only when every write end is closed, including the parent's own.
  out.Close(1);
  err.Close(1);
  if (spawned != 0) return result;

  // Both pipes are drained together so a child filling one cannot block.
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up without data, where read returns 0 and ends
      // that stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so a finished stream no longer wakes the loop; the
        // Pipe object still closes the real one.
        fds[i].fd = -1;
        --open;
      }
    }
  }

  int status = 0;
  // Waiting comes after draining, since a child blocked on a full pipe would never exit.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // A child ended by a signal has no exit status, so exitCode keeps its initial value.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

#endif

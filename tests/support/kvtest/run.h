// Runs a built program as a child process of a test and collects what it printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvtest/machine.h"

extern char** environ;

namespace kvtest {

// Starts a program with its arguments and environment ("NAME=value" each)
// as given, no shell between; actions and attr may be null. posix_spawn's
// result (0: started, pid set).
inline int Spawn(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr, pid_t& pid) {
    std::vector<std::string> argText{path};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = env;
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    return posix_spawn(&pid, path.c_str(), actions, attr, argv.data(), envp.data());
}

// Starts a program on a pseudo-terminal (the slave's path): in a session of
// its own, whose controlling terminal it becomes, with standard input and
// output on it and standard error into the host file errLog.
inline int SpawnOnTerminal(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& slave, const std::string& errLog,
                           pid_t& pid) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = Spawn(path, args, env, &actions, &attr, pid);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

struct Result {
    int status = -1;  // exit status; -1 when it did not end normally
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

// program: a name in the build's program folder.
inline Result Run(const std::string& program, std::vector<std::string> args) {
    Result result;
    std::string path = kvtest::BinDir() + "/" + program;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc == 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* into[2] = {&result.out, &result.err};
        int open = 2;
        while (open > 0 && poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    into[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int st = 0;
        waitpid(pid, &st, 0);
        result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        result.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }
    close(out[0]);
    close(err[0]);
    return result;
}

}  // namespace kvtest

// Starting the built program for the tests that watch it from outside.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/no_update_server.h"

namespace vn::test {

// Starts `program` with exactly `env` (and, unless it names one, an update route to a closed port) and
// standard input from /dev/null; standard error is appended to `stderr_file` and the working folder is
// `working_folder` when they are not empty; `args` follow the program's name. The process id, or -1 when it did
// not start.
inline pid_t spawn_program(const std::string& program, std::vector<std::string> env,
                           const std::string& stderr_file = {}, const std::string& working_folder = {},
                           std::vector<std::string> args = {}) {
    bool routed = false;
    for (const auto& e : env) routed = routed || e.rfind(std::string(kUpdateRouteVariable) + "=", 0) == 0;
    if (!routed) env.push_back(no_update_server_env());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    std::vector<char*> argv = {path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stderr_file.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace vn::test

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace platform {

namespace {

std::string error_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// The file actions and attributes of one spawn, released however it ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A pipe whose ends sit above the three standard descriptors. When the
// parent runs with one of those closed, a new pipe can land on it, and the
// child's dup2 of one stream would then overwrite the source of another.
std::optional<Pipe> pipe_above_stdio() {
    auto p = make_pipe();
    if (!p) return std::nullopt;
    for (Fd* end : {&p->read, &p->write}) {
        if (end->get() > 2) continue;
        const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return std::nullopt;
        *end = Fd(moved);
    }
    return p;
}

// The parent's environment with `set` put in place of the same names. The
// pointers point into `environ` and `set`, which outlive the spawn.
std::vector<char*> child_environment(std::vector<std::string>& set) {
    std::vector<char*> out;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& s : set) replaced = replaced || s.starts_with(name);
        if (!replaced) out.push_back(*e);
    }
    for (auto& s : set) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::optional<int> run_and_wait(const std::filesystem::path& program,
                                const std::vector<std::string>& args) {
    Command command;
    command.program = program.string();
    command.args = args;
    auto started = spawn(command);
    if (!started.ok()) return std::nullopt;
    const auto status = wait_child(started.value->child);
    if (!status || (!WIFEXITED(*status) && !WIFSIGNALED(*status))) return std::nullopt;
    return exit_code(*status);
}

Result<Spawned> spawn(const Command& command) {
    // With a working folder of its own the child would read a relative
    // program path from there; it is meant from ours.
    std::string program = command.program;
    if (command.cwd && program.find('/') != std::string::npos && program.front() != '/') {
        std::error_code ec;
        const auto full = std::filesystem::absolute(program, ec);
        if (!ec) program = full.string();
    }

    Spawned out;
    // The child's ends of the pipes, closed in the parent when this returns.
    std::optional<Fd> child_ends[3];
    const Stdio modes[3] = {command.in, command.out, command.err};
    std::optional<Fd>* parent_ends[3] = {&out.in, &out.out, &out.err};

    SpawnSetup setup;
    for (int stream = 0; stream < 3; ++stream) {
        if (modes[stream] == Stdio::Piped) {
            auto p = pipe_above_stdio();
            if (!p) return Result<Spawned>::failed(error_text(errno));
            const bool child_reads = stream == 0;
            child_ends[stream] = std::move(child_reads ? p->read : p->write);
            *parent_ends[stream] = std::move(child_reads ? p->write : p->read);
            // dup2 leaves the copy without close-on-exec; the original closes at exec.
            posix_spawn_file_actions_adddup2(&setup.actions, child_ends[stream]->get(), stream);
        } else if (modes[stream] == Stdio::Null) {
            posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                             stream == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    // Nothing of the parent's reaches the child beyond its three streams: a
    // descriptor opened without close-on-exec by a library (a socket of the
    // HTTP client, say) would otherwise live as long as the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (command.cwd) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());
    }

    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever the spawning thread had at that moment.
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &pipe_only);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (command.own_group) {
        posix_spawnattr_setpgroup(&setup.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<std::string> copies(command.args);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_set(command.env);
    std::vector<char*> envp;
    if (!env_set.empty()) envp = child_environment(env_set);

    pid_t pid = -1;
    // posix_spawnp: a bare program name is looked up on PATH, a path is used as is.
    const int err = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                                 envp.empty() ? environ : envp.data());
    if (err != 0) return Result<Spawned>::failed(error_text(err));
    out.child.pid = pid;
    return Result<Spawned>::done(std::move(out));
}

std::string exec_replace(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    std::string path = program.string();
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    argv.push_back(path.data());
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_set(env);
    std::vector<char*> envp = child_environment(env_set);
    // The mask survives exec: the new image starts as a freshly run one would.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    return error_text(errno);
}

std::optional<int> try_wait_child(Child& child) {
    if (child.status) return child.status;
    if (child.pid <= 0) return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(child.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != child.pid) return std::nullopt;
    child.status = status;
    return status;
}

std::optional<int> wait_child(Child& child) {
    if (child.status) return child.status;
    if (child.pid <= 0) return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(child.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != child.pid) return std::nullopt;
    child.status = status;
    return status;
}

bool kill_child(Child& child) {
    // A reaped child's id may already belong to another process; and a
    // non-positive id would signal a whole process group.
    if (child.status || child.pid <= 0) return false;
    return ::kill(child.pid, SIGKILL) == 0;
}

bool kill_group(Child& child) {
    if (child.status || child.pid <= 0) return false;
    return ::kill(-child.pid, SIGKILL) == 0;
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::string text = "signal: " + std::to_string(sig);
        if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "wait status: " + std::to_string(status);
}

}  // namespace platform

// The documented Slurm recipe (docs/examples/sheen-array.sbatch) on a
// one-node cluster that the test starts itself: munged, slurmctld and slurmd
// in a private directory with private ports, each stopped by its pid. The
// union of the array's shards must equal a single-machine run bit for bit.
#include "common/test_signals.h"

#include "file_contents.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs a sharded batch job on a private one-node Slurm cluster and compares the output tree with
// that of a plain local run. The fixture's set-up makes a temporary directory and a cleaned
// environment, which every child process receives. Commands that end go through a bounded wait,
// while daemons stay on a list that tear-down walks backwards. The test makes its reference output
// first, then starts the daemons in the order they depend on each other: munged, slurmctld,
// slurmd. It submits the array three ways: fresh, repeated, and split over two submissions.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using cli_test::ReadText;
using cli_test::TreeContents;

// Asks the shell, which searches this process's PATH, so the directories that SetUp appends count
// too.
bool OnPath(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A TCP port on the loopback interface that nothing listens on now.
int FreePort() {
    // The address is zeroed, so bind() sees port 0 and the kernel picks a free port; getsockname()
    // then reads back which one. The result stays -1 if either call fails.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // The port has to be released here, or the daemon given this number could not bind it.
    close(fd);
    return port;
}

class SlurmCluster : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/sheen-slurm-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // munged refuses a socket directory that others cannot search.
        for (const char* d : {"", "run", "state", "spool", "log"}) {
            // The empty name stands for dir_ itself, which mkdtemp() creates with mode 0700. The
            // explicit chmod() gives 0755 whatever the umask is.
            fs::create_directories(dir_ / d);
            ASSERT_EQ(chmod((dir_ / d).c_str(), 0755), 0);
        }
        char host[256] = {};
        // The last byte is held back from gethostname(), so the zeroed array stays terminated even
        // if a long name is cut.
        gethostname(host, sizeof host - 1);
        // Keeps the part before the first dot: "node1.lan" becomes "node1". Without a dot find()
        // gives npos and substr() keeps the whole name.
        host_ = std::string(host).substr(0, std::string(host).find('.'));
        // The daemons and the jobs run as whoever runs the test.
        const passwd* pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        user_ = pw->pw_name;
        // The daemons live in /usr/sbin, which an ordinary user's PATH lacks;
        // an administrator starting them names them from there.
        std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        // Both strings are wrapped in colons so that only a whole entry matches: "/usr/sbin/extra"
        // does not pass for "/usr/sbin". Appending leaves the user's own entries first in the
        // search.
        for (const char* dir : {"/usr/sbin", "/sbin"})
            if ((":" + path + ":").find(std::string(":") + dir + ":") == std::string::npos) path += std::string(":") + dir;
        // Must come before environ is copied below, so that the children get the longer PATH as
        // well.
        setenv("PATH", path.c_str(), 1);
        // Inherited SLURM_ variables are dropped, because a test started inside a real Slurm job
        // would otherwise pass that job's settings to these commands. Only the private
        // configuration is named.
        env_ = {"SLURM_CONF=" + (dir_ / "slurm.conf").string()};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("SLURM_", 0) != 0) env_.push_back(*e);
    }

    void TearDown() override {
        // The daemons in the reverse order of their start, each by its pid,
        // each waited for (bounded), then killed if it did not stop.
        for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
            kill(*it, SIGTERM);
            int status;
            bool gone = false;
            // 500 polls of 10 ms give each daemon about five seconds. waitpid() with WNOHANG
            // returns 0 while the child still runs and its pid once it has been reaped.
            for (int i = 0; i < 500 && !gone; ++i) {
                gone = waitpid(*it, &status, WNOHANG) == *it;
                if (!gone) usleep(10000);
            }
            if (!gone) {
                kill(*it, SIGKILL);
                waitpid(*it, &status, 0);
            }
        }
        // The logs lie inside dir_, so they have to be printed before the directory is removed.
        if (HasFailure())
            for (const char* log : {"munged.log", "slurmctld.log", "slurmd.log"})
                std::printf("--- %s\n%s\n", log, ReadText(dir_ / "log" / log).c_str());
        fs::remove_all(dir_);
    }

    pid_t Spawn(const std::vector<std::string>& args, const fs::path& outPath) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Runs after the open of descriptor 1, so errors land in the same file as the normal
        // output.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // argv needs writable strings, hence the copy. It is complete before any data() pointer is
        // taken, so no reallocation can leave those pointers dangling.
        std::vector<std::string> a = args;
        std::vector<char*> argv, envp;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env_) envp.push_back(s.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawnp(&pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()), 0) << a[0];
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    // Runs a command to its end (bounded); returns its exit status and output.
    int Run(const std::vector<std::string>& args, std::string& output, double seconds = 30) {
        // Every command shares this one file, and Spawn opens it for appending. Removing it first
        // keeps an earlier command's output from being read as this one's.
        const fs::path out = dir_ / "log" / "command.out";
        fs::remove(out);
        pid_t pid = Spawn(args, out);
        int status = 0;
        bool ended = false;
        // Polls every 10 ms, so the default 30 seconds are 3000 rounds.
        for (int i = 0; i < int(seconds * 100) && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) usleep(10000);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            output = ReadText(out) + "\n(timed out)";
            // -1 cannot be mistaken for an ended command, whose result is never negative.
            return -1;
        }
        output = ReadText(out);
        // Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Polls `check` (bounded) until it holds.
    bool Eventually(const std::vector<std::string>& args, const std::string& wanted, double seconds = 30) {
        // 30 seconds mean 300 tries with a tenth of a second between them; the time the commands
        // themselves take comes on top.
        for (int i = 0; i < int(seconds * 10); ++i) {
            std::string out;
            if (Run(args, out, 5) == 0 && out.find(wanted) != std::string::npos) return true;
            usleep(100000);
        }
        return false;
    }

    // Brings the daemons up one by one, waiting until each answers before the next starts. A
    // failed assertion only leaves this function, so the caller has to check for it.
    void StartCluster(int cpus) {
        const fs::path key = dir_ / "munge.key";
        {
            // The inner scope closes the stream, so all 1024 key bytes are on disk before munged
            // reads them.
            std::ofstream k(key, std::ios::binary);
            uint32_t seed = 0x5eed;
            for (int i = 0; i < 1024; ++i) k.put(char(sheen_test::LcgNext(seed) >> 24));
        }
        // munged rejects a key file that others can read.
        ASSERT_EQ(chmod(key.c_str(), 0400), 0);
        const std::string sock = (dir_ / "run/munge.sock").string();
        // -F keeps munged in the foreground, as -D does for the Slurm daemons below. The spawned
        // pid is then the daemon's own, which TearDown can signal and wait for.
        daemons_.push_back(Spawn({"munged", "-F", "--key-file=" + key.string(), "--socket=" + sock,
                                  "--pid-file=" + (dir_ / "run/munged.pid").string(),
                                  "--log-file=" + (dir_ / "log/munged.log").string(),
                                  "--seed-file=" + (dir_ / "state/munge.seed").string()},
                                 dir_ / "log/munged.out"));
        bool mungeUp = false;
        // Waits up to five seconds for the socket, through which both Slurm daemons authenticate.
        for (int i = 0; i < 100 && !mungeUp; ++i) {
            mungeUp = fs::exists(sock);
            if (!mungeUp) usleep(50000);
        }
        ASSERT_TRUE(mungeUp) << ReadText(dir_ / "log/munged.out");

        const int ctldPort = FreePort(), dPort = FreePort();
        const std::string d = dir_.string();
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // before slurmctld reads it.
        std::ofstream(dir_ / "slurm.conf") << "ClusterName=sheentest\n"
            << "SlurmctldHost=" << host_ << "(127.0.0.1)\n"
            << "SlurmctldPort=" << ctldPort << "\nSlurmdPort=" << dPort << "\n"
            << "SlurmUser=" << user_ << "\nSlurmdUser=" << user_ << "\n"
            << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << sock << "\n"
            << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
            << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
            << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\nMpiDefault=none\n"
            << "StateSaveLocation=" << d << "/state\nSlurmdSpoolDir=" << d << "/spool\n"
            << "SlurmctldPidFile=" << d << "/run/slurmctld.pid\nSlurmdPidFile=" << d << "/run/slurmd.pid\n"
            << "SlurmctldLogFile=" << d << "/log/slurmctld.log\nSlurmdLogFile=" << d << "/log/slurmd.log\n"
            << "MinJobAge=2\nReturnToService=2\n"
            << "NodeName=" << host_ << " NodeAddr=127.0.0.1 CPUs=" << cpus << " State=UNKNOWN\n"
            << "PartitionName=test Nodes=" << host_ << " Default=YES MaxTime=INFINITE State=UP\n";
        daemons_.push_back(Spawn({"slurmctld", "-D", "-c"}, dir_ / "log/slurmctld.out"));
        ASSERT_TRUE(Eventually({"scontrol", "ping"}, "is UP")) << ReadText(dir_ / "log/slurmctld.out");
        daemons_.push_back(Spawn({"slurmd", "-D", "-N", host_}, dir_ / "log/slurmd.out"));
        // An idle node has registered with the controller and can take jobs.
        ASSERT_TRUE(Eventually({"sinfo", "-h", "-n", host_, "-o", "%t"}, "idle")) << ReadText(dir_ / "log/slurmd.out");
    }

    fs::path dir_;
    std::string host_;
    std::string user_;
    // "NAME=value" strings, handed by Spawn to each child in place of this process's environment.
    std::vector<std::string> env_;
    // In the order of their start, which TearDown relies on.
    std::vector<pid_t> daemons_;
};

void WriteWav(const fs::path& p, int channels, int rate, int frames, uint32_t seed) {
    SF_INFO info{};
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    info.channels = channels;
    info.samplerate = rate;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // Interleaved samples: 6000 stereo frames take 12000 floats. The write below counts frames,
    // not samples.
    std::vector<float> x(size_t(frames) * channels);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(0.3 * std::sin(0.01 * double(i % 977) * (1 + seed % 5)) +
                     0.02 * ((sheen_test::LcgNext(seed) >> 8) * (2.0 / 16777216.0) - 1.0));
    ASSERT_EQ(sf_writef_float(f, x.data(), frames), frames);
    sf_close(f);
}

TEST_F(SlurmCluster, ArrayJobShardsEqualOneMachine) {
    for (const char* tool : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo", "scontrol"}) {
        if (!OnPath(tool)) {
            // A missing tool skips the test on a developer's machine but fails it under CI, where
            // a silent skip would hide that nothing was tested.
            const char* ci = std::getenv("CI");
            if (ci && *ci) FAIL() << tool << " is not installed, and CI is set";
            std::printf("SHEEN_SKIP: %s is not installed (Debian: slurm-wlm, munge)\n", tool);
            GTEST_SKIP();
        }
    }
    // A small library: albums of stereo and mono files, and a cover.
    for (int i = 0; i < 10; ++i) {
        // Tracks 0, 3, 6 and 9 fall into album0 and three into each other album, so ten tracks do
        // not divide evenly. Tracks 0 and 5 are mono, and odd ones use 44100 Hz.
        const fs::path album = dir_ / "music" / ("album" + std::to_string(i % 3));
        fs::create_directories(album);
        WriteWav(album / ("track" + std::to_string(i) + ".wav"), i % 5 == 0 ? 1 : 2, i % 2 ? 44100 : 48000, 6000,
                 uint32_t(i + 1));
    }
    std::ofstream(dir_ / "music/album0/cover.jpg") << "not really a picture";

    std::string out;
    ASSERT_EQ(Run({SHEEN_CLI_PATH, "enhance", "-q", "-r", "-o", (dir_ / "single").string(), (dir_ / "music").string()},
                  out, 120),
              0)
        << out;
    const auto single = TreeContents(dir_ / "single");
    // Ten tracks give ten files, so the cover must not appear in the output.
    ASSERT_EQ(single.size(), 10u);

    ASSERT_NO_FATAL_FAILURE(StartCluster(4));
    const std::string recipe = SHEEN_SOURCE_DIR "/docs/examples/sheen-array.sbatch";
    // The last part of the test replaces elements 2 (--array) and 5 (--export) by position, so the
    // order matters. --wait makes sbatch stay until the whole array has ended and return a failing
    // status if a task failed. Slurm puts the task index in place of %a, giving task-1.log to
    // task-4.log.
    const std::vector<std::string> submit = {
        "sbatch", "--wait", "--array=1-4", "--chdir=" + dir_.string(), "--output=" + (dir_ / "task-%a.log").string(),
        "--export=ALL,SHEEN=" SHEEN_CLI_PATH ",MUSIC=" + (dir_ / "music").string() + ",OUT=" + (dir_ / "cluster").string(),
        recipe};
    ASSERT_EQ(Run(submit, out, 120), 0) << out;
    std::string logs;
    size_t done = 0;
    for (int k = 1; k <= 4; ++k) {
        const std::string log = ReadText(dir_ / ("task-" + std::to_string(k) + ".log"));
        logs += log;
        // The batch's summary line: "sheen: N done, ...".
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            int n = 0;
            if (line.find(" already done, ") != std::string::npos && std::sscanf(line.c_str(), "sheen: %d done", &n) == 1)
                done += size_t(n);
        }
    }
    // The sum catches what comparing trees cannot: a track processed by two shards would leave the
    // same files but count 11.
    EXPECT_EQ(done, 10u) << logs;
    // Compares paths and bytes. EXPECT_TRUE keeps a mismatch from printing the audio data.
    EXPECT_TRUE(TreeContents(dir_ / "cluster") == single) << logs;

    // Submitted again, the array finds everything done.
    fs::remove(dir_ / "task-1.log");
    ASSERT_EQ(Run(submit, out, 120), 0) << out;
    EXPECT_NE(ReadText(dir_ / "task-1.log").find("sheen: 0 done, "), std::string::npos) << ReadText(dir_ / "task-1.log");
    EXPECT_TRUE(TreeContents(dir_ / "cluster") == single);

    // Some tasks run again on their own, told the number of shards: the
    // array of three and the single task still make the whole library.
    fs::remove_all(dir_ / "cluster");
    for (const char* tasks : {"--array=1-3", "--array=4"}) {
        std::vector<std::string> part = submit;
        part[2] = tasks;
        // Slurm sees one array of three tasks and another of one, so neither submission by itself
        // shows that there are four shards.
        part[5] += ",SHARDS=4";
        ASSERT_EQ(Run(part, out, 120), 0) << tasks << "\n" << out << ReadText(dir_ / "task-4.log");
    }
    EXPECT_TRUE(TreeContents(dir_ / "cluster") == single) << ReadText(dir_ / "task-4.log");
}

}  // namespace

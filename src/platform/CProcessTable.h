// Linux stand-in for the kernel's process table (sysctl KERN_PROC on the system the
// library was designed for): reads /proc into fixed-size process records. Stateless;
// any thread may use it. The proc root is a constructor argument so tests can use a
// fixture tree.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// Process states, in the numbering callers test against.
constexpr int SIDL = 1;    // being created
constexpr int SRUN = 2;    // running or runnable
constexpr int SSLEEP = 3;  // sleeping (interruptible or not), idle
constexpr int SSTOP = 4;   // stopped or traced
constexpr int SZOMB = 5;   // zombie or dead

constexpr size_t KINFO_PROC_COMM_SIZE = 17;  // kernel short name (16) and its NUL

// One process record. A plain, fixed-size value so a table can be one malloc'ed array.
struct kinfo_proc
{
    pid_t p_pid;
    pid_t p_ppid;
    uid_t p_ruid;  // real user id
    uid_t p_uid;   // effective user id
    int p_stat;    // SIDL .. SZOMB, 0 when unknown
    char p_comm[KINFO_PROC_COMM_SIZE];  // short command name, NUL-terminated
};

class CProcessTable
{
public:
    explicit CProcessTable(std::string procRoot = "/proc");

    // Every process readable now. Processes that end while the table is read are skipped.
    // 0, or an errno value when the proc root cannot be listed.
    int ReadAll(std::vector<kinfo_proc>& out) const;
    // One process; 0, ESRCH when it does not exist, or another errno value.
    int ReadOne(pid_t pid, kinfo_proc& out) const;
    // The path of the program a process runs (the link <proc root>/<pid>/exe; a program
    // deleted since it started ends in " (deleted)"). 0, ESRCH, or another errno value
    // (EACCES for another user's process without the privilege to look).
    int ReadExePath(pid_t pid, std::string& out) const;

    // Parsers of /proc/<pid>/stat and /proc/<pid>/status contents (outside input: the
    // command name is chosen by whoever started the process).
    static bool ParseStat(const char* data, size_t size, kinfo_proc& out);
    static bool ParseStatusUids(const char* data, size_t size, kinfo_proc& out);
    static int StateFromLetter(char letter);

private:
    std::string m_procRoot;
};

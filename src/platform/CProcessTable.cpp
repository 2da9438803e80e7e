// Reads process records from /proc; see CProcessTable.h.
#include "platform/CProcessTable.h"

#include "platform/CWholeFileReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace {

constexpr size_t MAX_PROC_FILE = 8192;  // stat and status are far smaller

// Reads at most MAX_PROC_FILE bytes; 0 or an errno value.
int readSmallFile(const std::string& path, std::string& out)
{
    CWholeFileReader::Options options;
    options.maxSize = MAX_PROC_FILE;
    options.truncate = true;
    return CWholeFileReader::Read(path, options, out).error;
}

// Parses a non-negative decimal number from [p, end); advances p.
bool parseNumber(const char*& p, const char* end, unsigned long& value)
{
    // A sign, a blank or an empty range fails here, so callers must skip separators themselves. On
    // failure value keeps its old content, though p may already have moved past some digits.
    if (p >= end || *p < '0' || *p > '9') return false;
    unsigned long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        unsigned long digit = static_cast<unsigned long>(*p - '0');
        // Tests before multiplying, so v cannot overflow even where unsigned long has 32 bits:
        // with v at 429496729 a next digit of 5 passes (4294967295), a 6 is refused.
        if (v > (0xFFFFFFFFUL - digit) / 10) return false;  // ids are 32-bit
        v = v * 10 + digit;
        ++p;
    }
    value = v;
    return true;
}

}  // namespace

CProcessTable::CProcessTable(std::string procRoot) : m_procRoot(std::move(procRoot)) {}

int CProcessTable::StateFromLetter(char letter)
{
    switch (letter) {
    case 'R': return SRUN;
    case 'S': case 'D': case 'I': case 'W': case 'P': return SSLEEP;
    case 'T': case 't': return SSTOP;
    case 'Z': case 'X': case 'x': return SZOMB;
    default: return 0;
    }
}

// "<pid> (<comm>) <state> <ppid> ...": the name may hold blanks and parentheses, so it
// ends at the last ')'.
bool CProcessTable::ParseStat(const char* data, size_t size, kinfo_proc& out)
{
    // out is written only after the last check, so a refused record leaves it as it was. The user
    // id fields are not touched here; ParseStatusUids fills them.
    if (data == nullptr) return false;
    const char* p = data;
    const char* end = data + size;
    unsigned long pid = 0;
    if (!parseNumber(p, end, pid) || pid > 0x7FFFFFFFUL) return false;
    if (end - p < 2 || p[0] != ' ' || p[1] != '(') return false;
    const char* nameStart = p + 2;
    const char* close = nullptr;
    // Searches backwards because the name may imitate the fields after it: in "7 (a) S 1) R 5 "
    // the last parenthesis gives the name "a) S 1", state R and parent 5, where the first would
    // give state S and parent 1.
    for (const char* q = end; q > nameStart; --q) {
        if (q[-1] == ')') {
            close = q - 1;
            break;
        }
    }
    if (close == nullptr) return false;
    p = close + 1;
    // The shortest valid rest is four characters, such as " S 1", which makes the reads of p[0] to
    // p[2] valid.
    if (end - p < 4 || p[0] != ' ' || p[2] != ' ') return false;
    char state = p[1];
    p += 3;
    unsigned long ppid = 0;
    if (!parseNumber(p, end, ppid) || ppid > 0x7FFFFFFFUL) return false;

    out.p_pid = static_cast<pid_t>(pid);
    out.p_ppid = static_cast<pid_t>(ppid);
    out.p_stat = StateFromLetter(state);
    size_t nameLen = static_cast<size_t>(close - nameStart);
    // Longer names are cut to 16 bytes; the zeroed array supplies the final NUL.
    if (nameLen > KINFO_PROC_COMM_SIZE - 1) nameLen = KINFO_PROC_COMM_SIZE - 1;
    memset(out.p_comm, 0, sizeof(out.p_comm));
    memcpy(out.p_comm, nameStart, nameLen);
    // A name with an embedded NUL ends there, as any C string would.
    return true;
}

// "Uid:\t<real>\t<effective>\t<saved>\t<fs>" line of /proc/<pid>/status.
bool CProcessTable::ParseStatusUids(const char* data, size_t size, kinfo_proc& out)
{
    if (data == nullptr) return false;
    const char* end = data + size;
    const char* line = data;
    static const char KEY[] = "Uid:";
    while (line < end) {
        const char* eol = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (eol == nullptr) eol = end;
        // The length test comes first so that memcmp stays within the line.
        if (static_cast<size_t>(eol - line) > sizeof(KEY) - 1 &&
            memcmp(line, KEY, sizeof(KEY) - 1) == 0) {
            const char* p = line + sizeof(KEY) - 1;
            unsigned long ids[2] = {0, 0};
            for (unsigned long& id : ids) {
                while (p < eol && (*p == '\t' || *p == ' ')) ++p;
                // Both scans stop at eol, so a line with too few ids fails instead of taking
                // numbers from the next line. For "Uid:\t1000\t0\t0\t0" the real id is 1000 and
                // the effective id 0.
                if (!parseNumber(p, eol, id)) return false;
            }
            out.p_ruid = static_cast<uid_t>(ids[0]);
            out.p_uid = static_cast<uid_t>(ids[1]);
            return true;
        }
        line = eol + 1;
    }
    return false;
}

int CProcessTable::ReadOne(pid_t pid, kinfo_proc& out) const
{
    if (pid <= 0) return ESRCH;
    std::string dir = m_procRoot + "/" + std::to_string(pid);
    std::string data;
    int rc = readSmallFile(dir + "/stat", data);
    // A missing file means the process is gone, here or between the two reads, so it is reported
    // as ESRCH.
    if (rc != 0) return rc == ENOENT ? ESRCH : rc;
    // Filled locally and copied at the end, so out changes only when both files parsed.
    kinfo_proc record{};
    if (!ParseStat(data.data(), data.size(), record) || record.p_pid != pid) return EIO;
    rc = readSmallFile(dir + "/status", data);
    if (rc != 0) return rc == ENOENT ? ESRCH : rc;
    if (!ParseStatusUids(data.data(), data.size(), record)) return EIO;
    out = record;
    return 0;
}

int CProcessTable::ReadExePath(pid_t pid, std::string& out) const
{
    if (pid <= 0) return ESRCH;
    std::string link = m_procRoot + "/" + std::to_string(pid) + "/exe";
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return errno == ENOENT ? ESRCH : errno;
        // readlink neither adds a NUL nor reports truncation, so a completely filled buffer may
        // hold a cut path; it is doubled and read again, up to 65536 bytes.
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            out = target;
            return 0;
        }
        if (target.size() >= 65536) return ENAMETOOLONG;
        target.resize(target.size() * 2);
    }
}

int CProcessTable::ReadAll(std::vector<kinfo_proc>& out) const
{
    out.clear();
    DIR* dir = opendir(m_procRoot.c_str());
    if (dir == nullptr) return errno;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart;
        // it is cleared on each pass because ReadOne may have set it.
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        char* endPtr = nullptr;
        long pid = strtol(name, &endPtr, 10);
        // The first character must be 1 to 9 since strtol would also accept blanks and a sign; the
        // end check drops names such as "12a".
        if (*name < '1' || *name > '9' || *endPtr != '\0' || pid <= 0 || pid > 0x7FFFFFFFL) {
            continue;
        }
        kinfo_proc record{};
        // A process that ends meanwhile is simply not listed.
        if (ReadOne(static_cast<pid_t>(pid), record) == 0) {
            out.push_back(record);
        }
    }
    // Saved before closedir, which may change errno. After a read error out keeps the records
    // gathered so far.
    int rc = errno;
    closedir(dir);
    return rc;
}

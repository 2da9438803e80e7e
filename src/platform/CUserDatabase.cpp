// User and group database look-ups; see CUserDatabase.h.
#include "platform/CUserDatabase.h"

#include "platform/CUserLookupScope.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr size_t USERDB_FIRST_BUFFER = 4096;
// Eight doublings lead from 4096 bytes to this size; if that is still too small, the caller gets
// ERANGE.
constexpr size_t USERDB_MAX_BUFFER = 1024 * 1024;
constexpr int USERDB_MAX_GROUPS = 65536;

// Runs a getpw*_r / getgr*_r style call with a buffer that grows while it is too small.
template <typename Entry, typename Call>
int userdbLookup(Call call, Entry& entry, std::vector<char>& buffer)
{
    // The entry's strings point into this buffer, so the caller owns it and must keep it until
    // they are copied.
    buffer.resize(USERDB_FIRST_BUFFER);
    for (;;) {
        Entry* result = nullptr;
        int rc = call(&entry, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < USERDB_MAX_BUFFER) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0) return rc;
        // These calls report a missing entry as success with a null result, which becomes ENOENT
        // here.
        return result == nullptr ? ENOENT : 0;
    }
}

// Copies the strings out of the lookup buffer, with null becoming empty. Groups are cleared so
// that a reused account does not keep old ones.
void userdbFill(const passwd& pw, UserAccount& out)
{
    out.name = pw.pw_name != nullptr ? pw.pw_name : "";
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
    out.home = pw.pw_dir != nullptr ? pw.pw_dir : "";
    out.groups.clear();
}

int userdbFindByName(const char* name, UserAccount& out, bool withGroups)
{
    passwd pw{};
    std::vector<char> buffer;
    int rc = userdbLookup(
        [name](passwd* e, char* b, size_t n, passwd** r) { return ::getpwnam_r(name, e, b, n, r); }, pw,
        buffer);
    if (rc != 0) return rc;
    userdbFill(pw, out);
    if (!withGroups) return 0;
    // A first guess. For an account with 40 groups the call fails and sets count to 40, and the
    // second round fits; if count stays at 32, the next try uses 64.
    int count = 32;
    for (;;) {
        out.groups.resize(static_cast<size_t>(count));
        int asked = count;
        if (::getgrouplist(out.name.c_str(), out.gid, out.groups.data(), &count) >= 0) {
            // On success count is the number of groups found, so the unused tail is cut off.
            out.groups.resize(static_cast<size_t>(count));
            return 0;
        }
        if (count <= asked) count = asked * 2;  // some versions do not report the size
        // Bounds the loop; name, ids and home are already filled when this is returned.
        if (count > USERDB_MAX_GROUPS) return ERANGE;
    }
}

int userdbFindById(uid_t uid, UserAccount& out)
{
    passwd pw{};
    std::vector<char> buffer;
    int rc = userdbLookup(
        [uid](passwd* e, char* b, size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); }, pw, buffer);
    if (rc != 0) return rc;
    userdbFill(pw, out);
    return 0;
}

}  // namespace

int UserDatabase::FindByName(const char* name, UserAccount& out, bool withGroups)
{
    if (name == nullptr || *name == '\0') return ENOENT;
    // The two prefixes keep an answer without groups from serving a caller that wants them.
    return CUserLookupScope::Lookup(std::string(withGroups ? "name+groups:" : "name:") + name, out,
                                    [name, withGroups](UserAccount& account) {
                                        return userdbFindByName(name, account, withGroups);
                                    });
}

int UserDatabase::FindById(uid_t uid, UserAccount& out)
{
    return CUserLookupScope::Lookup("id:" + std::to_string(uid), out,
                                    [uid](UserAccount& account) { return userdbFindById(uid, account); });
}

// Goes straight to the database even inside a lookup scope, and leaves the list empty on failure.
int UserDatabase::GroupMembers(const char* group, std::vector<std::string>& members)
{
    members.clear();
    if (group == nullptr) return ENOENT;
    struct group gr {};
    std::vector<char> buffer;
    int rc = userdbLookup(
        [group](struct group* e, char* b, size_t n, struct group** r) { return ::getgrnam_r(group, e, b, n, r); },
        gr, buffer);
    if (rc != 0) return rc;
    // gr_mem is a null-terminated array inside the buffer, so the names are copied before it goes
    // away.
    for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member) {
        members.emplace_back(*member);
    }
    return 0;
}

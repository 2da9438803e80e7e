// Look-ups in the user and group database (reentrant getpw*_r / getgr*_r, getgrouplist),
// for the user switch of the process launcher and the impersonation helper. Done before a
// fork, never in the child: the database may need locks, files or network services.
// Any thread may call; a look-up asks the database each time, except inside a
// CUserLookupScope open on the calling thread, which answers a repeated question.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct UserAccount
{
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::vector<gid_t> groups;  // every group of the account, its primary group included
};

namespace UserDatabase {

// 0; ENOENT when there is no such account; another errno value when the database fails.
// withGroups also fills the account's group list.
int FindByName(const char* name, UserAccount& out, bool withGroups);
int FindById(uid_t uid, UserAccount& out);
// The member list of a group (not the users whose primary group it is). 0, ENOENT, errno.
int GroupMembers(const char* group, std::vector<std::string>& members);

}  // namespace UserDatabase

// Per-thread memo of user-database answers for one call chain; see CUserLookupScope.h.
#include "platform/CUserLookupScope.h"

#include <cerrno>

namespace {

// Points to this thread's outermost scope, whose answers serve nested ones too.
thread_local CUserLookupScope* t_openScope = nullptr;

}  // namespace

CUserLookupScope::CUserLookupScope()
{
    if (t_openScope == nullptr) {
        t_openScope = this;
        m_outermost = true;
    }
}

CUserLookupScope::~CUserLookupScope()
{
    // A nested scope must leave the pointer alone, or the outer scope would stop answering early.
    if (m_outermost) {
        t_openScope = nullptr;
    }
}

CUserLookupScope* CUserLookupScope::Current()
{
    return t_openScope;
}

bool CUserLookupScope::recall(const std::string& question, int& rc, UserAccount& out) const
{
    for (const Answer& answer : m_answers) {
        if (answer.question == question) {
            rc = answer.rc;
            // For a remembered ENOENT the caller's account stays untouched; only rc tells the
            // result.
            if (rc == 0) out = answer.account;
            return true;
        }
    }
    return false;
}

void CUserLookupScope::remember(const std::string& question, int rc, const UserAccount& account)
{
    if (rc != 0 && rc != ENOENT) return;  // the database failed: the next ask tries again
    Answer answer;
    answer.question = question;
    answer.rc = rc;
    // For ENOENT the account may hold leftovers, so it is not stored.
    if (rc == 0) answer.account = account;
    m_answers.push_back(std::move(answer));
}

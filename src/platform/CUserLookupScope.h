// Memo of user-database answers for one call chain on one thread. While an object of this
// class lives on a thread, the UserDatabase look-ups made on that thread answer a question
// asked before (the same account name, the same user id) from its first answer instead of
// reading the database again: constructing the API asks for the same account half a dozen
// times (storage paths, preference files, certificate stores), and each ask reads the
// whole database. Outside a scope, and on every other thread, each look-up asks the
// database, so a change made between two call chains is always seen; open a scope only
// around work during which the account cannot be expected to change.
//
// Only answers are kept (an account, or "no such account"); a database failure is asked
// again. A scope opened inside another on the same thread shares the outer one's answers.
// One thread: the scope is the opening thread's, and nothing in it is shared.
#pragma once

#include "platform/CUserDatabase.h"

#include <string>
#include <utility>
#include <vector>

class CUserLookupScope
{
public:
    CUserLookupScope();
    ~CUserLookupScope();
    CUserLookupScope(const CUserLookupScope&) = delete;
    CUserLookupScope& operator=(const CUserLookupScope&) = delete;

    // Answers one look-up: from the open scope's memo when it holds the question, else by
    // fetch(out) (0, ENOENT or an errno value), remembering an answer of 0 or ENOENT while
    // a scope is open. The question names the look-up and its key (callers keep their
    // kinds apart, e.g. "id:0" and "name:root").
    template <typename Fetch>
    static int Lookup(const std::string& question, UserAccount& out, Fetch&& fetch)
    {
        CUserLookupScope* scope = Current();
        if (scope != nullptr) {
            int rc = 0;
            if (scope->recall(question, rc, out)) return rc;
        }
        const int rc = std::forward<Fetch>(fetch)(out);
        if (scope != nullptr) scope->remember(question, rc, out);
        return rc;
    }

    // The scope open on the calling thread (the outermost one), or null.
    static CUserLookupScope* Current();

private:
    struct Answer
    {
        std::string question;
        int rc = 0;
        UserAccount account;
    };

    bool recall(const std::string& question, int& rc, UserAccount& out) const;
    void remember(const std::string& question, int rc, const UserAccount& account);

    bool m_outermost = false;
    std::vector<Answer> m_answers;  // a handful per call chain: a linear search is enough
};

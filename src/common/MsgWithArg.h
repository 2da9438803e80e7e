// A user-visible message before translation: the English text, possibly with printf-style
// placeholders, and its string arguments in order. MsgCatalog translates and formats it.
// Message and arguments may carry user data, so they are held in SecureString, which wipes
// them when they are released or replaced. A plain value used by one thread at a time.
#pragma once

#include <list>
#include <string>

#include "common/SecureString.h"

class MsgWithArg
{
public:
    // Storage of the message and its arguments.
    using Text = SecureString<std::string>;

    MsgWithArg() = default;
    explicit MsgWithArg(const char* message);
    MsgWithArg(const MsgWithArg& other) = default;
    MsgWithArg& operator=(const MsgWithArg& other);
    virtual ~MsgWithArg() = default;

    void setMessage(const char* message);
    bool isMessageEmpty() const { return m_message.length() == 0; }
    const char* getMessage() const { return m_message.c_str(); }

    // Appends a copy of the text up to its first terminator (null appends an empty text).
    void addArgument(const char* argument);
    void addArgument(const std::string& argument);
    const std::list<Text>& getArguments() const { return m_arguments; }

private:
    Text m_message;
    std::list<Text> m_arguments;
};

// Message with arguments; see the header.
#include "common/MsgWithArg.h"


void MsgWithArg::wipe(std::string& text)
{
    // Growing to the capacity never reallocates; the volatile stores are not optimised away.
    text.resize(text.capacity());
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

MsgWithArg::MsgWithArg(const char* message)
{
    setMessage(message);
}

MsgWithArg& MsgWithArg::operator=(const MsgWithArg& other)
{
    if (this != &other) {
        wipeAll();
        try {
            m_message = other.m_message;
            m_arguments = other.m_arguments;
        } catch (...) {
            wipeAll();
        }
    }
    return *this;
}

MsgWithArg::~MsgWithArg()
{
    wipeAll();
}

void MsgWithArg::wipeAll()
{
    for (auto& a : m_arguments) wipe(a);
    m_arguments.clear();
    wipe(m_message);
}

void MsgWithArg::setMessage(const char* message)
{
    wipe(m_message);
    try {
        if (message != nullptr) m_message.assign(message);
    } catch (...) {
        wipe(m_message);
    }
}

void MsgWithArg::addArgument(const char* argument)
{
    try {
        m_arguments.emplace_back(argument != nullptr ? argument : "");
    } catch (...) {
        // Out of memory: the argument is dropped and formats as an empty text.
    }
}

void MsgWithArg::addArgument(const std::string& argument)
{
    addArgument(argument.c_str());
}

// Message with arguments; see the header.
#include "common/MsgWithArg.h"

MsgWithArg::MsgWithArg(const char* message)
{
    setMessage(message);
}

MsgWithArg& MsgWithArg::operator=(const MsgWithArg& other)
{
    if (this != &other) {
        try {
            m_message = other.m_message;
            m_arguments = other.m_arguments;
        } catch (...) {
            // Out of memory part-way: nothing half-copied is kept.
            m_message = Text();
            m_arguments.clear();
        }
    }
    return *this;
}

void MsgWithArg::setMessage(const char* message)
{
    try {
        m_message = Text(message);
    } catch (...) {
        m_message = Text();  // the old text is gone either way
    }
}

void MsgWithArg::addArgument(const char* argument)
{
    try {
        m_arguments.emplace_back(argument);  // null gives an empty text
    } catch (...) {
        // Out of memory: the argument is dropped and formats as an empty text.
    }
}

void MsgWithArg::addArgument(const std::string& argument)
{
    addArgument(argument.c_str());
}

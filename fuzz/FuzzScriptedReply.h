// Shared by the fuzz targets whose gateway dialogue runs over the scripted transport: one
// input piece as a reply - a response head and, after its first blank line, a body. A status
// of 400 or above comes back as the transport's HTTP error, as the libcurl engine reports it.
#pragma once

#include "gateway/ScriptedTransport.h"

#include <cstdlib>
#include <string>
#include <string_view>

inline dialogue_test::ScriptedTransport::Reply fuzzScriptedReply(std::string_view text)
{
    dialogue_test::ScriptedTransport::Reply reply;
    size_t split = text.find("\r\n\r\n");
    const size_t skip = split == std::string_view::npos ? 0 : 4;
    if (split == std::string_view::npos) split = text.size();
    reply.head = std::string(text.substr(0, split)) + "\r\n\r\n";
    reply.body = std::string(text.substr(split + skip));
    // "HTTP/1.1 407 ...": the status after the first space.
    const size_t space = reply.head.find(' ');
    const long status = space == std::string::npos ? 0 : std::atol(reply.head.c_str() + space + 1);
    if (status >= 400) reply.status = CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
    return reply;
}

// Helpers of the gateway-document tests: xmllint's verdict on a document text.
#pragma once

#include "common/TempDir.h"
#include "common/ToolRunnerSupport.h"

#include <fstream>
#include <string>

namespace gateway_test {

// True when xmllint (without the network) finds the text well formed.
inline bool xmllintAccepts(const std::string& text)
{
    TempDir dir;
    const std::string path = dir.Path("document.xml");
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    std::string output;
    return tool_test::runTool({"/usr/bin/xmllint", "--noout", "--nonet", path}, output);
}

}  // namespace gateway_test

// Helpers shared by the log tests: a temporary directory and a fixture that installs an
// in-memory back end as the process's log for the length of one test.
#pragma once

#include "common/CAppLog.h"
#include "common/CAppLogCustomConfig.h"
#include "common/CCaptureLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class LogTempDir
{
public:
    LogTempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "vpnlogtest.XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) != nullptr) {
            m_path = buf.data();
        }
    }
    ~LogTempDir()
    {
        std::error_code ec;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ec);
        }
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& contents) const
    {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << contents;
        return p;
    }

private:
    std::string m_path;
};

// Installs a capture back end through a CAppLog instance; the debug-log configuration of
// that instance reads `configPath` (a file that does not exist unless the test writes it).
class CapturedLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        ASSERT_FALSE(CAppLog::HasLogger()) << "a CAppLog instance outlived its test";
        m_configPath = m_dir.file("debuglogconfig.json");
    }
    void TearDown() override
    {
        m_log.reset();
        CAppLogCustomConfig::SetConfigurationFilePath("");
    }

    // Creates the instance; call after writing the configuration file, if any.
    void startLog()
    {
        CAppLogCustomConfig::SetConfigurationFilePath(m_configPath);
        long rc = -1;
        m_log = std::make_unique<CAppLog>(rc, "vmr_test", new CCaptureLogger(m_store));
        ASSERT_EQ(rc, 0);
    }

    std::vector<CCaptureLogger::Entry> entries() const { return m_store->Entries(); }
    std::vector<CCaptureLogger::Entry> entriesWithId(Logging::MessageID id) const
    {
        std::vector<CCaptureLogger::Entry> out;
        for (auto& e : m_store->Entries()) {
            if (e.id == id) out.push_back(e);
        }
        return out;
    }

    // How many captured entries hold text; whether any does.
    size_t countLogged(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& e : m_store->Entries()) {
            if (e.text.find(text) != std::string::npos) ++n;
        }
        return n;
    }
    bool logged(const std::string& text) const { return countLogged(text) > 0; }

    LogTempDir m_dir;
    std::string m_configPath;
    std::shared_ptr<CCaptureLogger::Store> m_store = std::make_shared<CCaptureLogger::Store>();
    std::unique_ptr<CAppLog> m_log;
};

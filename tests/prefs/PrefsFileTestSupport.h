// Fixture of the local policy and preference file tests: a private root folder with an
// installation directory and home directories, a storage-path singleton rooted there,
// and the log captured in memory.
#pragma once

#include "common/CStoragePath.h"
#include "common/LogTestSupport.h"
#include "prefs/XmlMgr.h"
#include "prefs/XmlParser.h"

#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

class PrefsFileTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        m_root = m_tmp.Path("root");
        m_install = m_root + "/opt/vexlo/morrowline";
        m_home = m_root + "/home/alice";
        std::filesystem::create_directories(m_install);
        std::filesystem::create_directories(m_home);
        ASSERT_EQ(createStoragePath(), 0);
    }
    void TearDown() override
    {
        releaseStoragePath();
        CapturedLogTest::TearDown();
    }

    long createStoragePath()
    {
        CStoragePath::Roots roots;
        roots.installDir = m_install;
        roots.tempDir = m_root + "/tmp";
        const std::string home = m_home;
        // The calling user and "alice" share the test home; nobody else has one.
        roots.userHome = [home](const std::string& user, std::string& out) {
            if (user.empty() || user == "alice") {
                out = home;
                return true;
            }
            return false;
        };
        roots.homeVariable = [](std::string&) { return false; };
        return CStoragePath::CreateSingletonInstance(m_storage, roots);
    }
    void releaseStoragePath()
    {
        if (m_storage != nullptr) {
            m_storage->releaseInstance();
            m_storage = nullptr;
        }
    }


    static mode_t modeOf(const std::string& path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
    }
    static bool exists(const std::string& path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    TempDir m_tmp;
    std::string m_root;
    std::string m_install;
    std::string m_home;
    CStoragePath* m_storage = nullptr;
};

// The shape of a document: every element as its path from the root ("A/B/C") in
// document order, and the text of each path (trimmed pieces joined).
class DocumentShape : public XmlMgr
{
public:
    void addElement(const std::string& name) override
    {
        m_open.push_back(name);
        paths.push_back(path());
    }
    void endElement(const std::string&) override
    {
        if (!m_open.empty()) m_open.pop_back();
    }
    void setElementValue(const std::string& text) override { texts[path()] += text; }
    void addAttribute(const std::string& name, const std::string& value) override
    {
        attributes.push_back(name + "=" + value);
    }

    // Names of the root's direct children, in order.
    std::vector<std::string> children() const
    {
        std::vector<std::string> out;
        for (const auto& p : paths) {
            size_t first = p.find('/');
            if (first != std::string::npos && p.find('/', first + 1) == std::string::npos) {
                out.push_back(p.substr(first + 1));
            }
        }
        return out;
    }
    std::string text(const std::string& path) const
    {
        auto it = texts.find(path);
        if (it == texts.end()) return std::string();
        std::string t = it->second;
        size_t a = t.find_first_not_of(" \t\r\n");
        size_t b = t.find_last_not_of(" \t\r\n");
        return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    }

    std::vector<std::string> paths;
    std::vector<std::string> attributes;
    std::map<std::string, std::string> texts;

private:
    std::string path() const
    {
        std::string out;
        for (const auto& n : m_open) out += (out.empty() ? "" : "/") + n;
        return out;
    }
    std::vector<std::string> m_open;
};

inline DocumentShape shapeOf(const std::string& path)
{
    DocumentShape shape;
    XmlParser parser(&shape);
    EXPECT_EQ(parser.parseFile(path), 0) << path;
    return shape;
}

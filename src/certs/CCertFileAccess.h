// Reading the files of the PEM certificate stores under their access rules. A file is
// opened without following a symbolic link and judged through the opened descriptor, so
// the bytes checked are the bytes read:
// - in the machine's folders, folders and files must belong to root and must not be
//   writable by group or others (anyone else could plant a trust anchor or a key);
// - a private-key file must not be readable by group or others, wherever it lies.
// Static only; any thread.
#pragma once

#include <string>
#include <vector>

class CCertFileAccess
{
public:
    // Largest certificate or key file read (a CA bundle of some hundred certificates).
    static constexpr size_t MAX_FILE_SIZE = 4 * 1024 * 1024;

    struct Rules
    {
        bool rootOwned = false;   // owner root, not writable by group or others
        bool privateKey = false;  // not readable by group or others
    };

    // The whole file into out (wiped and emptied on failure when it may hold a key).
    // 0; CERTSTORE_ERROR_CERT_NOT_FOUND when it cannot be opened or read, or is no regular
    // file; CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED when a rule refuses it. Refusals
    // are logged here.
    static long ReadFile(const std::string& path, const Rules& rules, std::vector<unsigned char>& out);
    // 0 when path is a folder (not a link) that the rules admit; CERTSTORE_ERROR_CERT_NOT_FOUND
    // when there is none; CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED (logged) when refused.
    static long CheckFolder(const std::string& path, bool rootOwned);
    // Wipes and empties a buffer that held a key.
    static void Wipe(std::vector<unsigned char>& bytes);
};

// Reading the folders and files of the certificate stores (the PEM stores, the code-signing
// CA folder) under their access rules. A folder is opened without following a symbolic
// link, also when its path ends in "/", and judged through the opened descriptor; its files
// are opened relative to that descriptor, again without following a link, and judged
// through theirs. So the folder and the bytes checked are the folder listed and the bytes
// read.
// - Folders and files with an owner rule must belong to root or to the one other account
//   the rule names (the machine's stores: root only; a user's store: root or the user) and
//   must not be writable by group or others: anyone else could plant a trust anchor or a key.
// - A private-key file must not be readable by group or others, wherever it lies.
// Static only; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

class CScopedFd;

class CCertFileAccess
{
public:
    // Largest certificate or key file read (a CA bundle of some hundred certificates).
    static constexpr size_t MAX_FILE_SIZE = 4 * 1024 * 1024;

    struct Rules
    {
        bool ownerChecked = false;  // owner root or `owner`, not writable by group or others
        uid_t owner = 0;            // the account admitted besides root
        bool privateKey = false;    // not readable by group or others
    };
    // Root's alone (the machine's stores).
    static Rules MachineRules();
    // Root's or the account's.
    static Rules AccountRules(uid_t account);

    // An entry of a folder listing: its name and the type the listing gave (DT_REG, DT_LNK,
    // ...; DT_UNKNOWN where the file system does not say).
    struct FolderEntry
    {
        std::string name;
        unsigned char type = 0;
    };

    // Opens a folder (not a link, trailing "/" or not) that the rules admit into folder.
    // 0; CERTSTORE_ERROR_CERT_NOT_FOUND when there is none;
    // CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED (logged) when refused. opened, when given,
    // gets the opened folder's status (the one judged).
    static long OpenFolder(const std::string& path, const Rules& rules, CScopedFd& folder,
                           struct stat* opened = nullptr);
    // 0 when path is a folder that the rules admit; the codes of OpenFolder otherwise.
    static long CheckFolder(const std::string& path, const Rules& rules);
    // The entry names of an opened folder ("." and ".." left out), in directory order.
    static long ListFolder(int folderFd, std::vector<std::string>& names);
    // The same with each entry's type as the listing gave it.
    static long ListFolder(int folderFd, std::vector<FolderEntry>& entries);
    // Whether an entry of an opened folder is a regular file, the entry itself and not what
    // a link names: from the listing's type, and only where that is DT_UNKNOWN from the
    // entry's status. Links, folders and devices are not.
    static bool IsRegularFileEntry(int folderFd, const FolderEntry& entry);
    // The whole file name of an opened folder into out (wiped and emptied on failure when
    // it may hold a key); path names it in log lines. 0; CERTSTORE_ERROR_CERT_NOT_FOUND when
    // it cannot be opened or read, is no regular file or is too large;
    // CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED when a rule refuses it. Refusals are logged.
    // opened, when given, gets the status of the file opened, taken before its bytes are
    // read; all zero when nothing could be opened.
    static long ReadFileAt(int folderFd, const std::string& name, const std::string& path, const Rules& rules,
                           std::vector<unsigned char>& out, struct stat* opened = nullptr);
    // The same for a path: its folder is opened and judged under the rules (without the
    // private-key rule) first.
    static long ReadFile(const std::string& path, const Rules& rules, std::vector<unsigned char>& out);
    // Wipes and empties a buffer that held a key.
    static void Wipe(std::vector<unsigned char>& bytes);
    // Whether a folder entry is a certificate file: the text after its last "." is "pem"
    // or "crt" in any case.
    static bool IsCertFileName(const std::string& name);

    // Listings report every entry's type as DT_UNKNOWN, as some file systems do; for tests
    // of that path.
    static void SetEntryTypesUnknownForTesting(bool unknown);
};

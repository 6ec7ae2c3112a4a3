#pragma once
// The antivirus engine: Debian's libclamav, opened at run time so that the
// service runs (without scanning) where the library is not installed. This
// layer is the only code that knows the library's names; the service sees an
// engine that loads signature data from one folder and scans one file at a
// time.
//
// Nothing executable is taken from the signature folder: the engine is the
// system's library, and the folder gives only signature databases, which the
// library reads as data.
//
// Hostile input: the scanned files are mail from outside; the engine parses
// them itself (mail, archives) within its own limits. A file the engine cannot
// scan is reported as a failure, never as clean.
//
// Temporary files: the library writes what it unpacks (mail parts, archive
// members) to temporary files, several per mail, and on a disk each of them
// costs metadata writes that a loaded machine makes slow. Each engine
// therefore gets a folder of its own (mode 0700) on memory-backed storage:
// in the run folder when that is one (the service unit's /run/zelmor) and
// has room for one scan, else in /dev/shm. Without either the library's
// default stays (TMPDIR, else /tmp). The library removes its files after
// each scan; the engine removes its folder when it goes.
//
// Limits: a mail is hostile input, and a small one may unpack to gigabytes
// (a zip bomb) or nest archives without end. Each scan is bounded by the
// limits below, and a mail past one of them is reported as infected under
// the library's name for the limit ("Heuristics.Limits.Exceeded.MaxFileSize",
// ...MaxScanSize, ...MaxRecursion, ...MaxFiles, ...MaxScanTime), never as
// clean. The figures:
//   - a mail, or a part or member of it, of at most kMaxFileSize (64 MiB);
//   - at most kMaxScanSize (128 MiB) scanned for one mail, the mail itself,
//     its decoded parts and unpacked members together;
//   - archives nested at most kMaxRecursion (12) deep, at most kMaxFiles
//     (1,000) parts and members in one mail;
//   - at most kMaxScanTimeMs (30 s) for one mail.
// A scan writes at most kMaxScanSize + kMaxFileSize (192 MiB) of temporary
// files (the scan size is checked before each member is unpacked, and an
// unpacked member is cut at kMaxFileSize; with archives nested in archives
// the library writes a member again for each archive around it that it
// unpacks as well, so deep nesting takes a multiple). A scan starts only
// while the temporary folder has that much room for it and for every scan
// that runs (it waits for them; with none running and no room it fails), so the scans
// of one cycle never fill the folder: the service runs at most 5 scans at
// once (four scanning ahead and the service thread), 960 MiB at the worst,
// and never more than the folder has free. In time a cycle's scans take at
// the worst 30 s for each 5 mails past the limits. Measured: four 400 KB zip
// bombs (4 x 100 MB of zeros each) scanned at once peak at 270 MB of
// temporary files together and end after 128 MiB each, within 6.3 s, on a
// shared machine (with the library's defaults: 100 MB each and 24 s).
// Archives: the library unpacks only some archive kinds and coders, and
// says nothing where it leaves members unread. So every file the library is
// about to scan (the mail, its decoded parts, unpacked members) is first
// opened with libarchive (ArchiveReader.h): each member of an archive or
// compressed file, and each yEnc part of a text (Yenc.h), is scanned as a
// file of its own, in memory, with its own members in turn; then the
// library looks into the file itself as well. A member already scanned whole
// within the same scan (as the library unpacks it again) is not scanned
// twice. These members count against the limits above together with what
// the library unpacks (size, members, depth, time). What cannot be opened
// fully stops the scan, and the mail counts as infected under the name of
// why: an encrypted member ("Heuristics.Encrypted.Zip", ....RAR, ...), a
// member that cannot be unpacked ("Zelmor.Unscannable.Member"), broken
// headers ("Zelmor.Unscannable.BrokenArchive"), and for a zip a directory
// that does not read or disagrees with the local headers, or another
// archive hidden before or after it (ZipDirectory.h). Sizes come from the
// archive's headers where it has them, so a small zip of a huge member is
// refused before it is unpacked.
// A scan the library could not write for is no clean result: without room
// the scan fails ("not scanned"), and so does a clean scan after which the
// folder is found full (filled by someone else: the library drops what it
// cannot write without a word).
//
// Threads: one engine belongs to one thread, but once its signatures are
// loaded ScanFile may run on several threads at once (the library is
// thread-safe for scans of a compiled engine). Opening the library and its
// one-time initialisation happen once per process, on first use.

#include "platform/Status.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The library the service uses: the system's libclamav, by its run-time name.
extern const char* const kAntivirusLibrary;

struct VirusScanOutcome {
    enum class Kind {
        Clean,    // scanned, nothing found
        Infected, // `text` is the name of what was found
        Failed    // not scanned; `text` says why
    };
    Kind kind = Kind::Failed;
    std::string text;
};

// What kept the engine from opening, loading its signatures or scanning.
enum class AntivirusFailure {
    None,
    Library,    // the library cannot be opened, lacks a function the engine needs, or did not start
    Engine,     // the engine could not be made or set up
    NotLoaded,  // there is no engine to ask
    Signatures, // no usable signature database, a damaged one, or signatures loaded already
    Scan,       // a file was not scanned
};
// None of these passes by waiting: the library or the signatures must change
// first (a mail that was not scanned is tried again by the next cycle all the same).
inline bool IsTemporary(AntivirusFailure)
{
    return false;
}
using AntivirusStatus = Status<AntivirusFailure>;

class AntivirusEngine {
public:
    // Opens `library` and makes an engine that holds no signatures yet; a
    // failure when the library or one of its functions is missing or the
    // engine cannot be made.
    static Result<std::unique_ptr<AntivirusEngine>, AntivirusFailure>
    Open(const std::string& library = kAntivirusLibrary);

    AntivirusEngine(const AntivirusEngine&) = delete;
    AntivirusEngine& operator=(const AntivirusEngine&) = delete;
    ~AntivirusEngine();

    // The library's name and version, and after LoadSignatures the number of
    // signatures: "libclamav 1.4.6, 3 signatures".
    std::string VersionText() const;

    // Loads every signature database in `folder` and readies the engine for
    // scanning. A failure when the folder holds no usable database or one is
    // damaged; the engine then cannot scan. Once per engine.
    AntivirusStatus LoadSignatures(const std::string& folder);
    // Loads each of the signature databases `paths` (files that
    // IsSignatureDatabase names) and readies the engine for scanning. A
    // failure when there is none, one does not load, or together they hold no
    // signature; the engine then cannot scan. Once per engine.
    AntivirusStatus LoadSignatureFiles(const std::vector<std::string>& paths);
    // True when the name of `path` ends as a signature database of the
    // library does (".ndb", ".hdb", ".cvd", ...). Bytecode (".cbc") and the
    // engine's configuration (".cfg") are no databases here.
    static bool IsSignatureDatabase(const std::string& path);
    bool SignaturesLoaded() const { return m_bCompiled; }

    // Which contents the scans look into: archives (zip and the like), mail
    // (MIME parts and their encodings), and the analysis of executable code.
    void SetOptions(bool archives, bool mail, bool codeAnalysis);

    // The limits of one scan (see above).
    static constexpr std::uint64_t kMaxFileSize = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kMaxScanSize = std::uint64_t{128} << 20;
    static constexpr unsigned kMaxRecursion = 12;
    static constexpr unsigned kMaxFiles = 1000;
    static constexpr unsigned kMaxScanTimeMs = 30 * 1000;
    // The most temporary space one scan takes.
    static constexpr std::uint64_t kMostTemporaryBytes = kMaxScanSize + kMaxFileSize;

    // Scans one file. Fails when no signatures are loaded or the temporary
    // folder has no room for the scan. Files of up to kMostScannedFromMemory
    // bytes are read whole and scanned from memory. Safe on several threads.
    static constexpr std::size_t kMostScannedFromMemory = 16 * 1024 * 1024;
    VirusScanOutcome ScanFile(const std::string& path) const;

    // The folder of the engine's temporary files; empty when it uses the
    // library's default.
    const std::string& TemporaryFolder() const { return m_TemporaryFolder; }

    // The library's functions; known only to the source file.
    struct Api;

private:
    AntivirusEngine(const Api& api, void* engine, std::string temporaryFolder);
    // Readies the engine once `count` signatures of `what` are loaded.
    AntivirusStatus Compile(unsigned count, const std::string& what);

    // Waits until the temporary folder has room for one more scan; the reason
    // when it has none even with no scan running.
    std::string TakeRoom() const;
    // The folder the library writes into.
    std::string TemporaryPlace() const;
    void ReturnRoom() const;
    VirusScanOutcome ScanWithLibrary(const std::string& path) const;

    const Api& m_Api;
    void* m_pEngine;
    std::string m_TemporaryFolder;
    unsigned m_nSignatures = 0;
    bool m_bCompiled = false;
    bool m_bArchives = true;
    bool m_bMail = true;
    bool m_bCodeAnalysis = true;
    // The scans that run, and the wake-up for one waiting for room.
    mutable std::mutex m_RoomLock;
    mutable std::condition_variable m_RoomReturned;
    mutable unsigned m_nScansRunning = 0;
};

} // namespace platform

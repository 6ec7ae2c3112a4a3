#include "platform/antivirus/AntivirusEngine.h"

#include "platform/antivirus/ArchiveReader.h"
#include "platform/antivirus/Yenc.h"
#include "platform/antivirus/ZipDirectory.h"
#include "platform/crypto/Sha256.h"
#include "platform/files/Files.h"
#include "platform/paths/Paths.h"

#include <clamav.h>
#include <dlfcn.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

const char* const kAntivirusLibrary = ZELMOR_ANTIVIRUS_LIBRARY;

// The library's functions that the engine uses, looked up once per library.
struct AntivirusEngine::Api {
    decltype(&cl_init) init = nullptr;
    decltype(&cl_set_clcb_msg) setMessageCallback = nullptr;
    decltype(&cl_retver) version = nullptr;
    decltype(&cl_strerror) errorText = nullptr;
    decltype(&cl_engine_new) engineNew = nullptr;
    decltype(&cl_engine_free) engineFree = nullptr;
    decltype(&cl_engine_set_str) setText = nullptr;
    decltype(&cl_engine_set_num) setNumber = nullptr;
    decltype(&cl_load) load = nullptr;
    decltype(&cl_engine_compile) compile = nullptr;
    decltype(&cl_engine_set_clcb_file_inspection) setFileCallback = nullptr;
    decltype(&cl_scanfile_callback) scanFile = nullptr;
    decltype(&cl_fmap_open_memory) openMemory = nullptr;
    decltype(&cl_fmap_close) closeMemory = nullptr;
    decltype(&cl_scanmap_callback) scanMemory = nullptr;
    AntivirusStatus failure; // why the library cannot be used; success once it is ready
};

namespace {

// Signature data only: bytecode signatures are programs that the engine would
// run, so they are never loaded, whoever put them into the folder.
constexpr unsigned kDatabaseOptions = CL_DB_PHISHING | CL_DB_PHISHING_URLS;

// Limits of the library that bound a scan (the header gives the figures);
// the parsers of HTML, scripts and embedded executables keep what they
// normalise in temporary files of at most these sizes.
struct EngineLimit {
    cl_engine_field field;
    long long value;
};
constexpr std::array kEngineLimits = {
    EngineLimit{CL_ENGINE_MAX_FILESIZE, AntivirusEngine::kMaxFileSize},
    EngineLimit{CL_ENGINE_MAX_SCANSIZE, AntivirusEngine::kMaxScanSize},
    EngineLimit{CL_ENGINE_MAX_RECURSION, AntivirusEngine::kMaxRecursion},
    EngineLimit{CL_ENGINE_MAX_FILES, AntivirusEngine::kMaxFiles},
    EngineLimit{CL_ENGINE_MAX_SCANTIME, AntivirusEngine::kMaxScanTimeMs},
    EngineLimit{CL_ENGINE_MAX_EMBEDDEDPE, 16LL << 20},
    EngineLimit{CL_ENGINE_MAX_HTMLNORMALIZE, 16LL << 20},
    EngineLimit{CL_ENGINE_MAX_HTMLNOTAGS, 4LL << 20},
    EngineLimit{CL_ENGINE_MAX_SCRIPTNORMALIZE, 8LL << 20},
};

// Of the library's heuristic alerts only those for what it cannot look into
// are on: a file past a limit, and an encrypted archive (zip, rar, 7z, ...;
// "Heuristics.Encrypted.Zip"). The others (broken executables, encrypted
// documents, macros, cloaked links, personal data) flag ordinary mail.
constexpr std::uint32_t kHeuristics = CL_SCAN_HEURISTIC_EXCEEDS_MAX | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE;

// The library's name for a zip, as its callbacks give it.
constexpr const char* kZipType = "CL_TYPE_ZIP";

// One scan: the mail, and every part and member that is scanned as a file of
// its own within it. Each scan has its own, so scans on several threads keep
// theirs.
struct ScanContext {
    const AntivirusEngine::Api* api = nullptr;
    const cl_engine* engine = nullptr;
    cl_scan_options* options = nullptr;
    UnpackBudget budget{};
    bool archives = true; // archives and compressed files are unpacked
    bool mail = true;     // yEnc parts are decoded
    unsigned depth = 0;   // how deep the file scanned now lies in the mail
    // The digests of the files already scanned whole (members, decoded
    // parts, and the archives they came from): met again, as the library
    // unpacks the same archive itself, they are not scanned again.
    std::set<std::string> scanned{};
    std::string found{};   // the name of what was found or not looked into
    std::string failure{}; // why a part could not be scanned
};

// Stops `scan` as infected under `name` (unless something was found
// already): the library ends the scan, which reports the name.
cl_error_t Found(ScanContext& scan, std::string name)
{
    if (scan.found.empty())
        scan.found = std::move(name);
    return CL_VIRUS;
}

// Scans `bytes` (a member or decoded part of a file `depth` deep) as a file
// of its own; false when it stops the scan (something found, or a failure).
bool ScanPart(ScanContext& scan, std::string_view bytes, unsigned depth)
{
    if (depth + 1 > AntivirusEngine::kMaxRecursion) {
        Found(scan, kRecursionExceededName);
        return false;
    }
    std::string digest = Sha256Hex(bytes);
    if (scan.scanned.contains(digest))
        return true;
    cl_fmap_t* map = scan.api->openMemory(bytes.data(), bytes.size());
    if (map == nullptr) {
        scan.failure = "out of memory";
        return false;
    }
    const unsigned outer = std::exchange(scan.depth, depth + 1);
    const char* name = nullptr;
    unsigned long scannedBlocks = 0;
    const cl_error_t status =
        scan.api->scanMemory(map, nullptr, &name, &scannedBlocks, scan.engine, scan.options, &scan);
    scan.api->closeMemory(map);
    scan.depth = outer;
    if (status == CL_VIRUS) {
        Found(scan, name != nullptr ? name : "unnamed");
        return false;
    }
    if (status != CL_CLEAN) {
        if (scan.failure.empty())
            scan.failure = scan.api->errorText(status);
        return false;
    }
    scan.scanned.insert(std::move(digest));
    return true;
}

// Called by the library for every file it is about to scan, the mail, its
// decoded parts and unpacked members. Before the library looks at the file
// itself, its yEnc parts are decoded and, where it is an archive or
// compressed file, its members are unpacked, and each is scanned as a file
// of its own; what cannot be unpacked fully stops the scan as not looked
// into. The library's own look into the file follows as a second one.
cl_error_t InspectFile(int, const char* type, const char**, std::size_t, const char*, std::size_t size,
                       const char* bytes, std::uint32_t level, std::uint32_t, void* context)
{
    if (context == nullptr || bytes == nullptr)
        return CL_CLEAN;
    ScanContext& scan = *static_cast<ScanContext*>(context);
    const std::string_view file(bytes, size);
    // A file scanned whole before (by the library too) is not scanned again:
    // the library skips it as clean, and goes on with the rest.
    if (!scan.scanned.empty() && scan.scanned.contains(Sha256Hex(file)))
        return CL_BREAK;
    if (std::chrono::steady_clock::now() > scan.budget.deadline)
        return Found(scan, kScanTimeExceededName);
    const unsigned depth = scan.depth + level;
    if (scan.mail)
        for (const std::string& part : YencParts(file)) {
            if (scan.budget.membersLeft == 0)
                return Found(scan, kFilesExceededName);
            if (part.size() > scan.budget.bytesLeft)
                return Found(scan, kScanSizeExceededName);
            --scan.budget.membersLeft;
            scan.budget.bytesLeft -= part.size();
            if (!ScanPart(scan, part, depth))
                return CL_VIRUS;
        }
    if (!scan.archives)
        return CL_CLEAN;
    const UnpackOutcome unpacked =
        UnpackArchive(file, scan.budget, [&](std::string_view member) { return ScanPart(scan, member, depth); });
    switch (unpacked.kind) {
    case UnpackOutcome::Kind::Stopped:
        return CL_VIRUS;
    case UnpackOutcome::Kind::NotLookedInto:
        return Found(scan, unpacked.name);
    default:
        break;
    }
    if (unpacked.zip || (type != nullptr && std::strcmp(type, kZipType) == 0)) {
        if (std::string why = ZipNotLookedInto(file); !why.empty())
            return Found(scan, std::move(why));
    }
    if (unpacked.kind == UnpackOutcome::Kind::Unpacked)
        scan.scanned.insert(Sha256Hex(file));
    return CL_CLEAN;
}

// A clean scan that leaves the temporary folder with less room than this
// may have lost a part the library could not write.
constexpr std::uint64_t kLeastRoomAfterScan = 1 << 20;

// The endings of the signature databases that the library reads: its
// containers (".cvd", ".cld", ".cud"), hash, body, logical, container,
// certificate, phishing, icon, file-type and YARA signatures, and the lists
// that take signatures back (".fp", ".sfp", ".ign", ".ign2").
constexpr std::array<std::string_view, 32> kDatabaseEndings = {
    "cvd", "cld", "cud", "hdb", "hdu", "hsb", "hsu", "mdb", "mdu", "msb", "msu", "imp", "ndb",  "ndu",  "ldb", "ldu",
    "cdb", "cat", "crb", "idb", "ioc", "pdb", "gdb", "wdb", "ftm", "fp",  "sfp", "ign", "ign2", "pwdb", "yar", "yara"};

// The library writes its messages through this callback; the engine reports
// its failures through return values, so the messages are dropped.
void DropMessage(enum cl_msg, const char*, const char*, void*) {}

template <typename Function> bool Resolve(void* handle, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(handle, name)); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    return function != nullptr;
}

void OpenApi(const std::string& library, AntivirusEngine::Api& api)
{
    // Never closed: the library stays for the life of the process.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        api.failure = {AntivirusFailure::Library, "cannot open " + library + ": " + (why ? why : "unknown error")};
        return;
    }
    if (!Resolve(handle, "cl_init", api.init) || !Resolve(handle, "cl_set_clcb_msg", api.setMessageCallback) ||
        !Resolve(handle, "cl_retver", api.version) || !Resolve(handle, "cl_strerror", api.errorText) ||
        !Resolve(handle, "cl_engine_new", api.engineNew) || !Resolve(handle, "cl_engine_free", api.engineFree) ||
        !Resolve(handle, "cl_engine_set_str", api.setText) || !Resolve(handle, "cl_engine_set_num", api.setNumber) ||
        !Resolve(handle, "cl_load", api.load) || !Resolve(handle, "cl_engine_compile", api.compile) ||
        !Resolve(handle, "cl_engine_set_clcb_file_inspection", api.setFileCallback) ||
        !Resolve(handle, "cl_scanfile_callback", api.scanFile) ||
        !Resolve(handle, "cl_fmap_open_memory", api.openMemory) || !Resolve(handle, "cl_fmap_close", api.closeMemory) ||
        !Resolve(handle, "cl_scanmap_callback", api.scanMemory)) {
        api.failure = {AntivirusFailure::Library, library + " lacks a function the engine needs"};
        return;
    }
    api.setMessageCallback(&DropMessage);
    const cl_error_t status = api.init(CL_INIT_DEFAULT);
    if (status != CL_SUCCESS) {
        api.failure = {AntivirusFailure::Library,
                       std::string("the engine library did not start: ") + api.errorText(status)};
        return;
    }
}

const AntivirusEngine::Api& ApiOf(const std::string& library)
{
    static std::mutex lock;
    static std::map<std::string, AntivirusEngine::Api> opened;
    const std::lock_guard guard(lock);
    auto [found, added] = opened.try_emplace(library);
    if (added)
        OpenApi(library, found->second);
    return found->second;
}

// The bytes an unprivileged writer may still put into `folder`'s file
// system; 0 when it cannot be told.
std::uint64_t RoomIn(const std::string& folder)
{
    struct statvfs about {};
    if (::statvfs(folder.c_str(), &about) != 0)
        return 0;
    return static_cast<std::uint64_t>(about.f_bavail) * about.f_frsize;
}

// Where the library writes when it is given no folder.
std::string LibraryTemporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

bool OnMemory(const std::string& folder)
{
    struct statfs about {};
    return ::statfs(folder.c_str(), &about) == 0 && (about.f_type == TMPFS_MAGIC || about.f_type == RAMFS_MAGIC);
}

// A new folder of this engine's own for its temporary files (see the
// header); empty when there is no memory-backed place for one.
std::string MakeTemporaryFolder()
{
    const std::array<std::string, 2> places = {platform::RunDir(), "/dev/shm"};
    for (const std::string& place : places) {
        if (!OnMemory(place) || RoomIn(place) < AntivirusEngine::kMostTemporaryBytes)
            continue;
        std::string folder = place + "/zelmor-scan.XXXXXX";
        if (::mkdtemp(folder.data()) != nullptr) // mode 0700
            return folder;
    }
    return {};
}

} // namespace

Result<std::unique_ptr<AntivirusEngine>, AntivirusFailure> AntivirusEngine::Open(const std::string& library)
{
    const Api& api = ApiOf(library);
    if (!api.failure)
        return api.failure;
    cl_engine* engine = api.engineNew();
    if (engine == nullptr)
        return AntivirusStatus{AntivirusFailure::Engine, "the engine could not be made"};
    // The cache of clean files keeps a hash of every file and part scanned, to
    // skip them when they come again; mail hardly ever does, so it only costs
    // the hashing (a tenth of the scan). Without it each file is scanned in
    // full, which finds the same.
    bool set = api.setNumber(engine, CL_ENGINE_DISABLE_CACHE, 1) == CL_SUCCESS;
    for (const EngineLimit& limit : kEngineLimits)
        set = set && api.setNumber(engine, limit.field, limit.value) == CL_SUCCESS;
    if (!set) {
        api.engineFree(engine);
        return AntivirusStatus{AntivirusFailure::Engine, "the engine could not be set up"};
    }
    api.setFileCallback(engine, &InspectFile);
    std::string folder = MakeTemporaryFolder();
    if (!folder.empty() && api.setText(engine, CL_ENGINE_TMPDIR, folder.c_str()) != CL_SUCCESS) {
        ::rmdir(folder.c_str());
        folder.clear();
    }
    return std::unique_ptr<AntivirusEngine>(new AntivirusEngine(api, engine, std::move(folder)));
}

AntivirusEngine::AntivirusEngine(const Api& api, void* engine, std::string temporaryFolder)
    : m_Api(api), m_pEngine(engine), m_TemporaryFolder(std::move(temporaryFolder))
{
}

AntivirusEngine::~AntivirusEngine()
{
    m_Api.engineFree(static_cast<cl_engine*>(m_pEngine));
    if (!m_TemporaryFolder.empty())
        ::rmdir(m_TemporaryFolder.c_str());
}

std::string AntivirusEngine::VersionText() const
{
    std::string text = std::string("libclamav ") + m_Api.version();
    if (m_bCompiled)
        text += ", " + std::to_string(m_nSignatures) + " signatures";
    return text;
}

AntivirusStatus AntivirusEngine::LoadSignatures(const std::string& folder)
{
    if (m_bCompiled)
        return {AntivirusFailure::Signatures, "signatures are already loaded"};
    unsigned count = 0;
    const cl_error_t status = m_Api.load(folder.c_str(), static_cast<cl_engine*>(m_pEngine), &count, kDatabaseOptions);
    if (status != CL_SUCCESS)
        return {AntivirusFailure::Signatures,
                std::string("the signatures in ") + folder + " could not be loaded: " + m_Api.errorText(status)};
    return Compile(count, "the signatures in " + folder);
}

AntivirusStatus AntivirusEngine::LoadSignatureFiles(const std::vector<std::string>& paths)
{
    if (m_bCompiled)
        return {AntivirusFailure::Signatures, "signatures are already loaded"};
    if (paths.empty())
        return {AntivirusFailure::Signatures, "no signature database is named"};
    // The lists that take signatures back act on what is loaded after them.
    std::vector<std::string> ordered = paths;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const std::string& path) { return path.ends_with(".ign") || path.ends_with(".ign2"); });
    unsigned count = 0;
    for (const std::string& path : ordered) {
        if (!IsSignatureDatabase(path))
            return {AntivirusFailure::Signatures, path + " is no signature database"};
        const cl_error_t status =
            m_Api.load(path.c_str(), static_cast<cl_engine*>(m_pEngine), &count, kDatabaseOptions);
        if (status != CL_SUCCESS)
            return {AntivirusFailure::Signatures,
                    "the signature database " + path + " could not be loaded: " + m_Api.errorText(status)};
    }
    return Compile(count, paths.size() == 1 ? paths.front() : "the signature databases");
}

bool AntivirusEngine::IsSignatureDatabase(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    const std::string_view ending = std::string_view(path).substr(dot + 1);
    return std::find(kDatabaseEndings.begin(), kDatabaseEndings.end(), ending) != kDatabaseEndings.end();
}

AntivirusStatus AntivirusEngine::Compile(unsigned count, const std::string& what)
{
    const cl_error_t status = count == 0 ? CL_EMALFDB : m_Api.compile(static_cast<cl_engine*>(m_pEngine));
    if (status != CL_SUCCESS)
        return {AntivirusFailure::Signatures, what + " could not be loaded: " + m_Api.errorText(status)};
    m_nSignatures = count;
    m_bCompiled = true;
    return {};
}

void AntivirusEngine::SetOptions(bool archives, bool mail, bool codeAnalysis)
{
    m_bArchives = archives;
    m_bMail = mail;
    m_bCodeAnalysis = codeAnalysis;
}

VirusScanOutcome AntivirusEngine::ScanFile(const std::string& path) const
{
    if (!m_bCompiled)
        return {VirusScanOutcome::Kind::Failed, "no signatures are loaded"};
    if (std::string why = TakeRoom(); !why.empty())
        return {VirusScanOutcome::Kind::Failed, why};
    VirusScanOutcome outcome = ScanWithLibrary(path);
    ReturnRoom();
    if (outcome.kind == VirusScanOutcome::Kind::Clean && RoomIn(TemporaryPlace()) < kLeastRoomAfterScan)
        return {VirusScanOutcome::Kind::Failed, "the temporary folder " + TemporaryPlace() + " is full"};
    return outcome;
}

std::string AntivirusEngine::TemporaryPlace() const
{
    return m_TemporaryFolder.empty() ? LibraryTemporaryFolder() : m_TemporaryFolder;
}

std::string AntivirusEngine::TakeRoom() const
{
    const std::string folder = TemporaryPlace();
    std::unique_lock lock(m_RoomLock);
    // The room the running scans have taken already is counted twice: in
    // what the folder has free, and in what they may still take.
    while (RoomIn(folder) < (m_nScansRunning + 1) * kMostTemporaryBytes) {
        if (m_nScansRunning == 0)
            return "the temporary folder " + folder + " has less than " + std::to_string(kMostTemporaryBytes >> 20) +
                   " MB free";
        m_RoomReturned.wait(lock);
    }
    ++m_nScansRunning;
    return {};
}

void AntivirusEngine::ReturnRoom() const
{
    {
        const std::lock_guard lock(m_RoomLock);
        --m_nScansRunning;
    }
    m_RoomReturned.notify_all();
}

VirusScanOutcome AntivirusEngine::ScanWithLibrary(const std::string& path) const
{
    // The library refuses a file past the size limit at the top without
    // naming it, so the engine names it itself.
    struct stat about {};
    if (::stat(path.c_str(), &about) == 0 && static_cast<std::uint64_t>(about.st_size) > kMaxFileSize)
        return {VirusScanOutcome::Kind::Infected, kFileSizeExceededName};
    cl_scan_options options{};
    options.parse = ~0U;
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    options.heuristic = kHeuristics;
    if (!m_bArchives)
        options.parse &= ~static_cast<std::uint32_t>(CL_SCAN_PARSE_ARCHIVE);
    if (!m_bMail)
        options.parse &= ~static_cast<std::uint32_t>(CL_SCAN_PARSE_MAIL);
    if (!m_bCodeAnalysis)
        options.parse &= ~static_cast<std::uint32_t>(CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ELF);
    const char* name = nullptr;
    unsigned long scanned = 0;
    const auto* engine = static_cast<const cl_engine*>(m_pEngine);
    // Scanned from a copy in memory: for a file the library maps a buffer of
    // its own, reads into it and unmaps it, and each unmapping interrupts
    // every core that runs a thread of the process (measured: an eighth of
    // the scan's CPU). An empty, larger or unreadable file the library reads
    // itself, and says what fails.
    std::string bytes;
    ScanContext context{
        .api = &m_Api,
        .engine = engine,
        .options = &options,
        .budget = {.maxMemberSize = kMaxFileSize,
                   .bytesLeft = kMaxScanSize,
                   .membersLeft = kMaxFiles,
                   .deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxScanTimeMs)},
        .archives = m_bArchives,
        .mail = m_bMail};
    cl_error_t status = CL_SUCCESS;
    if (ReadWholeFile(path, bytes, kMostScannedFromMemory) && !bytes.empty()) {
        cl_fmap_t* map = m_Api.openMemory(bytes.data(), bytes.size());
        if (map == nullptr)
            return {VirusScanOutcome::Kind::Failed, "out of memory"};
        status = m_Api.scanMemory(map, path.c_str(), &name, &scanned, engine, &options, &context);
        m_Api.closeMemory(map);
    } else {
        status = m_Api.scanFile(path.c_str(), &name, &scanned, engine, &options, &context);
    }
    if (!context.failure.empty())
        return {VirusScanOutcome::Kind::Failed, context.failure};
    if (status == CL_CLEAN)
        return {VirusScanOutcome::Kind::Clean, {}};
    if (status == CL_VIRUS && !context.found.empty())
        return {VirusScanOutcome::Kind::Infected, context.found};
    if (status == CL_VIRUS)
        return {VirusScanOutcome::Kind::Infected, name ? name : "unnamed"};
    return {VirusScanOutcome::Kind::Failed, m_Api.errorText(status)};
}

} // namespace platform

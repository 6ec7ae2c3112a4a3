#include "platform/antivirus/ZipDirectory.h"

#include <zip.h>

#include <memory>

namespace platform {

namespace {

// The packing methods the engine unpacks.
bool EngineUnpacks(zip_uint16_t method)
{
    switch (method) {
    case ZIP_CM_STORE:
    case ZIP_CM_IMPLODE:
    case ZIP_CM_DEFLATE:
    case ZIP_CM_DEFLATE64:
    case ZIP_CM_BZIP2:
        return true;
    default:
        return false;
    }
}

struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

} // namespace

std::string ZipNotLookedInto(std::string_view zip, std::uint64_t maxMemberSize)
{
    zip_error_t error;
    zip_error_init(&error);
    // The source reads the caller's bytes in place; libzip reads the end
    // record, the directory and nothing else while it only lists.
    zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    const std::unique_ptr<zip_t, ZipClose> archive(source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error)
                                                                     : nullptr);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source); // the archive owns it only once it opened
        return kBrokenZipName;
    }
    const zip_int64_t members = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < members; ++index) {
        zip_stat_t about;
        zip_stat_init(&about);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &about) != 0)
            return kBrokenZipName;
        if ((about.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && about.encryption_method != ZIP_EM_NONE)
            return kEncryptedZipName;
        if ((about.valid & ZIP_STAT_COMP_METHOD) != 0 && !EngineUnpacks(about.comp_method))
            return kUnpackableZipName;
        if ((about.valid & ZIP_STAT_SIZE) != 0 && about.size > maxMemberSize)
            return kFileSizeExceededName;
    }
    return {};
}

} // namespace platform

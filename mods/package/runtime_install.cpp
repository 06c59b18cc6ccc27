// Generic mod runtime: installing a ".vmod" archive through a private staging folder.
#include "mods/package/runtime_flat_internal.h"
#include "mods/package/runtime_fs.h"
#include "mods/package/runtime_zip.h"

namespace fs = std::filesystem;

namespace VorelMod {

namespace {

// Installs a mod archive by unpacking it into a fresh staging folder under the runtime root and
// renaming that folder to packages/id/version. The archive is read, parsed and checked for a
// manifest before anything is created on disk, and each failure after the staging folder exists
// tries to remove it. The entry point then rescans the catalog, selects the new version and
// validates again.
constexpr uint64_t k_archive_limit = 268435456; // 256 MiB

void remove_staging(const fs::path &root, const fs::path &staging)
{
    // The recursive delete is refused for a link or for a path outside the root. Its own errors
    // are dropped, so the caller still reports the failure that led here.
    if (vorel::mods::fs_is_link(staging) || !vorel::mods::inside(root, staging))
        return;
    std::error_code ec;
    fs::remove_all(staging, ec);
}

} // namespace

bool install_archive(Runtime &runtime, const fs::path &archive, std::string &out_id, std::string &out_version,
                     std::string &out_message)
{
    auto fail = [&](const std::string &message) {
        out_message = message;
        return false;
    };
    if (archive.filename().extension() != ".vmod")
        return fail("Vorel mod archives must use the .vmod extension");
    std::vector<uint8_t> bytes;
    int rc = vorel::mods::fs_read_file(archive, k_archive_limit, bytes);
    if (rc == 0)
        return fail("cannot open " + vorel::mods::fs_path_text(archive));
    if (rc == -2)
        return fail("archive is too large");
    if (rc != 1)
        return fail("cannot read " + vorel::mods::fs_path_text(archive));
    std::vector<vorel::mods::ZipEntry> entries;
    std::string message;
    if (!vorel::mods::parse_zip(bytes, entries, &message))
        return fail(message);
    bool has_manifest = false;
    for (const auto &entry : entries)
        if (entry.name == "manifest.toml" && !entry.directory)
            has_manifest = true;
    if (!has_manifest)
        return fail("archive has no root manifest.toml");
    const fs::path &root = runtime.root;
    fs::path staging = root / (".staging-" + std::to_string(vorel::mods::fs_wall_clock_ns()));
    std::error_code ec;
    // create_directory returns false when the folder already exists, so extraction starts only in
    // a folder made by this call.
    if (!vorel::mods::inside(root, staging) || !fs::create_directory(staging, ec) || ec)
        return fail("cannot create a private staging directory");
    if (!vorel::mods::extract_zip(bytes, entries, staging, &message)) {
        remove_staging(root, staging);
        return fail(message);
    }
    Package package;
    if (!read_manifest(staging / "manifest.toml", package, &message)) {
        remove_staging(root, staging);
        return fail(message);
    }
    fs::path packages = root / "packages";
    // id and version become path components here, after read_manifest has put both through
    // valid_id.
    fs::path id_dir = packages / package.id;
    fs::path destination = id_dir / package.version;
    if (vorel::mods::fs_is_link(packages) || vorel::mods::fs_is_link(id_dir) ||
        !vorel::mods::inside(packages, destination)) {
        remove_staging(root, staging);
        return fail("package destination escapes the catalog");
    }
    if (vorel::mods::fs_exists(destination)) {
        remove_staging(root, staging);
        return fail(package.id + " " + package.version + " is already installed");
    }
    fs::create_directories(id_dir, ec);
    if (!ec)
        fs::rename(staging, destination, ec);
    // After a successful rename the staging path is gone, so only the failure path has to remove
    // it.
    if (ec) {
        remove_staging(root, staging);
        return fail("cannot publish installed package: " + ec.message());
    }
    out_id = package.id;
    out_version = package.version;
    return true;
}

int op_install(const char *archive_path)
{
    Runtime &rt = state();
    if (!rt.initialized || !archive_path)
        return 0;
    fs::path archive = vorel::mods::fs_utf8_path(archive_path);
    std::string id, version;
    if (!install_archive(rt, archive, id, version, rt.last_error))
        return 0;
    // The rescan comes before the selection changes: if it fails, the package stays on disk but
    // the previous selection is kept.
    if (!scan(rt, &rt.last_error))
        return 0;
    rt.selections[id].version = version;
    rt.validation = validate(rt);
    rt.last_error.clear();
    return 1;
}

} // namespace VorelMod

// rez_translate: the bank translator. Reads an iNES image and its translation description and
// writes the generated sources of the image library:
//
//   rez_translate --description FILE.toml --out DIR [--image FILE.nes] [--bank-files N]
//
// DIR receives "<program>_rez.cpp" (shared tables and image description) and one
// "<program>_rez_bXX.cpp" per 4 KB bank below N (default: the image's bank count), so that the
// build knows the file names before the image is read. A description without a program name
// (and no image) gives the empty image of the interpreter-only host, written as "none_rez*".
// Exit code 0 on success, 2 with one line on standard error otherwise. The output is a pure
// function of the inputs: a second run writes byte-identical files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/rez_translate/rt_model.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: rez_translate --description FILE.toml --out DIR [--image FILE.nes] "
                         "[--bank-files N]\n");
    return 2;
}

int fail(const std::string &why)
{
    std::fprintf(stderr, "rez_translate: %s\n", why.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string description, out, image_path;
    long bank_files = -1;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (!std::strcmp(arg, "--description"))
            description = argv[++i];
        else if (!std::strcmp(arg, "--out"))
            out = argv[++i];
        else if (!std::strcmp(arg, "--image"))
            image_path = argv[++i];
        else if (!std::strcmp(arg, "--bank-files")) {
            char *end = nullptr;
            bank_files = std::strtol(argv[++i], &end, 10);
            if (!end || *end || bank_files < 0 || bank_files > (long)rt::MAX_BANKS)
                return fail("--bank-files takes 0..128");
        } else
            return usage();
    }
    if (description.empty() || out.empty())
        return usage();

    rt::Description desc;
    std::string error;
    if (!rt::description_read(description, desc, error))
        return fail(error);

    rt::Image image;
    rt::Program program;
    bool have_image = !desc.program.empty();
    if (have_image) {
        if (image_path.empty())
            return fail(description + ": program " + desc.program + " needs --image");
        std::string bytes;
        if (!rt::file_read(image_path, 64u << 20, bytes))
            return fail(image_path + ": cannot read the image");
        std::vector<uint8_t> file(bytes.begin(), bytes.end());
        if (!rt::image_read(file, image, error))
            return fail(image_path + ": " + error);
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", image.mod_crc32);
        if (!desc.mod_target_crc32.empty() && desc.mod_target_crc32 != crc)
            return fail(image_path + ": the image's CRC-32 after its header is " + crc + ", the description expects " +
                        desc.mod_target_crc32 + " (mod_target_crc32)");
        if (!rt::program_decode(image, desc, program, error))
            return fail(error);
    }
    uint32_t files = bank_files >= 0 ? (uint32_t)bank_files : (have_image ? image.banks : 0);
    if (have_image && files < image.banks) {
        // Banks past the file count would lose their code: refuse rather than drop it.
        for (const rt::Pair &p : program.pairs)
            if ((uint32_t)p.bank >= files && !p.insns.empty())
                return fail("--bank-files " + std::to_string(files) + " leaves out translated bank " +
                            std::to_string(p.bank));
    }
    if (!rt::program_emit(have_image ? &image : nullptr, desc, program, out, files, error))
        return fail(error);
    size_t insns = 0;
    for (const rt::Pair &p : program.pairs)
        insns += p.insns.size();
    std::printf("rez_translate: %s: %zu pairs, %zu instructions, %zu hook sites\n",
                desc.program.empty() ? "(interpreter only)" : desc.program.c_str(), program.pairs.size(), insns,
                program.hooks.size());
    return 0;
}

// The bank translator as a program: deterministic output, the generated tables and description,
// and its refusals of bad images and descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pl_digest.h"
#include "support/machine_support.h"

namespace fs = std::filesystem;

namespace {

// The status stays -1 when the tool could not be started or did not end through a normal exit, so
// it matches neither the 0 nor the 2 the tests expect.
struct ToolRun {
    int status = -1;
    std::string output; // standard output and standard error
};

ToolRun translate(const std::string &args)
{
    ToolRun r;
    // Standard error joins the pipe because the tests look for refusal messages in the same output
    // string.
    std::string cmd = std::string(REZ_TRANSLATE_PATH) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    // The pipe has been read to its end by now; pclose then waits for the tool and gives the wait
    // status that the next line decodes.
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, which makes a search for expected text fail.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes when the function returns, so the tool started afterwards sees the complete
// file.
void write(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh scratch folder under the build tree for one test.
fs::path scratch(const std::string &name)
{
    // Names must differ between folders in use at the same time, since a second call with the same
    // name deletes the first folder's contents. Removing leftovers also keeps an earlier run's
    // output from satisfying a check.
    fs::path dir = fs::path(REZ_BINARY_DIR) / "test_scratch" / "rez_translate" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The path is joined by literal concatenation, so REZ_SOURCE_DIR has to be a string literal.
const char *STANDIN_TOML = REZ_SOURCE_DIR "/tools/standin/standin.toml";

// Translates the same description and image into two folders and compares the results file by
// file, so output that depends on the folder name or on the run shows up as a difference.
TEST(RezTranslate, StandInOutputIsDeterministic)
{
    fs::path a = scratch("det_a"), b = scratch("det_b");
    ToolRun r1 =
        translate(std::string("--description ") + STANDIN_TOML + " --image " REZ_STANDIN_ROM " --out " + a.string());
    ASSERT_EQ(r1.status, 0) << r1.output;
    ToolRun r2 =
        translate(std::string("--description ") + STANDIN_TOML + " --image " REZ_STANDIN_ROM " --out " + b.string());
    ASSERT_EQ(r2.status, 0) << r2.output;
    size_t files = 0;
    for (auto &entry : fs::directory_iterator(a)) {
        fs::path other = b / entry.path().filename();
        ASSERT_TRUE(fs::exists(other)) << other;
        EXPECT_EQ(slurp(entry.path()), slurp(other)) << entry.path().filename();
        files++;
    }
    // The 512 KB PRG ROM holds 0x80000 / 0x1000 = 128 banks, which with the shared file makes 129.
    EXPECT_EQ(files, 129u); // the shared file and one file per 4 KB bank
}

// Recomputes the hashes from the cartridge and searches the generated source for the exact text
// they should produce, so a change in the generator's spacing or digit case fails here as well as
// a wrong value.
TEST(RezTranslate, StandInTablesAndDescription)
{
    fs::path dir = scratch("tables");
    ToolRun r =
        translate(std::string("--description ") + STANDIN_TOML + " --image " REZ_STANDIN_ROM " --out " + dir.string());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string shared = slurp(dir / "standin_rez.cpp");
    EXPECT_NE(shared.find("rez_native_program_name = \"standin\";"), std::string::npos);
    EXPECT_NE(shared.find("rez_native_display_name = \"Stand-in cartridge\";"), std::string::npos);
    EXPECT_NE(shared.find("rez_native_hook_site_count = 2;"), std::string::npos);
    EXPECT_NE(shared.find("rez_native_mod_game_id = \"zorvan-4-usa\";"), std::string::npos);

    std::vector<uint8_t> rom;
    std::string error;
    ASSERT_TRUE(rez_test::read_file(REZ_STANDIN_ROM, rom, &error)) << error;
    // The offsets used below reach up to bank $7E, so the size is settled before any pointer
    // arithmetic on the image.
    ASSERT_EQ(rom.size(), 16u + 0x80000u);
    const uint8_t *prg = rom.data() + 16;
    // PRG hash: FNV-1a 32 over the PRG ROM.
    uint32_t h = pl_fnv1a32(prg, 0x80000);
    char text[128];
    std::snprintf(text, sizeof text, "rez_native_prg_hash = 0x%08Xu;", h);
    EXPECT_NE(shared.find(text), std::string::npos) << text;
    // The mod catalog's target: CRC-32 of everything after the 16-byte header.
    std::snprintf(text, sizeof text, "rez_native_mod_target_crc32 = \"%08x\";", pl_crc32(prg, rom.size() - 16));
    EXPECT_NE(shared.find(text), std::string::npos) << text;
    // Hook sites: CRC-32 of the eight guarded bytes of the declared bank.
    std::snprintf(text, sizeof text, "{\"standin.frame\", 0xE10F, 8, 0x%08Xu}",
                  pl_crc32(prg + 0x7E * 0x1000 + 0x10F, 8));
    // Slot 6 starts at $E000, so $E10F is 0x10F bytes into bank $7E, which is PRG offset 0x7E10F.
    EXPECT_NE(shared.find(text), std::string::npos) << text;
    // Slot-edge instructions: $EFFE of bank $7E spills one byte ($04) into bank $7F; $CFFF of
    // bank $7C spills two into bank $7D, both in slot 4 ($C000) and in slot 0 ($8000).
    EXPECT_NE(shared.find("{0x7F000, 1, 1, {0x04, 0x00}}"), std::string::npos);
    // The first number is a PRG offset, bank $7D * 0x1000, and the second is the count of spilled
    // bytes, so the entry does not depend on the slot the bank is mapped in.
    EXPECT_NE(shared.find("{0x7D000, 2, 1, {0x00, 0x04}}"), std::string::npos);
    // Views point at the pair's bitmap and the variant's chunk table.
    EXPECT_NE(shared.find("{rez_bits_b7E_s6, rez_chunks_checked_profile_b7E_s6}"), std::string::npos);

    std::string bank = slurp(dir / "standin_rez_b7E.cpp");
    // The four function names are the plain, profile, checked and checked profile variants of one
    // chunk. The bitmap has 512 * 8 = 4096 bits, one for each byte of a 4 KB bank.
    for (const char *name :
         {"void chunk_s6_E000()", "void chunk_profile_s6_E000()", "void chunk_checked_s6_E000()",
          "void chunk_checked_profile_s6_E000()", "if (hook_due(0xE10F))", "const uint8_t rez_bits_b7E_s6[512]"})
        EXPECT_NE(bank.find(name), std::string::npos) << name;
    // The jump tables at $E000-$E00F are data: no entry there.
    EXPECT_EQ(bank.find("case 0xE000:"), std::string::npos);
    EXPECT_NE(bank.find("case 0xE016:"), std::string::npos); // reset, from the vectors
    // A bank without translated code still gets its own file, but no chunk in it. The two digits
    // in the file name are the bank number in hexadecimal.
    EXPECT_EQ(slurp(dir / "standin_rez_b10.cpp").find("chunk_"), std::string::npos);
}

// Follows a three-instruction program whose last opcode halts the CPU. Translation has to stop in
// front of that opcode and leave it to be executed outside the chunk.
TEST(RezTranslate, JamOpcodesEndTheChunkAndStayOutOfTheBitmap)
{
    fs::path dir = scratch("jam");
    write(dir / "jam.toml", "program = \"jam\"\nnatural_pairs = true\n");
    ToolRun r = translate("--description " + (dir / "jam.toml").string() + " --image " + rez_test::fixture_path("jam") +
                          " --out " + dir.string());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string bank = slurp(dir / "jam_rez_b00.cpp");
    // LDA #$42 at $8000, STA $F8 at $8002, JAM at $8004.
    EXPECT_NE(bank.find("case 0x8002:"), std::string::npos);
    EXPECT_EQ(bank.find("case 0x8004:"), std::string::npos);
    // The chunk leaves with the program counter on the JAM itself, so execution resumes there and
    // not after it.
    EXPECT_NE(bank.find("cpu.pc = 0x8004; return;"), std::string::npos);
}

// The description declares no code of its own, so whatever gets translated can only come from the
// miss log. The second half spoils the log and expects the tool to refuse it.
TEST(RezTranslate, MissLogLinesBecomeSeeds)
{
    fs::path dir = scratch("miss");
    write(dir / "seeds.miss", "# ROM instruction starts executed by the interpreter: PRG bank, address, count.\n"
                              "4k:00:8000 12\n4k:04:8000 3\n");
    // The log is given by its bare name and the command does not change folder, so it has to be
    // found beside the description.
    write(dir / "standin.toml", "program = \"standin\"\nmiss_log = \"seeds.miss\"\n");
    ToolRun r = translate("--description " + (dir / "standin.toml").string() + " --image " REZ_STANDIN_ROM " --out " +
                          dir.string());
    ASSERT_EQ(r.status, 0) << r.output;
    // Bank 0 ($8000 effects routine) and bank 4 (the relocatable routine) are translated from
    // their seeds alone; nothing else was declared.
    EXPECT_NE(slurp(dir / "standin_rez_b00.cpp").find("case 0x8000:"), std::string::npos);
    EXPECT_NE(slurp(dir / "standin_rez_b04.cpp").find("case 0x8000:"), std::string::npos);
    // Bank $7E holds the reset routine, yet it stays untranslated because neither the log nor the
    // description names it.
    EXPECT_EQ(slurp(dir / "standin_rez_b7E.cpp").find("chunk_"), std::string::npos);

    write(dir / "seeds.miss", "4k:00:8000 12\nnot a line\n");
    r = translate("--description " + (dir / "standin.toml").string() + " --image " REZ_STANDIN_ROM " --out " +
                  dir.string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("seeds.miss:2: not a \"4k:BANK:ADDRESS count\" line"), std::string::npos) << r.output;
}

// No image is passed, because a description without a program has nothing to translate. The shared
// file is then named after the description, none.toml giving none_rez.cpp.
TEST(RezTranslate, DescriptionWithoutProgramGivesTheEmptyImage)
{
    fs::path dir = scratch("empty");
    write(dir / "none.toml", "# interpreter only\ntitle = \"\"\n");
    ToolRun r = translate("--description " + (dir / "none.toml").string() + " --out " + dir.string());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string shared = slurp(dir / "none_rez.cpp");
    // A null program name is how users of the tables can tell that no translated image is present;
    // the differential tests check it before they run.
    EXPECT_NE(shared.find("rez_native_program_name = nullptr;"), std::string::npos);
    EXPECT_NE(shared.find("rez_native_hook_site_count = 0;"), std::string::npos);
    EXPECT_NE(shared.find("rez_native_mod_game_id = nullptr;"), std::string::npos);
    EXPECT_NE(shared.find("rez_native_mod_target_crc32 = nullptr;"), std::string::npos);
    EXPECT_EQ(shared.find("rez_bits_"), std::string::npos);
}

// Takes the checksum from the cartridge at hand, so the accepted case follows the image. The
// mod_target_differs case below covers the refusal.
TEST(RezTranslate, ExpectedModTargetIsChecked)
{
    std::vector<uint8_t> rom;
    std::string error;
    ASSERT_TRUE(rez_test::read_file(REZ_STANDIN_ROM, rom, &error)) << error;
    char crc[16];
    // Eight digits with leading zeros in lower case are the only form the description accepts, as
    // the mod_target_form case shows.
    std::snprintf(crc, sizeof crc, "%08x", pl_crc32(rom.data() + 16, rom.size() - 16));
    fs::path dir = scratch("mod_target");
    write(dir / "t.toml",
          std::string("program = \"standin\"\nmod_game_id = \"zorvan-4-usa\"\nmod_target_crc32 = \"") + crc + "\"\n");
    ToolRun r =
        translate("--description " + (dir / "t.toml").string() + " --image " REZ_STANDIN_ROM " --out " + dir.string());
    ASSERT_EQ(r.status, 0) << r.output;
    // The output is named after the program key, not after the description: t.toml still gives
    // standin_rez.cpp.
    EXPECT_NE(slurp(dir / "standin_rez.cpp").find(std::string("rez_native_mod_target_crc32 = \"") + crc + "\";"),
              std::string::npos);
}

struct BadCase {
    const char *name;
    const char *description; // written to bad.toml; empty: the stand-in's description
    const char *image;       // "standin", "jam" (32 KB fixture), "text" (not iNES) or "huge" (1 MB PRG)
    const char *expected;    // part of the one-line message
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// BadCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class RezTranslateBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(RezTranslateBadInput, RefusedWithAMessage)
{
    const BadCase &c = GetParam();
    fs::path dir = scratch(std::string("bad_") + c.name);
    std::string desc = STANDIN_TOML;
    if (*c.description) {
        desc = (dir / "bad.toml").string();
        write(desc, c.description);
    }
    std::string image = REZ_STANDIN_ROM;
    if (std::string(c.image) == "text") {
        image = (dir / "text.nes").string();
        write(image, "this is not a cartridge image\n");
    } else if (std::string(c.image) == "jam") {
        image = rez_test::fixture_path("jam");
    } else if (std::string(c.image) == "huge") {
        image = (dir / "huge.nes").string();
        // The header counts PRG ROM in 16 KB units, so 64 of them make the 1048576 bytes named in
        // the expected message. The file has to be that long in full for the size to be what is
        // refused.
        std::string rom(16 + 64 * 16384, '\xEA');
        const char header[16] = {'N', 'E', 'S', 0x1A, 64, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The length is passed explicitly because the header contains zero bytes, at which a C
        // string would end.
        rom.replace(0, 16, header, 16);
        write(image, rom);
    }
    ToolRun r = translate("--description " + desc + " --image " + image + " --out " + dir.string());
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    // The folder was emptied at the start, so a shared file found here could only come from this
    // refused run.
    EXPECT_FALSE(fs::exists(dir / "standin_rez.cpp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RezTranslateBadInput,
    ::testing::Values(
        BadCase{"not_ines", "", "text", "not an iNES image"},
        BadCase{"prg_too_big", "", "huge", "PRG ROM of 1048576 bytes"},
        BadCase{"unknown_key", "program = \"standin\"\ncolour = 3\n", "standin", "bad.toml:2: unknown key colour"},
        BadCase{"unclosed_string", "program = \"standin\ntitle = \"x\"\n", "standin", "bad.toml:1: string not closed"},
        BadCase{"bad_slot", "program = \"standin\"\n[[code]]\nbank = 1\nslot = 9\n", "standin",
                "bad.toml:4: slot = 9 is outside 0..7"},
        BadCase{"seed_wrong_slot", "program = \"standin\"\n[[code]]\nbank = 1\nslot = 1\nentries = [0x8000]\n",
                "standin", "bad.toml:5: address $8000 is not in CPU slot 1"},
        BadCase{"seed_outside_prg", "program = \"standin\"\n[[code]]\nbank = 200\nslot = 1\n", "standin",
                "bad.toml:3: bank = 200 is outside 0..127"},
        BadCase{"seed_past_small_prg", "program = \"jam\"\n[[code]]\nbank = 0x20\nslot = 0\nentries = [0x8000]\n",
                "jam", "bank $20 is outside the PRG ROM"},
        BadCase{"hook_not_instruction",
                "program = \"standin\"\n[[code]]\nbank = 0x7E\nslot = 6\nentries = [0xE016]\n[[hook]]\nname = "
                "\"x\"\naddress = 0xE001\nbank = 0x7E\n",
                "standin", "bad.toml:6: hook site x at $E001 does not start a translated instruction"},
        BadCase{"hook_leaves_bank",
                "program = \"standin\"\n[[code]]\nbank = 0x7E\nslot = 6\nentries = [0xE016, 0xEFFE]\n[[hook]]\nname = "
                "\"edge\"\naddress = 0xEFFE\nbank = 0x7E\n",
                "standin", "bad.toml:6: hook site edge at $EFFE: 8 guarded bytes leave the bank"},
        BadCase{"program_name", "program = \"a b\"\n", "standin", "bad.toml:1: program must be letters"},
        BadCase{"mod_target_differs",
                "program = \"standin\"\nmod_game_id = \"zorvan-4-usa\"\nmod_target_crc32 = \"2bc67aa8\"\n", "standin",
                ", the description expects 2bc67aa8 (mod_target_crc32)"},
        BadCase{"mod_target_form", "program = \"standin\"\nmod_target_crc32 = \"2BC67AA8\"\n", "standin",
                "bad.toml:2: mod_target_crc32 must be 8 lower-case hex digits"},
        BadCase{"mod_game_id_form", "program = \"standin\"\nmod_game_id = \"Zorvan\"\n", "standin",
                "bad.toml:2: mod_game_id must be lower-case"}),
    [](const ::testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

} // namespace

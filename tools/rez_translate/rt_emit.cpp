// Emitter: writes the bank files and the shared image file. Each 1 KB window becomes one chunk
// template over (profile, checked), instantiated as the four named variants; every translated
// instruction is an entry label, and its bus cycles follow the interpreter's order exactly.
#include "tools/rez_translate/rt_model.h"

#include <cstdarg>
#include <cstdio>
#include <set>

#include <algorithm>

#include "diagnostics/atomic_file.h"
#include "platform/pl_digest.h"

namespace rt {

namespace {

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

enum : size_t { REZ_ROWS = MAX_BANKS * 8 };

enum Mode { IMP, IMM, ZP, ZPX, ZPY, ABS, ABSX, ABSY, IZX, IZY };
enum Cls { READ, STORE, RMW, IMPL, SPECIAL };

struct OpInfo {
    Mode mode = IMP;
    Cls cls = SPECIAL;
    const char *body = nullptr; // READ/RMW: statements on v; IMPL: statements; STORE: value
};

const char *B_ORA = "cpu.a |= v; set_nz(cpu.a);";
const char *B_AND = "cpu.a &= v; set_nz(cpu.a);";
const char *B_EOR = "cpu.a ^= v; set_nz(cpu.a);";
const char *B_ADC = "cpu_adc(v);";
const char *B_LDA = "cpu.a = v; set_nz(v);";
const char *B_CMP = "cpu_compare(cpu.a, v);";
const char *B_SBC = "cpu_sbc(v);";
const char *B_ASL = "cpu.flag_c = v >> 7; v = (uint8_t)(v << 1); set_nz(v);";
const char *B_ROL = "{ uint8_t c = cpu.flag_c; cpu.flag_c = v >> 7; v = (uint8_t)(v << 1 | c); set_nz(v); }";
const char *B_LSR = "cpu.flag_c = v & 1; v = (uint8_t)(v >> 1); set_nz(v);";
const char *B_ROR = "{ uint8_t c = cpu.flag_c; cpu.flag_c = v & 1; v = (uint8_t)(c << 7 | v >> 1); set_nz(v); }";

OpInfo g_ops[256];

void set(int op, Mode m, Cls c, const char *body) { g_ops[op] = OpInfo{m, c, body}; }

void group1(int base, const char *body)
{
    set(base + 0x09, IMM, READ, body);
    set(base + 0x05, ZP, READ, body);
    set(base + 0x15, ZPX, READ, body);
    set(base + 0x0D, ABS, READ, body);
    set(base + 0x1D, ABSX, READ, body);
    set(base + 0x19, ABSY, READ, body);
    set(base + 0x01, IZX, READ, body);
    set(base + 0x11, IZY, READ, body);
}

void shift(int base, const char *body)
{
    set(base + 0x06, ZP, RMW, body);
    set(base + 0x16, ZPX, RMW, body);
    set(base + 0x0E, ABS, RMW, body);
    set(base + 0x1E, ABSX, RMW, body);
}

void combo(int base, const char *body)
{
    set(base + 0x03, IZX, RMW, body);
    set(base + 0x07, ZP, RMW, body);
    set(base + 0x0F, ABS, RMW, body);
    set(base + 0x13, IZY, RMW, body);
    set(base + 0x17, ZPX, RMW, body);
    set(base + 0x1B, ABSY, RMW, body);
    set(base + 0x1F, ABSX, RMW, body);
}

// Storage for bodies built from two parts (the combined read-modify-write operations).
std::vector<std::string> g_bodies;
const char *join(const char *a, const char *b)
{
    g_bodies.push_back(std::string(a) + " " + b);
    return g_bodies.back().c_str();
}

void build_ops()
{
    static bool built = false;
    if (built)
        return;
    built = true;
    g_bodies.reserve(16);
    group1(0x00, B_ORA);
    group1(0x20, B_AND);
    group1(0x40, B_EOR);
    group1(0x60, B_ADC);
    group1(0xA0, B_LDA);
    group1(0xC0, B_CMP);
    group1(0xE0, B_SBC);
    set(0xEB, IMM, READ, B_SBC);
    set(0x85, ZP, STORE, "cpu.a");
    set(0x95, ZPX, STORE, "cpu.a");
    set(0x8D, ABS, STORE, "cpu.a");
    set(0x9D, ABSX, STORE, "cpu.a");
    set(0x99, ABSY, STORE, "cpu.a");
    set(0x81, IZX, STORE, "cpu.a");
    set(0x91, IZY, STORE, "cpu.a");
    set(0x86, ZP, STORE, "cpu.x");
    set(0x96, ZPY, STORE, "cpu.x");
    set(0x8E, ABS, STORE, "cpu.x");
    set(0x84, ZP, STORE, "cpu.y");
    set(0x94, ZPX, STORE, "cpu.y");
    set(0x8C, ABS, STORE, "cpu.y");
    const char *sax = "(uint8_t)(cpu.a & cpu.x)";
    set(0x87, ZP, STORE, sax);
    set(0x97, ZPY, STORE, sax);
    set(0x8F, ABS, STORE, sax);
    set(0x83, IZX, STORE, sax);
    const char *ldx = "cpu.x = v; set_nz(v);";
    const char *ldy = "cpu.y = v; set_nz(v);";
    set(0xA2, IMM, READ, ldx);
    set(0xA6, ZP, READ, ldx);
    set(0xB6, ZPY, READ, ldx);
    set(0xAE, ABS, READ, ldx);
    set(0xBE, ABSY, READ, ldx);
    set(0xA0, IMM, READ, ldy);
    set(0xA4, ZP, READ, ldy);
    set(0xB4, ZPX, READ, ldy);
    set(0xAC, ABS, READ, ldy);
    set(0xBC, ABSX, READ, ldy);
    set(0xE0, IMM, READ, "cpu_compare(cpu.x, v);");
    set(0xE4, ZP, READ, "cpu_compare(cpu.x, v);");
    set(0xEC, ABS, READ, "cpu_compare(cpu.x, v);");
    set(0xC0, IMM, READ, "cpu_compare(cpu.y, v);");
    set(0xC4, ZP, READ, "cpu_compare(cpu.y, v);");
    set(0xCC, ABS, READ, "cpu_compare(cpu.y, v);");
    const char *bit = "cpu.flag_z = (cpu.a & v) == 0; cpu.flag_v = (v >> 6) & 1; cpu.flag_n = v >> 7;";
    set(0x24, ZP, READ, bit);
    set(0x2C, ABS, READ, bit);
    shift(0x00, B_ASL);
    shift(0x20, B_ROL);
    shift(0x40, B_LSR);
    shift(0x60, B_ROR);
    shift(0xC0, "v--; set_nz(v);");
    shift(0xE0, "v++; set_nz(v);");
    set(0x0A, IMP, IMPL, "{ uint8_t v = cpu.a; cpu.flag_c = v >> 7; v = (uint8_t)(v << 1); set_nz(v); cpu.a = v; }");
    set(0x2A, IMP, IMPL,
        "{ uint8_t v = cpu.a; uint8_t c = cpu.flag_c; cpu.flag_c = v >> 7; v = (uint8_t)(v << 1 | c); set_nz(v); cpu.a "
        "= v; }");
    set(0x4A, IMP, IMPL, "{ uint8_t v = cpu.a; cpu.flag_c = v & 1; v = (uint8_t)(v >> 1); set_nz(v); cpu.a = v; }");
    set(0x6A, IMP, IMPL,
        "{ uint8_t v = cpu.a; uint8_t c = cpu.flag_c; cpu.flag_c = v & 1; v = (uint8_t)(c << 7 | v >> 1); set_nz(v); "
        "cpu.a = v; }");
    set(0xAA, IMP, IMPL, "cpu.x = cpu.a; set_nz(cpu.x);");
    set(0xA8, IMP, IMPL, "cpu.y = cpu.a; set_nz(cpu.y);");
    set(0x8A, IMP, IMPL, "cpu.a = cpu.x; set_nz(cpu.a);");
    set(0x98, IMP, IMPL, "cpu.a = cpu.y; set_nz(cpu.a);");
    set(0xBA, IMP, IMPL, "cpu.x = cpu.s; set_nz(cpu.x);");
    set(0x9A, IMP, IMPL, "cpu.s = cpu.x;");
    set(0xE8, IMP, IMPL, "cpu.x++; set_nz(cpu.x);");
    set(0xC8, IMP, IMPL, "cpu.y++; set_nz(cpu.y);");
    set(0xCA, IMP, IMPL, "cpu.x--; set_nz(cpu.x);");
    set(0x88, IMP, IMPL, "cpu.y--; set_nz(cpu.y);");
    set(0x18, IMP, IMPL, "cpu.flag_c = 0;");
    set(0x38, IMP, IMPL, "cpu.flag_c = 1;");
    set(0x58, IMP, IMPL, "cpu.flag_i = 0;");
    set(0x78, IMP, IMPL, "cpu.flag_i = 1;");
    set(0xB8, IMP, IMPL, "cpu.flag_v = 0;");
    set(0xD8, IMP, IMPL, "cpu.flag_d = 0;");
    set(0xF8, IMP, IMPL, "cpu.flag_d = 1;");
    for (int op : {0xEA, 0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA})
        set(op, IMP, IMPL, "");
    combo(0x00, join(B_ASL, B_ORA));
    combo(0x20, join(B_ROL, B_AND));
    combo(0x40, join(B_LSR, B_EOR));
    combo(0x60, join(B_ROR, B_ADC));
    combo(0xC0, "v--; cpu_compare(cpu.a, v);");
    combo(0xE0, "v++; cpu_sbc(v);");
    const char *lax = "cpu.a = cpu.x = v; set_nz(v);";
    set(0xA7, ZP, READ, lax);
    set(0xB7, ZPY, READ, lax);
    set(0xAF, ABS, READ, lax);
    set(0xBF, ABSY, READ, lax);
    set(0xA3, IZX, READ, lax);
    set(0xB3, IZY, READ, lax);
    set(0xBB, ABSY, READ, "cpu.a = cpu.x = cpu.s = (uint8_t)(v & cpu.s); set_nz(cpu.a);");
    set(0x0B, IMM, READ, "cpu.a &= v; set_nz(cpu.a); cpu.flag_c = cpu.flag_n;");
    set(0x2B, IMM, READ, "cpu.a &= v; set_nz(cpu.a); cpu.flag_c = cpu.flag_n;");
    set(0x4B, IMM, READ, "{ uint8_t t = cpu.a & v; cpu.flag_c = t & 1; cpu.a = (uint8_t)(t >> 1); set_nz(cpu.a); }");
    set(0x6B, IMM, READ,
        "{ uint8_t t = cpu.a & v; cpu.a = (uint8_t)(cpu.flag_c << 7 | t >> 1); set_nz(cpu.a); cpu.flag_c = (cpu.a >> "
        "6) & 1; cpu.flag_v = ((cpu.a >> 6) ^ (cpu.a >> 5)) & 1; }");
    set(0x8B, IMM, READ, "cpu.a = cpu.x & v; set_nz(cpu.a);");
    set(0xAB, IMM, READ, "cpu.a = cpu.x = v; set_nz(v);");
    set(0xCB, IMM, READ,
        "{ uint8_t t = cpu.a & cpu.x; cpu.x = (uint8_t)(t - v); cpu.flag_c = t >= v; cpu.flag_z = t == v; cpu.flag_n = "
        "cpu.x >> 7; }");
    for (int op : {0x80, 0x82, 0x89, 0xC2, 0xE2})
        set(op, IMM, READ, "(void)v;");
    for (int op : {0x04, 0x44, 0x64})
        set(op, ZP, READ, "(void)v;");
    for (int op : {0x14, 0x34, 0x54, 0x74, 0xD4, 0xF4})
        set(op, ZPX, READ, "(void)v;");
    set(0x0C, ABS, READ, "(void)v;");
    for (int op : {0x1C, 0x3C, 0x5C, 0x7C, 0xDC, 0xFC})
        set(op, ABSX, READ, "(void)v;");
}

struct Ctx {
    const Image &image;
    const Pair &pair;
    std::set<uint16_t> in_chunk;   // entry addresses of this chunk
    std::set<uint16_t> hook_sites; // declared sites of this pair
};

// The byte the translation assumes at a CPU address of this pair's slot (the next bank beyond
// the edge), or -1 when the address lies outside the slot and its successor.
int byte_at(const Ctx &c, uint16_t address)
{
    int slot_base = 0x8000 + c.pair.slot * 0x1000;
    int d = (int)address - slot_base;
    if (d < 0 || d >= 0x2000 || (d >= 0x1000 && c.pair.slot == 7))
        return -1;
    return pair_byte(c.image, c.pair.bank, (uint32_t)d);
}

bool in_slot(const Ctx &c, uint16_t address) { return address >= 0x8000 && ((address >> 12) & 7) == c.pair.slot; }

// A discarded read of the instruction stream.
std::string dummy_stream(const Ctx &c, uint16_t address, int poll)
{
    int b = byte_at(c, address);
    if (!in_slot(c, address) || b < 0)
        return fmt("cpu_read_checked_rom(0x%04X, %d);", address, poll);
    return fmt("dummy_stream<CHECKED>(0x%04X, 0x%02X, %d);", address, b, poll);
}

std::string flow_to(const Ctx &c, uint16_t target)
{
    if (c.in_chunk.count(target))
        return fmt("goto L_%04X;", target);
    return fmt("cpu.pc = 0x%04X; return;", target);
}

// Effective-address code of the store and modify classes; leaves `ea` declared.
std::string ea_code(const Insn &in, Mode m)
{
    uint16_t a = in.address;
    uint8_t zp = in.bytes[1];
    uint16_t abs = (uint16_t)(in.bytes[1] | in.bytes[2] << 8);
    std::string s;
    switch (m) {
    case ZP:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); const uint16_t ea = 0x%02X;", a + 1, zp, zp);
    case ZPX:
    case ZPY:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read(0x%02X, 0); "
                   "const uint16_t ea = (uint8_t)(0x%02X + cpu.%s);",
                   a + 1, zp, zp, zp, m == ZPX ? "x" : "y");
    case ABS:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read_rom(0x%04X, 0x%02X, 0); "
                   "const uint16_t ea = 0x%04X;",
                   a + 1, in.bytes[1], a + 2, in.bytes[2], abs);
    case ABSX:
    case ABSY:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read_rom(0x%04X, 0x%02X, 0); "
                   "const uint16_t ea = (uint16_t)(0x%04X + cpu.%s); "
                   "(void)cpu_read((uint16_t)(0x%04X | (ea & 0xFF)), 0);",
                   a + 1, in.bytes[1], a + 2, in.bytes[2], abs, m == ABSX ? "x" : "y", abs & 0xFF00);
    case IZX:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read(0x%02X, 0); "
                   "const uint8_t p = (uint8_t)(0x%02X + cpu.x); const uint8_t lo = cpu_read(p, 0); "
                   "const uint8_t hi = cpu_read((uint8_t)(p + 1), 0); "
                   "const uint16_t ea = (uint16_t)(hi << 8 | lo);",
                   a + 1, zp, zp, zp);
    case IZY:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); const uint8_t lo = cpu_read(0x%02X, 0); "
                   "const uint8_t hi = cpu_read(0x%02X, 0); const uint16_t base = (uint16_t)(hi << 8 | lo); "
                   "const uint16_t ea = (uint16_t)(base + cpu.y); "
                   "(void)cpu_read((uint16_t)((base & 0xFF00) | (ea & 0xFF)), 0);",
                   a + 1, zp, zp, (uint8_t)(zp + 1));
    default:
        return s;
    }
}

// Operand read of the read class; leaves `v` declared.
std::string read_code(const Insn &in, Mode m)
{
    uint16_t a = in.address;
    uint8_t zp = in.bytes[1];
    uint16_t abs = (uint16_t)(in.bytes[1] | in.bytes[2] << 8);
    switch (m) {
    case IMM:
        return fmt("uint8_t v = cpu_read_rom(0x%04X, 0x%02X, 5);", a + 1, zp);
    case ZP:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); uint8_t v = cpu_read(0x%02X, 5); "
                   "v = cpu_ram_read_value(0x%04X, 0x%02X, v);",
                   a + 1, zp, zp, a, zp);
    case ZPX:
    case ZPY:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read(0x%02X, 0); "
                   "const uint16_t ea = (uint8_t)(0x%02X + cpu.%s); uint8_t v = cpu_read(ea, 5); "
                   "v = cpu_ram_read_value(0x%04X, ea, v);",
                   a + 1, zp, zp, zp, m == ZPX ? "x" : "y", a);
    case ABS:
        if (abs < 0x2000)
            return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read_rom(0x%04X, 0x%02X, 0); "
                       "uint8_t v = cpu_read(0x%04X, 5); v = cpu_ram_read_value(0x%04X, 0x%04X, v);",
                       a + 1, in.bytes[1], a + 2, in.bytes[2], abs, a, abs);
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read_rom(0x%04X, 0x%02X, 0); "
                   "uint8_t v = cpu_read(0x%04X, 5);",
                   a + 1, in.bytes[1], a + 2, in.bytes[2], abs);
    case ABSX:
    case ABSY:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read_rom(0x%04X, 0x%02X, 0); "
                   "const uint16_t ea = (uint16_t)(0x%04X + cpu.%s); "
                   "if ((ea & 0xFF00) != 0x%04X) (void)cpu_read((uint16_t)(ea - 0x100), 0); "
                   "uint8_t v = cpu_read(ea, 5); if (ea < 0x2000) v = cpu_ram_read_value(0x%04X, ea, v);",
                   a + 1, in.bytes[1], a + 2, in.bytes[2], abs, m == ABSX ? "x" : "y", abs & 0xFF00, a);
    case IZX:
        return ea_code(in, IZX) +
               fmt(" uint8_t v = cpu_read(ea, 5); if (ea < 0x2000) v = cpu_ram_read_value(0x%04X, ea, v);", a);
    case IZY:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); const uint8_t lo = cpu_read(0x%02X, 0); "
                   "const uint8_t hi = cpu_read(0x%02X, 0); const uint16_t base = (uint16_t)(hi << 8 | lo); "
                   "const uint16_t ea = (uint16_t)(base + cpu.y); "
                   "if ((base ^ ea) & 0xFF00) (void)cpu_read((uint16_t)(ea - 0x100), 0); "
                   "uint8_t v = cpu_read(ea, 5); if (ea < 0x2000) v = cpu_ram_read_value(0x%04X, ea, v);",
                   a + 1, zp, zp, (uint8_t)(zp + 1), a);
    default:
        return "";
    }
}

// The statements of one instruction after its opcode fetch, ending in its control flow.
// `falls` tells whether the next label emitted is the fall-through address.
std::string body_code(const Ctx &c, const Insn &in, bool falls)
{
    const uint16_t a = in.address;
    const uint16_t next = (uint16_t)(a + in.length);
    const uint16_t operand = (uint16_t)(in.bytes[1] | in.bytes[2] << 8);
    const std::string fall = falls && c.in_chunk.count(next) ? "" : flow_to(c, next);
    const OpInfo &info = g_ops[in.op];
    switch (in.op) {
    case 0x48:
        return dummy_stream(c, a + 1, 0) + " cpu_write((uint16_t)(0x100 | cpu.s), cpu.a, 5); cpu.s--; " + fall;
    case 0x08:
        return dummy_stream(c, a + 1, 0) + " cpu_write((uint16_t)(0x100 | cpu.s), cpu_get_p(1), 5); cpu.s--; " + fall;
    case 0x68:
    case 0x28:
        return dummy_stream(c, a + 1, 0) +
               " (void)cpu_read((uint16_t)(0x100 | cpu.s), 0); cpu.s++; "
               "const uint8_t v = cpu_read((uint16_t)(0x100 | cpu.s), 5); " +
               (in.op == 0x68 ? "cpu.a = v; set_nz(v); " : "cpu_set_status(v); ") + fall;
    case 0x20:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read((uint16_t)(0x100 | cpu.s), 0); "
                   "cpu_write((uint16_t)(0x100 | cpu.s), 0x%02X, 0); cpu.s--; "
                   "cpu_write((uint16_t)(0x100 | cpu.s), 0x%02X, 0); cpu.s--; "
                   "(void)cpu_read_rom(0x%04X, 0x%02X, 5); ",
                   a + 1, in.bytes[1], (a + 2) >> 8, (a + 2) & 0xFF, a + 2, in.bytes[2]) +
               flow_to(c, operand);
    case 0x60:
        return dummy_stream(c, a + 1, 0) + " (void)cpu_read((uint16_t)(0x100 | cpu.s), 0); "
                                           "const uint8_t lo = cpu_read((uint16_t)(0x100 | (uint8_t)(cpu.s + 1)), 0); "
                                           "const uint8_t hi = cpu_read((uint16_t)(0x100 | (uint8_t)(cpu.s + 2)), 0); "
                                           "const uint16_t ret = (uint16_t)(hi << 8 | lo); (void)cpu_read(ret, 5); "
                                           "cpu.s = (uint8_t)(cpu.s + 2); cpu.pc = (uint16_t)(ret + 1); "
                                           "if (rez_cpu_rts_observer) rez_cpu_rts_observer(); return;";
    case 0x40:
        return dummy_stream(c, a + 1, 0) +
               " (void)cpu_read((uint16_t)(0x100 | cpu.s), 0); "
               "cpu_set_status(cpu_read((uint16_t)(0x100 | (uint8_t)(cpu.s + 1)), 0)); "
               "const uint8_t lo = cpu_read((uint16_t)(0x100 | (uint8_t)(cpu.s + 2)), 0); "
               "const uint8_t hi = cpu_read((uint16_t)(0x100 | (uint8_t)(cpu.s + 3)), 5); "
               "cpu.s = (uint8_t)(cpu.s + 3); hr_int_leave(); cpu.pc = (uint16_t)(hi << 8 | lo); return;";
    case 0x4C:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read_rom(0x%04X, 0x%02X, 5); ", a + 1, in.bytes[1],
                   a + 2, in.bytes[2]) +
               flow_to(c, operand);
    case 0x6C:
        return fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read_rom(0x%04X, 0x%02X, 0); "
                   "const uint8_t lo = cpu_read(0x%04X, 0); const uint8_t hi = cpu_read(0x%04X, 5); "
                   "cpu.pc = (uint16_t)(hi << 8 | lo); return;",
                   a + 1, in.bytes[1], a + 2, in.bytes[2], operand, (operand & 0xFF00) | ((operand + 1) & 0xFF));
    case 0x93:
        return ea_code(in, IZY) +
               fmt(" unstable_store(0x%04X, base, ea, (uint8_t)(cpu.a & (cpu.x | 0xF5)), cpu.x); ", a) + fall;
    case 0x9F:
    case 0x9E:
    case 0x9B:
    case 0x9C: {
        bool x_index = in.op == 0x9C;
        std::string s = fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 0); (void)cpu_read_rom(0x%04X, 0x%02X, 0); "
                            "const uint16_t base = 0x%04X; const uint16_t ea = (uint16_t)(base + cpu.%s); "
                            "(void)cpu_read((uint16_t)(0x%04X | (ea & 0xFF)), 0); ",
                            a + 1, in.bytes[1], a + 2, in.bytes[2], operand, x_index ? "x" : "y", operand & 0xFF00);
        if (in.op == 0x9F)
            s += fmt("unstable_store(0x%04X, base, ea, (uint8_t)(cpu.a & (cpu.x | 0xF5)), cpu.x); ", a);
        else if (in.op == 0x9E)
            s += fmt("unstable_store(0x%04X, base, ea, cpu.x, cpu.x); ", a);
        else if (in.op == 0x9B)
            s += fmt(
                "cpu.s = cpu.a & cpu.x; unstable_store(0x%04X, base, ea, (uint8_t)(cpu.a & (cpu.x | 0xF5)), cpu.x); ",
                a);
        else
            s += fmt("unstable_store(0x%04X, base, ea, cpu.y, cpu.y); ", a);
        return s + fall;
    }
    default:
        break;
    }
    if ((in.op & 0x1F) == 0x10) {
        static const char *conds[8] = {"!cpu.flag_n", "cpu.flag_n", "!cpu.flag_v", "cpu.flag_v",
                                       "!cpu.flag_c", "cpu.flag_c", "!cpu.flag_z", "cpu.flag_z"};
        uint16_t target = (uint16_t)(next + (int8_t)in.bytes[1]);
        std::string taken = fmt("(void)cpu_read_rom(0x%04X, 0x%02X, 1); ", a + 1, in.bytes[1]);
        if (((next ^ target) & 0xFF00) == 0)
            taken += dummy_stream(c, next, 4);
        else
            taken += dummy_stream(c, next, 0) + " " + dummy_stream(c, (uint16_t)((next & 0xFF00) | (target & 0xFF)), 6);
        return fmt("if (%s) { ", conds[in.op >> 5]) + taken + " " + flow_to(c, target) +
               fmt(" } (void)cpu_read_rom(0x%04X, 0x%02X, 5); ", a + 1, in.bytes[1]) + fall;
    }
    switch (info.cls) {
    case READ:
        return read_code(in, info.mode) + " " + info.body + " " + fall;
    case STORE:
        return ea_code(in, info.mode) + fmt(" cpu_ram_write(0x%04X, ea, %s, 5); ", a, info.body) + fall;
    case RMW:
        return ea_code(in, info.mode) +
               fmt(" uint8_t v = cpu_read(ea, 0); if (ea < 0x2000) v = cpu_ram_rmw_value(0x%04X, ea, v); "
                   "cpu_ram_write(0x%04X, ea, v, 0); ",
                   a, a) +
               info.body + fmt(" cpu_ram_write(0x%04X, ea, v, 5); ", a) + fall;
    case IMPL:
        return dummy_stream(c, a + 1, 5) + " " + info.body + " " + fall;
    default:
        return fmt("cpu.pc = 0x%04X; return;", a); // not reached: every decoded opcode is known
    }
}

// --- Straight runs ---------------------------------------------------------------------------
// The run form of an instruction: the cycles from its opcode fetch on that touch only RAM and
// ROM are charged at once (run_charge) and performed directly; cycles that may reach anything
// else follow through the per-cycle helpers. Only cycles that the per-cycle helpers would count
// belong to a run, so both forms count and clock the same cycles. Empty when the instruction has
// no run form; otherwise every path that took the run ends in the instruction's control flow.

// A dummy read of the instruction stream that a run may hold: the translated byte is known.
bool stream_known(const Ctx &c, uint16_t address) { return in_slot(c, address) && byte_at(c, address) >= 0; }

std::string rom_last(uint16_t address, uint8_t byte)
{
    return fmt("run_last(0x%04X, rom_value(0x%04X, 0x%02X), 1);", address, address, byte);
}

std::string fast_read(const Insn &in, Mode m, const char *body, const std::string &next)
{
    const uint16_t a = in.address;
    const uint8_t zp = in.bytes[1];
    const uint16_t abs = (uint16_t)(in.bytes[1] | in.bytes[2] << 8);
    const char *idx = (m == ZPX || m == ABSX) ? "x" : "y";
    switch (m) {
    case IMM:
        return fmt("if (run_charge(2)) { uint8_t v = rom_value(0x%04X, 0x%02X); run_last(0x%04X, v, 1); ", a + 1, zp,
                   a + 1) +
               body + " " + next + " }";
    case ZP:
        return fmt("if (run_charge(3)) { uint8_t v = ram_at(0x%02X); run_last(0x%02X, v, 1); "
                   "v = cpu_ram_read_value(0x%04X, 0x%02X, v); ",
                   zp, zp, a, zp) +
               body + " " + next + " }";
    case ZPX:
    case ZPY:
        return fmt("if (run_charge(4)) { const uint16_t ea = (uint8_t)(0x%02X + cpu.%s); uint8_t v = ram_at(ea); "
                   "run_last(ea, v, 1); v = cpu_ram_read_value(0x%04X, ea, v); ",
                   zp, idx, a) +
               body + " " + next + " }";
    case ABS:
        if (abs < 0x2000)
            return fmt("if (run_charge(4)) { uint8_t v = ram_at(0x%04X); run_last(0x%04X, v, 1); "
                       "v = cpu_ram_read_value(0x%04X, 0x%04X, v); ",
                       abs, abs, a, abs) +
                   body + " " + next + " }";
        return "if (run_charge(3)) { " + rom_last(a + 2, in.bytes[2]) + fmt(" uint8_t v = cpu_read(0x%04X, 5); ", abs) +
               body + " " + next + " }";
    case ABSX:
    case ABSY:
        if (abs <= 0x1F00)
            return fmt("{ const uint16_t ea = (uint16_t)(0x%04X + cpu.%s); "
                       "if (run_charge((ea & 0xFF00) != 0x%04X ? 5 : 4)) { uint8_t v = ram_at(ea); run_last(ea, v, 1); "
                       "v = cpu_ram_read_value(0x%04X, ea, v); ",
                       abs, idx, abs & 0xFF00, a) +
                   body + " " + next + " } }";
        return "if (run_charge(3)) { " + rom_last(a + 2, in.bytes[2]) +
               fmt(" const uint16_t ea = (uint16_t)(0x%04X + cpu.%s); "
                   "if ((ea & 0xFF00) != 0x%04X) (void)cpu_read((uint16_t)(ea - 0x100), 0); "
                   "uint8_t v = cpu_read(ea, 5); if (ea < 0x2000) v = cpu_ram_read_value(0x%04X, ea, v); ",
                   abs, idx, abs & 0xFF00, a) +
               body + " " + next + " }";
    case IZX:
        return fmt("{ const uint8_t p = (uint8_t)(0x%02X + cpu.x); const uint8_t hi = ram_at((uint8_t)(p + 1)); "
                   "const uint16_t ea = (uint16_t)(hi << 8 | ram_at(p)); "
                   "if (ea < 0x2000) { if (run_charge(6)) { uint8_t v = ram_at(ea); run_last(ea, v, 1); "
                   "v = cpu_ram_read_value(0x%04X, ea, v); ",
                   zp, a) +
               body + " " + next +
               " } } else if (run_charge(5)) { run_last((uint8_t)(p + 1), hi, 1); uint8_t v = cpu_read(ea, 5); " +
               body + " " + next + " } }";
    case IZY:
        return fmt("{ const uint8_t hi = ram_at(0x%02X); const uint16_t base = (uint16_t)(hi << 8 | ram_at(0x%02X)); "
                   "const uint16_t ea = (uint16_t)(base + cpu.y); const bool cross = ((base ^ ea) & 0xFF00) != 0; "
                   "if (ea < 0x2000 && (!cross || (uint16_t)(ea - 0x100) < 0x2000)) { "
                   "if (run_charge(cross ? 6 : 5)) { uint8_t v = ram_at(ea); run_last(ea, v, 1); "
                   "v = cpu_ram_read_value(0x%04X, ea, v); ",
                   (uint8_t)(zp + 1), zp, a) +
               body + " " + next +
               fmt(" } } else if (run_charge(4)) { run_last(0x%02X, hi, 1); "
                   "if (cross) (void)cpu_read((uint16_t)(ea - 0x100), 0); "
                   "uint8_t v = cpu_read(ea, 5); if (ea < 0x2000) v = cpu_ram_read_value(0x%04X, ea, v); ",
                   (uint8_t)(zp + 1), a) +
               body + " " + next + " } }";
    default:
        return "";
    }
}

std::string fast_store(const Insn &in, Mode m, const char *value, const std::string &next)
{
    const uint16_t a = in.address;
    const uint8_t zp = in.bytes[1];
    const uint16_t abs = (uint16_t)(in.bytes[1] | in.bytes[2] << 8);
    const char *idx = (m == ZPX || m == ABSX) ? "x" : "y";
    const std::string put = fmt("{ const uint8_t w = %s; ram_set(ea, w); run_last(ea, w, 2); ", value) + next + " }";
    switch (m) {
    case ZP:
        return fmt("{ const uint16_t ea = 0x%02X; if (ram_write_free(ea) && run_charge(3)) ", zp) + put + " }";
    case ZPX:
    case ZPY:
        return fmt("{ const uint16_t ea = (uint8_t)(0x%02X + cpu.%s); if (ram_write_free(ea) && run_charge(4)) ", zp,
                   idx) +
               put + " }";
    case ABS:
        if (abs < 0x2000)
            return fmt("{ const uint16_t ea = 0x%04X; if (ram_write_free(ea) && run_charge(4)) ", abs) + put + " }";
        return "if (run_charge(3)) { " + rom_last(a + 2, in.bytes[2]) +
               fmt(" cpu_ram_write(0x%04X, 0x%04X, %s, 5); ", a, abs, value) + next + " }";
    case ABSX:
    case ABSY:
        if (abs <= 0x1F00)
            return fmt("{ const uint16_t ea = (uint16_t)(0x%04X + cpu.%s); if (ram_write_free(ea) && run_charge(5)) ",
                       abs, idx) +
                   put + " }";
        return "if (run_charge(3)) { " + rom_last(a + 2, in.bytes[2]) +
               fmt(" const uint16_t ea = (uint16_t)(0x%04X + cpu.%s); (void)cpu_read((uint16_t)(0x%04X | (ea & 0xFF)), "
                   "0); "
                   "cpu_ram_write(0x%04X, ea, %s, 5); ",
                   abs, idx, abs & 0xFF00, a, value) +
               next + " }";
    case IZX:
        return fmt("{ const uint8_t p = (uint8_t)(0x%02X + cpu.x); const uint8_t hi = ram_at((uint8_t)(p + 1)); "
                   "const uint16_t ea = (uint16_t)(hi << 8 | ram_at(p)); "
                   "if (ea < 0x2000 && ram_write_free(ea)) { if (run_charge(6)) ",
                   zp) +
               put +
               fmt(" } else if (run_charge(5)) { run_last((uint8_t)(p + 1), hi, 1); cpu_ram_write(0x%04X, ea, %s, 5); ",
                   a, value) +
               next + " } }";
    case IZY:
        return fmt("{ const uint8_t hi = ram_at(0x%02X); const uint16_t base = (uint16_t)(hi << 8 | ram_at(0x%02X)); "
                   "const uint16_t ea = (uint16_t)(base + cpu.y); const uint16_t fix = (uint16_t)((base & 0xFF00) | "
                   "(ea & 0xFF)); "
                   "if (ea < 0x2000 && fix < 0x2000 && ram_write_free(ea)) { if (run_charge(6)) ",
                   (uint8_t)(zp + 1), zp) +
               put +
               fmt(" } else if (run_charge(4)) { run_last(0x%02X, hi, 1); (void)cpu_read(fix, 0); "
                   "cpu_ram_write(0x%04X, ea, %s, 5); ",
                   (uint8_t)(zp + 1), a, value) +
               next + " } }";
    default:
        return "";
    }
}

std::string fast_rmw(const Insn &in, Mode m, const char *body, const std::string &next)
{
    const uint8_t zp = in.bytes[1];
    const uint16_t abs = (uint16_t)(in.bytes[1] | in.bytes[2] << 8);
    const char *idx = (m == ZPX || m == ABSX) ? "x" : "y";
    std::string ea;
    unsigned cycles = 0;
    switch (m) {
    case ZP:
        ea = fmt("0x%02X", zp);
        cycles = 5;
        break;
    case ZPX:
        ea = fmt("(uint8_t)(0x%02X + cpu.x)", zp);
        cycles = 6;
        break;
    case ABS:
        if (abs >= 0x2000)
            return "";
        ea = fmt("0x%04X", abs);
        cycles = 6;
        break;
    case ABSX:
    case ABSY:
        if (abs > 0x1F00)
            return "";
        ea = fmt("(uint16_t)(0x%04X + cpu.%s)", abs, idx);
        cycles = 7;
        break;
    default:
        return "";
    }
    return fmt("{ const uint16_t ea = %s; if (ram_write_free(ea) && run_charge(%u)) { uint8_t v = ram_at(ea); ",
               ea.c_str(), cycles) +
           body + " ram_set(ea, v); run_last(ea, v, 2); " + next + " } }";
}

std::string fast_code(const Ctx &c, const Insn &in, const std::string &next)
{
    const uint16_t a = in.address;
    const uint16_t after = (uint16_t)(a + in.length);
    const uint16_t operand = (uint16_t)(in.bytes[1] | in.bytes[2] << 8);
    const OpInfo &info = g_ops[in.op];
    const bool dummy_known = stream_known(c, (uint16_t)(a + 1));
    const uint8_t dummy = dummy_known ? (uint8_t)byte_at(c, (uint16_t)(a + 1)) : 0;
    const std::string dummy_last = rom_last((uint16_t)(a + 1), dummy);
    switch (in.op) {
    case 0x48:
    case 0x08:
        if (!dummy_known)
            return "";
        return fmt("{ const uint16_t sp = (uint16_t)(0x100 | cpu.s); if (ram_store_free(sp) && run_charge(3)) { "
                   "const uint8_t w = %s; ram_set(sp, w); run_last(sp, w, 2); cpu.s--; ",
                   in.op == 0x48 ? "cpu.a" : "cpu_get_p(1)") +
               next + " } }";
    case 0x68:
    case 0x28:
        if (!dummy_known)
            return "";
        return std::string("if (run_charge(4)) { const uint16_t sp = (uint16_t)(0x100 | (uint8_t)(cpu.s + 1)); "
                           "const uint8_t v = ram_at(sp); run_last(sp, v, 1); cpu.s++; ") +
               (in.op == 0x68 ? "cpu.a = v; set_nz(v); " : "cpu_set_status(v); ") + next + " }";
    case 0x20:
        return fmt("{ const uint16_t s1 = (uint16_t)(0x100 | cpu.s), s2 = (uint16_t)(0x100 | (uint8_t)(cpu.s - 1)); "
                   "if (ram_store_free(s1) && ram_store_free(s2) && run_charge(6)) { ram_set(s1, 0x%02X); ram_set(s2, "
                   "0x%02X); "
                   "cpu.s = (uint8_t)(cpu.s - 2); ",
                   (a + 2) >> 8, (a + 2) & 0xFF) +
               rom_last((uint16_t)(a + 2), in.bytes[2]) + " " + flow_to(c, operand) + " } }";
    case 0x60:
        if (!dummy_known)
            return "";
        return "if (run_charge(5)) { const uint8_t lo = ram_at((uint16_t)(0x100 | (uint8_t)(cpu.s + 1))); "
               "const uint16_t sp = (uint16_t)(0x100 | (uint8_t)(cpu.s + 2)); const uint8_t hi = ram_at(sp); "
               "run_last(sp, hi, 1); const uint16_t ret = (uint16_t)(hi << 8 | lo); (void)cpu_read(ret, 5); "
               "cpu.s = (uint8_t)(cpu.s + 2); cpu.pc = (uint16_t)(ret + 1); "
               "if (rez_cpu_rts_observer) rez_cpu_rts_observer(); return; }";
    case 0x40:
        // The status byte may clear the I flag and so end a masked-IRQ interval: the run ends
        // with it, and the return address follows cycle by cycle.
        if (!dummy_known)
            return "";
        return "if (run_charge(4)) { const uint16_t sp = (uint16_t)(0x100 | (uint8_t)(cpu.s + 1)); "
               "const uint8_t p = ram_at(sp); run_last(sp, p, 1); cpu_set_status(p); "
               "const uint8_t lo = cpu_read((uint16_t)(0x100 | (uint8_t)(cpu.s + 2)), 0); "
               "const uint8_t hi = cpu_read((uint16_t)(0x100 | (uint8_t)(cpu.s + 3)), 5); "
               "cpu.s = (uint8_t)(cpu.s + 3); hr_int_leave(); cpu.pc = (uint16_t)(hi << 8 | lo); return; }";
    case 0x4C:
        return "if (run_charge(3)) { " + rom_last((uint16_t)(a + 2), in.bytes[2]) + " " + flow_to(c, operand) + " }";
    case 0x6C: {
        const uint16_t high = (uint16_t)((operand & 0xFF00) | ((operand + 1) & 0xFF));
        if (operand < 0x2000)
            return fmt("if (run_charge(5)) { const uint8_t hi = ram_at(0x%04X); run_last(0x%04X, hi, 1); "
                       "cpu.pc = (uint16_t)(hi << 8 | ram_at(0x%04X)); return; }",
                       high, high, operand);
        return "if (run_charge(3)) { " + rom_last((uint16_t)(a + 2), in.bytes[2]) +
               fmt(" const uint8_t lo = cpu_read(0x%04X, 0); const uint8_t hi = cpu_read(0x%04X, 5); "
                   "cpu.pc = (uint16_t)(hi << 8 | lo); return; }",
                   operand, high);
    }
    case 0x93:
    case 0x9F:
    case 0x9E:
    case 0x9B:
    case 0x9C:
        return "";
    default:
        break;
    }
    if ((in.op & 0x1F) == 0x10) {
        static const char *conds[8] = {"!cpu.flag_n", "cpu.flag_n", "!cpu.flag_v", "cpu.flag_v",
                                       "!cpu.flag_c", "cpu.flag_c", "!cpu.flag_z", "cpu.flag_z"};
        const uint16_t target = (uint16_t)(after + (int8_t)in.bytes[1]);
        const uint16_t fix = (uint16_t)((after & 0xFF00) | (target & 0xFF));
        const bool cross = ((after ^ target) & 0xFF00) != 0;
        std::string s;
        if (stream_known(c, after) && (!cross || stream_known(c, fix))) {
            const uint16_t last = cross ? fix : after;
            s = fmt("if (%s) { if (run_charge(%d)) { ", conds[in.op >> 5], cross ? 4 : 3) +
                rom_last(last, (uint8_t)byte_at(c, last)) + " " + flow_to(c, target) + " } } else ";
        } else {
            s = fmt("if (!(%s)) ", conds[in.op >> 5]);
        }
        return s + "if (run_charge(2)) { " + rom_last((uint16_t)(a + 1), in.bytes[1]) + " " + next + " }";
    }
    switch (info.cls) {
    case READ:
        return fast_read(in, info.mode, info.body, next);
    case STORE:
        return fast_store(in, info.mode, info.body, next);
    case RMW:
        return fast_rmw(in, info.mode, info.body, next);
    case IMPL:
        if (!dummy_known)
            return "";
        return "if (run_charge(2)) { " + dummy_last + " " + info.body + " " + next + " }";
    default:
        return "";
    }
}

void emit_chunk(std::string &out, const Ctx &c, int window, const std::vector<const Insn *> &insns)
{
    const uint16_t base = (uint16_t)(0x8000 + c.pair.slot * 0x1000 + window * 0x400);
    const std::string name = fmt("s%d_%04X", c.pair.slot, base);
    out += fmt("template <bool PROFILE, bool CHECKED>\ninline void chunk_%s_t()\n{\n", name.c_str());
    out += "    switch (cpu.pc) {\n";
    for (const Insn *in : insns)
        out += fmt("    case 0x%04X: goto L_%04X;\n", in->address, in->address);
    out += "    default: return;\n    }\n";
    for (size_t i = 0; i < insns.size(); i++) {
        const Insn &in = *insns[i];
        const uint16_t a = in.address;
        bool falls = i + 1 < insns.size() && insns[i + 1]->address == (uint16_t)(a + in.length);
        out += fmt("L_%04X: {\n", a);
        out += fmt("    if (hw_frame_done) { cpu.pc = 0x%04X; return; }\n", a);
        if (c.hook_sites.count(a))
            out += fmt("    if (hook_due(0x%04X)) { rez_hook_hit = 1; cpu.pc = 0x%04X; return; }\n", a, a);
        out += fmt("    if constexpr (PROFILE) hr_fetch_pc(0x%04X);\n", a);
        if (in.op == 0x00) {
            out += fmt("    const bool pending = cpu_fetch_rom_path(0x%04X, 0x00); cpu.pc = 0x%04X; "
                       "cpu_interrupt(pending ? 0 : 1); return;\n}\n",
                       a, a);
            continue;
        }
        const std::string run = fast_code(c, in, flow_to(c, (uint16_t)(a + in.length)));
        if (!run.empty())
            out += "    if constexpr (!CHECKED) { " + run + " }\n";
        out += fmt("    if (cpu_fetch_rom_path(0x%04X, 0x%02X)) { cpu.pc = 0x%04X; cpu_interrupt(0); return; }\n", a,
                   in.op, a);
        out += "    " + body_code(c, in, falls) + "\n}\n";
    }
    out += "}\n";
    static const char *variants[4][2] = {{"", "false, false"},
                                         {"profile_", "true, false"},
                                         {"checked_", "false, true"},
                                         {"checked_profile_", "true, true"}};
    for (auto &v : variants)
        out += fmt("void chunk_%s%s() { chunk_%s_t<%s>(); }\n", v[0], name.c_str(), name.c_str(), v[1]);
    out += "\n";
}

std::string bytes_table(const uint8_t *data, size_t size)
{
    std::string s;
    for (size_t i = 0; i < size; i++) {
        if (i % 32 == 0)
            s += "    ";
        s += data[i] ? fmt("0x%02X,", data[i]) : std::string("0,");
        if (i % 32 == 31 || i + 1 == size)
            s += "\n";
    }
    return s;
}

std::string c_string(const std::string &v)
{
    std::string s = "\"";
    for (char ch : v) {
        if (ch == '"' || ch == '\\')
            s += '\\';
        if ((unsigned char)ch < 0x20)
            s += fmt("\\%03o", (unsigned char)ch);
        else
            s += ch;
    }
    return s + "\"";
}

bool store(const std::string &path, const std::string &text, std::string &error)
{
    // An unchanged file is left alone so that the build does not recompile it.
    std::string old;
    if (file_read(path, (uint64_t)text.size(), old) && old == text)
        return true;
    if (!vorel_atomic_file_store(path.c_str(), text.data(), text.size())) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

const char *HEADER_NOTE = "// Generated by rez_translate from the cartridge image and its translation description.\n"
                          "// Do not edit: regenerate instead.\n";

std::string bank_symbol(int bank) { return fmt("b%02X", bank); }

} // namespace

bool program_emit(const Image *image, const Description &desc, const Program &program, const std::string &dir,
                  uint32_t bank_files, std::string &error)
{
    build_ops();
    const bool empty = desc.program.empty() || !image;
    const std::string prefix = empty ? std::string("none") : desc.program;

    // Bank files.
    for (uint32_t bank = 0; bank < bank_files; bank++) {
        std::string out = HEADER_NOTE;
        std::vector<const Pair *> pairs;
        if (!empty)
            for (const Pair &p : program.pairs)
                if ((uint32_t)p.bank == bank && !p.insns.empty())
                    pairs.push_back(&p);
        if (!pairs.empty()) {
            out += fmt("// 4 KB PRG bank $%02X.\n", bank);
            out += "#include \"runtime/game_rez.h\"\n#include \"runtime/rez_chunk_bus.h\"\n\n";
            out += "namespace rez_chunk_bus {\nnamespace {\n\n";
            std::string tables;
            for (const Pair *p : pairs) {
                Ctx c{*image, *p, {}, {}};
                for (const HookSite &h : program.hooks)
                    if (h.bank == p->bank && ((h.address >> 12) & 7) == p->slot)
                        c.hook_sites.insert(h.address);
                uint8_t bits[512] = {};
                std::string chunk_names[4][4];
                for (int w = 0; w < 4; w++) {
                    std::vector<const Insn *> insns;
                    for (auto &kv : p->insns)
                        if (((kv.first & 0xFFF) >> 10) == w)
                            insns.push_back(&kv.second);
                    if (insns.empty())
                        continue;
                    c.in_chunk.clear();
                    for (const Insn *in : insns) {
                        c.in_chunk.insert(in->address);
                        uint32_t off = in->address & 0xFFFu;
                        bits[off >> 3] |= (uint8_t)(1u << (off & 7));
                    }
                    emit_chunk(out, c, w, insns);
                    uint16_t base = (uint16_t)(0x8000 + p->slot * 0x1000 + w * 0x400);
                    static const char *v[4] = {"", "profile_", "checked_", "checked_profile_"};
                    for (int k = 0; k < 4; k++)
                        chunk_names[k][w] = fmt("rez_chunk_bus::chunk_%ss%d_%04X", v[k], p->slot, base);
                }
                std::string sym = bank_symbol(p->bank) + fmt("_s%d", p->slot);
                tables += fmt("extern const uint8_t rez_bits_%s[512];\nconst uint8_t rez_bits_%s[512] = {\n",
                              sym.c_str(), sym.c_str());
                tables += bytes_table(bits, sizeof bits) + "};\n";
                static const char *tv[4] = {"", "profile_", "checked_", "checked_profile_"};
                for (int k = 0; k < 4; k++) {
                    tables +=
                        fmt("extern const rez_chunk_fn rez_chunks_%s%s[4];\nconst rez_chunk_fn rez_chunks_%s%s[4] = {",
                            tv[k], sym.c_str(), tv[k], sym.c_str());
                    for (int w = 0; w < 4; w++)
                        tables +=
                            (w ? ", " : "") + (chunk_names[k][w].empty() ? std::string("nullptr") : chunk_names[k][w]);
                    tables += "};\n";
                }
            }
            out += "} // namespace\n} // namespace rez_chunk_bus\n\n" + tables;
        } else {
            out += fmt("// 4 KB PRG bank $%02X: nothing translated.\n", bank);
        }
        if (!store(fmt("%s/%s_rez_%s.cpp", dir.c_str(), prefix.c_str(), bank_symbol((int)bank).c_str()), out, error))
            return false;
    }

    // The shared file.
    std::string out = HEADER_NOTE;
    out += "// Shared tables and the image description.\n#include \"runtime/game_rez.h\"\n\n";
    std::vector<std::string> rows[4];
    static const char *tv[4] = {"", "profile_", "checked_", "checked_profile_"};
    for (int k = 0; k < 4; k++)
        rows[k].assign(REZ_ROWS, "{}");
    std::vector<std::string> cross(REZ_ROWS * 2, "{}");
    if (!empty) {
        for (const Pair &p : program.pairs) {
            if (p.insns.empty())
                continue;
            std::string sym = bank_symbol(p.bank) + fmt("_s%d", p.slot);
            out += fmt("extern const uint8_t rez_bits_%s[512];\n", sym.c_str());
            for (int k = 0; k < 4; k++) {
                out += fmt("extern const rez_chunk_fn rez_chunks_%s%s[4];\n", tv[k], sym.c_str());
                // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): a small index of 0 or more
                rows[k][(size_t)(p.bank * 8 + p.slot)] =
                    fmt("{rez_bits_%s, rez_chunks_%s%s}", sym.c_str(), tv[k], sym.c_str());
            }
            for (auto &kv : p.insns) {
                const Insn &in = kv.second;
                uint32_t off = in.address & 0xFFFu;
                if (off < 0xFFE || !in.beyond)
                    continue;
                uint32_t pos = (uint32_t)(p.bank + 1) * BANK_SIZE;
                uint8_t b0 = in.bytes[in.length - in.beyond];
                uint8_t b1 = in.beyond == 2 ? in.bytes[2] : 0;
                // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): a small index of 0 or more
                cross[(size_t)((p.bank * 8 + p.slot) * 2 + (off - 0xFFE))] =
                    fmt("{0x%05X, %u, 1, {0x%02X, 0x%02X}}", pos, in.beyond, b0, b1);
            }
        }
        out += "\n";
    }
    static const char *names[4] = {"VIEWS", "PROFILE_VIEWS", "CHECKED_VIEWS", "CHECKED_PROFILE_VIEWS"};
    for (int k = 0; k < 4; k++) {
        out += fmt("const rez_view_row %s[REZ_NATIVE_VIEW_ROWS] = {\n", names[k]);
        for (size_t r = 0; r < REZ_ROWS; r += 8) {
            out += "   ";
            for (size_t j = r; j < r + 8; j++)
                out += " " + rows[k][j] + ",";
            out += "\n";
        }
        out += "};\n";
    }
    out += "const rez_cross_entry CROSS[REZ_NATIVE_CROSS_ENTRIES] = {\n";
    for (size_t r = 0; r < cross.size(); r += 16) {
        out += "   ";
        for (size_t j = r; j < r + 16; j++)
            out += " " + cross[j] + ",";
        out += "\n";
    }
    out += "};\n";
    std::vector<uint8_t> code(MAX_PRG / 8, 0);
    if (!empty)
        code = program.code_bytes;
    out += "const uint8_t PRG_CODE_BYTES[REZ_NATIVE_CODE_BYTES] = {\n" + bytes_table(code.data(), code.size()) + "};\n";
    out += "const uint64_t PRG_GUARD_HASH[REZ_NATIVE_WINDOWS] = {\n";
    for (uint32_t w = 0; w < MAX_PRG / 1024; w++) {
        uint64_t h = PL_FNV1A64_BASIS;
        uint32_t start = w * 1024;
        uint32_t bank_end = (start / BANK_SIZE + 1) * BANK_SIZE;
        uint32_t end = std::min(std::min(bank_end, (uint32_t)MAX_PRG), start + 0x402);
        if (!empty)
            for (uint32_t i = start; i < end; i++)
                if ((code[i >> 3] >> (i & 7)) & 1) {
                    uint8_t byte = i < image->prg.size() ? image->prg[i] : 0;
                    h = pl_fnv1a64(&byte, 1, h);
                }
        out += fmt("    0x%016llXull,\n", (unsigned long long)h);
    }
    out += "};\n\n";
    if (empty) {
        out += "const char *const rez_native_program_name = nullptr;\n"
               "const char *const rez_native_display_name = nullptr;\n"
               "const uint32_t rez_native_prg_hash = 0;\nconst uint32_t rez_native_cart_hash = 0;\n"
               "const uint8_t rez_native_console = 0;\n"
               "const char *const rez_native_mod_game_id = nullptr;\n"
               "const char *const rez_native_mod_target_crc32 = nullptr;\n";
    } else {
        out += "const char *const rez_native_program_name = " + c_string(desc.program) + ";\n";
        out += "const char *const rez_native_display_name = " +
               (desc.title.empty() ? std::string("nullptr") : c_string(desc.title)) + ";\n";
        out += fmt("const uint32_t rez_native_prg_hash = 0x%08Xu;\n", image->prg_hash);
        out += fmt("const uint32_t rez_native_cart_hash = 0x%08Xu;\n", image->cart_hash);
        out += fmt("const uint8_t rez_native_console = %d;\n", desc.console);
        out += "const char *const rez_native_mod_game_id = " +
               (desc.mod_game_id.empty() ? std::string("nullptr") : c_string(desc.mod_game_id)) + ";\n";
        out += fmt("const char *const rez_native_mod_target_crc32 = \"%08x\";\n", image->mod_crc32);
    }
    out += "const uint32_t rez_native_fds_bios_crc32 = 0;\nconst char *const rez_native_fds_image_path = nullptr;\n";
    const std::vector<HookSite> none;
    const std::vector<HookSite> &hooks = empty ? none : program.hooks;
    out += fmt("const rez_native_hook_site rez_native_hook_sites[%zu] = {\n", hooks.empty() ? (size_t)1 : hooks.size());
    for (const HookSite &h : hooks)
        out += fmt("    {%s, 0x%04X, %u, 0x%08Xu},\n", h.name.empty() ? "nullptr" : c_string(h.name).c_str(), h.address,
                   h.length, h.crc);
    if (hooks.empty())
        out += "    {},\n";
    out += "};\n";
    out += fmt("const uint32_t rez_native_hook_site_count = %zu;\n", hooks.size());
    out += "const rez_native_ram_view rez_native_ram_views[1] = {};\nconst uint32_t rez_native_ram_view_count = 0;\n";
    return store(fmt("%s/%s_rez.cpp", dir.c_str(), prefix.c_str()), out, error);
}

} // namespace rt

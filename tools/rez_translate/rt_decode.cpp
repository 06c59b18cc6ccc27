// Recursive-descent decoding: from the seeds, the word tables, the miss log and the vectors of
// every pair in slot 7, follow fall-through, branches, JMP and JSR (target and return) through
// the declared (bank, slot) pairs. A target in another slot is followed into the pair that keeps
// the bank layout contiguous ((bank + d, slot + d)), else into the only pair declared for that
// slot; otherwise it is left to the run-time lookup. JAM opcodes are never translated, nor
// instructions that would run past $FFFF or past the last bank.
#include "tools/rez_translate/rt_model.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "core/cpu6502.h"
#include "platform/pl_digest.h"

namespace rt {

namespace {

// The low nibble 2 column holds sixteen opcodes. LDX immediate ($A2) and the two-byte NOPs $82,
// $C2 and $E2 are ordinary instructions, which leaves twelve that lock up the CPU.
bool is_jam(uint8_t op) { return (op & 0x0F) == 0x02 && op != 0x82 && op != 0xA2 && op != 0xC2 && op != 0xE2; }

// A worklist decoder. Each work entry names a pair that is already in pairs, because decode_one
// looks it up with at(), which throws for a missing key. The set of pairs has to be complete
// before targets are pushed, since resolve() picks among the declared ones.
struct Decoder {
    explicit Decoder(const Image &i) : image(i) {}
    const Image &image;
    std::map<std::pair<int, int>, Pair> pairs;
    // One bit per PRG ROM byte, set by mark() for bytes that belong to a decoded instruction.
    std::vector<uint8_t> code_bytes = std::vector<uint8_t>(MAX_PRG / 8, 0);
    std::vector<std::tuple<int, int, uint16_t>> work;

    // The pair a target in slot `to` is taken to lie in when reached from (bank, slot).
    const Pair *resolve(int bank, int slot, uint16_t target) const
    {
        // Tested before the slot is derived, because masking with 7 drops the top address bit:
        // $6123 would otherwise pass for slot 6.
        if (target < 0x8000)
            return nullptr;
        int to = (target >> 12) & 7;
        // For example, bank 5 in slot 2 reaching $B123 gives slot 3, hence bank 6.
        int contiguous = bank + (to - slot);
        auto it = pairs.find({contiguous, to});
        if (contiguous >= 0 && it != pairs.end())
            return &it->second;
        const Pair *only = nullptr;
        for (auto &p : pairs)
            if (p.second.slot == to) {
                // Two candidate banks for the slot make the target ambiguous, so neither is
                // chosen.
                if (only)
                    return nullptr;
                only = &p.second;
            }
        return only;
    }
    // Queues the target in the pair resolve() picks, and drops it without an error when there is
    // none.
    void push_target(int bank, int slot, uint16_t target)
    {
        if (const Pair *p = resolve(bank, slot, target))
            work.emplace_back(p->bank, p->slot, target);
    }
    void mark(int bank, uint32_t offset, int count)
    {
        for (int i = 0; i < count; i++) {
            // The position is linear in the PRG ROM, so an instruction that crosses a bank end
            // marks its tail in the next bank. Bank 1, offset $234 is position $1234: byte $246,
            // bit 4.
            uint64_t pos = (uint64_t)bank * BANK_SIZE + offset + (uint32_t)i;
            if (pos < MAX_PRG)
                code_bytes[pos >> 3] |= (uint8_t)(1u << (pos & 7));
        }
    }
    // Decodes a single instruction and queues its successors. The instruction is stored only after
    // every check has passed, so a rejected address leaves no trace in the pair.
    void decode_one(int bank, int slot, uint16_t address)
    {
        Pair &pair = pairs.at({bank, slot});
        // This check ends loops and recursion in the translated code. It compares start addresses
        // only, so code entered in the middle of another instruction is decoded as well.
        if (pair.insns.count(address))
            return;
        uint32_t offset = address & 0xFFF;
        int op = pair_byte(image, bank, offset);
        if (op < 0 || is_jam((uint8_t)op))
            return;
        Insn in;
        in.address = address;
        in.op = (uint8_t)op;
        in.length = cpu6502_op_length[op];
        // A three-byte instruction at $FFFD still fits, while one at $FFFE would need $10000.
        if ((uint32_t)address + in.length - 1 > 0xFFFF)
            return;
        for (int i = 0; i < in.length; i++) {
            int b = pair_byte(image, bank, offset + (uint32_t)i);
            if (b < 0)
                return; // runs past the last bank
            in.bytes[i] = (uint8_t)b;
        }
        // Counts the bytes taken from the following bank: offset $FFE with length 3 gives 1.
        if (offset + in.length > 0x1000)
            in.beyond = (uint8_t)(offset + in.length - 0x1000);
        pair.insns[address] = in;
        mark(bank, offset, in.length);

        uint16_t next = (uint16_t)(address + in.length);
        // Read only by the JMP and JSR cases below, whose operand is a full little-endian address.
        uint16_t operand = (uint16_t)(in.bytes[1] | in.bytes[2] << 8);
        // A target in the current slot stays in the current bank. The $8000 test keeps a RAM
        // address with the same low slot bits from being taken for one.
        auto follow = [&](uint16_t target) {
            if (((target >> 12) & 7) == slot && target >= 0x8000)
                work.emplace_back(bank, slot, target);
            else
                push_target(bank, slot, target);
        };
        // These four end the path, as their successor is not encoded in the instruction. The BRK
        // handler is reached through the vector at $FFFE instead.
        switch (in.op) {
        case 0x00: // BRK
        case 0x40: // RTI
        case 0x60: // RTS
        case 0x6C: // JMP (indirect)
            return;
        case 0x4C:
            follow(operand);
            return;
        // The return address counts as code too, on the assumption that the callee comes back to
        // it.
        case 0x20:
            follow(operand);
            follow(next);
            return;
        default:
            break;
        }
        // Matches $10, $30 and so on up to $F0. The signed displacement counts from the next
        // instruction: $D0 $FE at $C000 has next = $C002 and target $C000.
        if ((in.op & 0x1F) == 0x10) { // branches
            follow((uint16_t)(next + (int8_t)in.bytes[1]));
            follow(next);
            return;
        }
        // After a one-byte instruction at $FFFF, next wraps to 0 and is dropped as an address
        // below $8000.
        follow(next);
    }
    void run()
    {
        // Taking the newest entry first affects only the order of work, not the result, since
        // pairs no longer change here and instructions are keyed by address.
        while (!work.empty()) {
            auto [bank, slot, address] = work.back();
            work.pop_back();
            decode_one(bank, slot, address);
        }
    }
};

bool read_miss_log(const std::string &path, std::vector<std::tuple<int, int, uint16_t>> &seeds, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot read the miss log";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.empty() || line[0] == '#')
            continue;
        unsigned bank = 0, address = 0, count = 0;
        // The count may be missing, as two converted fields are enough. "4k:7E:E016 3" seeds bank
        // $7E, slot 6, address $E016. The bank is held against MAX_BANKS here and against the real
        // image in program_decode.
        if (std::sscanf(line.c_str(), "4k:%x:%x %u", &bank, &address, &count) < 2 || bank >= MAX_BANKS ||
            address < 0x8000 || address > 0xFFFF) {
            error = path + ":" + std::to_string(number) + ": not a \"4k:BANK:ADDRESS count\" line";
            return false;
        }
        seeds.emplace_back((int)bank, (int)((address >> 12) & 7), (uint16_t)address);
    }
    return true;
}

} // namespace

// The phases depend on their order: pairs are declared first, then tables and vectors are resolved
// against them, then run() decodes, and only then can hooks be matched to instructions.
bool program_decode(const Image &image, const Description &desc, Program &program, std::string &error)
{
    Decoder d(image);
    // Declaring a pair twice is harmless, as emplace keeps the existing entry.
    auto declare = [&](int bank, int slot) {
        if ((uint32_t)bank < image.banks)
            d.pairs.emplace(std::make_pair(bank, slot), Pair{bank, slot, {}});
    };
    // Natural pairs: every bank in the slot it occupies when the PRG is mapped straight through
    // (images smaller than 32 KB mirror into every slot they repeat in).
    if (desc.natural_pairs)
        for (uint32_t b = 0; b < image.banks; b++)
            for (uint32_t s = 0; s < 8; s++)
                if (image.banks < 8 ? s % image.banks == b : s == b % 8)
                    declare((int)b, (int)s);
    for (auto &p : desc.pairs) {
        if ((uint32_t)p.first >= image.banks) {
            char text[96];
            std::snprintf(text, sizeof text, "bank $%02X is outside the PRG ROM (%u banks of 4 KB)", p.first,
                          image.banks);
            error = desc.path + ": " + text;
            return false;
        }
        declare(p.first, p.second);
    }
    std::vector<std::tuple<int, int, uint16_t>> seeds;
    for (const Seed &s : desc.seeds) {
        if ((uint32_t)s.bank >= image.banks) {
            error = desc.path + ":" + std::to_string(s.line) + ": seed outside the PRG ROM";
            return false;
        }
        seeds.emplace_back(s.bank, s.slot, s.address);
    }
    if (!desc.miss_log.empty() && !read_miss_log(desc.miss_log, seeds, error))
        return false;
    // Description seeds were range-checked above with their line number, so a failure here comes
    // from the miss log.
    for (auto &[bank, slot, address] : seeds) {
        if ((uint32_t)bank >= image.banks) {
            char text[96];
            std::snprintf(text, sizeof text, "seed $%04X in bank $%02X is outside the PRG ROM", address, bank);
            error = desc.path + ": " + text;
            return false;
        }
        // A miss log entry thereby brings in its pair even when no [[code]] table declares it.
        declare(bank, slot);
        d.work.emplace_back(bank, slot, address);
    }
    for (const WordTable &t : desc.tables) {
        if ((uint32_t)t.bank >= image.banks) {
            error = desc.path + ":" + std::to_string(t.line) + ": table outside the PRG ROM";
            return false;
        }
        for (uint32_t i = 0; i < t.count; i++) {
            uint32_t off = (t.address & 0xFFFu) + i * 2;
            uint16_t w = (uint16_t)(pair_byte(image, t.bank, off) | pair_byte(image, t.bank, off + 1) << 8);
            // RTS adds 1 to the address it pulls, so a stored $E00F means $E010.
            if (t.rts)
                w = (uint16_t)(w + 1);
            // A table does not declare its own pair. If that pair is absent, the word still goes
            // through resolve().
            if (((w >> 12) & 7) == t.slot && w >= 0x8000 && d.pairs.count({t.bank, t.slot}))
                d.work.emplace_back(t.bank, t.slot, w);
            else
                d.push_target(t.bank, t.slot, w);
        }
    }
    // The words at $FFFA, $FFFC and $FFFE are the NMI, reset and IRQ/BRK vectors.
    for (auto &p : d.pairs)
        if (p.second.slot == 7)
            for (uint32_t v = 0xFFA; v < 0x1000; v += 2) {
                uint16_t w =
                    (uint16_t)(pair_byte(image, p.second.bank, v) | pair_byte(image, p.second.bank, v + 1) << 8);
                d.push_target(p.second.bank, 7, w);
            }
    d.run();

    for (const HookSite &h : desc.hooks) {
        HookSite site = h;
        int slot = (h.address >> 12) & 7;
        const Pair *holder = nullptr;
        if (h.bank >= 0) {
            auto it = d.pairs.find({h.bank, slot});
            if (it != d.pairs.end() && it->second.insns.count(h.address))
                holder = &it->second;
        } else {
            // The map is ordered by bank first, so the lowest bank holding the address wins.
            for (auto &p : d.pairs)
                if (p.second.slot == slot && p.second.insns.count(h.address)) {
                    holder = &p.second;
                    break;
                }
        }
        char text[160];
        if (!holder) {
            std::snprintf(text, sizeof text, "hook site %s at $%04X does not start a translated instruction",
                          h.name.empty() ? "(unnamed)" : h.name.c_str(), h.address);
            error = desc.path + ":" + std::to_string(h.line) + ": " + text;
            return false;
        }
        // With 8 guarded bytes, $EFF8 just fits and $EFF9 is refused.
        if ((h.address & 0xFFFu) + h.length > 0x1000) {
            std::snprintf(text, sizeof text, "hook site %s at $%04X: %u guarded bytes leave the bank",
                          h.name.empty() ? "(unnamed)" : h.name.c_str(), h.address, h.length);
            error = desc.path + ":" + std::to_string(h.line) + ": " + text;
            return false;
        }
        // Replaces a bank of -1 with the one found, so each emitted site names a concrete bank.
        site.bank = holder->bank;
        uint32_t start = (uint32_t)holder->bank * BANK_SIZE + (h.address & 0xFFFu);
        site.crc = pl_crc32(image.prg.data() + start, std::min<size_t>(h.length, image.prg.size() - start));
        program.hooks.push_back(site);
    }
    // Done last, because moving the pairs out empties what the hook search reads. Map order keeps
    // the pairs sorted by bank, then slot.
    for (auto &p : d.pairs)
        program.pairs.push_back(std::move(p.second));
    program.code_bytes = std::move(d.code_bytes);
    return true;
}

} // namespace rt

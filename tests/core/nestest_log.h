// Reads the golden log of the nestest ROM: one line per instruction with PC, opcode bytes, A, X,
// Y, P, SP and the CPU cycle count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct NestestLine {
    uint16_t pc;
    uint8_t bytes[3];
    unsigned nbytes;
    uint8_t a, x, y, p, s;
    uint64_t cycles;
};

// Parses the log; false with a reason when a line does not have the expected shape.
inline bool nestest_read_log(const std::string &path, std::vector<NestestLine> &out, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    unsigned n = 0;
    while (std::getline(in, line)) {
        n++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        NestestLine l{};
        auto field = [&](const char *key, int base, uint64_t *v) {
            size_t at = line.find(key);
            if (at == std::string::npos)
                return false;
            *v = std::strtoull(line.c_str() + at + std::string(key).size(), nullptr, base);
            return true;
        };
        uint64_t a, x, y, p, s, cyc;
        if (line.size() < 16 || !field("A:", 16, &a) || !field("X:", 16, &x) || !field("Y:", 16, &y) ||
            !field("P:", 16, &p) || !field("SP:", 16, &s) || !field("CYC:", 10, &cyc)) {
            *error = "line " + std::to_string(n) + " has an unexpected shape";
            return false;
        }
        l.pc = (uint16_t)std::strtoul(line.substr(0, 4).c_str(), nullptr, 16);
        for (unsigned i = 0; i < 3; i++) {
            std::string b = line.substr(6 + 3 * i, 2);
            if (b[0] == ' ')
                break;
            l.bytes[i] = (uint8_t)std::strtoul(b.c_str(), nullptr, 16);
            l.nbytes++;
        }
        l.a = (uint8_t)a;
        l.x = (uint8_t)x;
        l.y = (uint8_t)y;
        l.p = (uint8_t)p;
        l.s = (uint8_t)s;
        l.cycles = cyc;
        out.push_back(l);
    }
    return true;
}

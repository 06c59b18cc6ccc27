// Checks reply lines with an independent JSON parser: python3's json module. Each line is
// parsed on its own and given back in canonical form (sorted keys, no spaces, ASCII escapes),
// or as "INVALID: <reason>" when it does not parse as one JSON object.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace jsontest {

// Debian's own interpreter when present (it starts fast), else whatever python3 the path
// offers.
inline const char *python_program() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline bool python_available()
{
    std::string cmd = std::string(python_program()) + " -c 'import json' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a python3 script over the lines (argv[1] holds them, one per line; the script writes
// one answer line per input line to argv[2]). False when python3 could not be run or gave
// another number of lines; else out holds the answers.
inline bool python_lines(const char *tag, const char *script, const std::vector<std::string> &lines,
                         std::vector<std::string> *out)
{
    static std::atomic<int> counter{0};
    std::string base = ::testing::TempDir() + tag + std::to_string(getpid()) + "_" + std::to_string(counter++);
    std::string in_path = base + ".in", out_path = base + ".out";
    {
        std::ofstream in(in_path, std::ios::binary);
        for (const std::string &l : lines)
            in << l << '\n';
    }
    std::string cmd = std::string(python_program()) + " -c \"$REZ_JSON_SCRIPT\" '" + in_path + "' '" + out_path + "'";
    setenv("REZ_JSON_SCRIPT", script, 1);
    int rc = std::system(cmd.c_str());
    unsetenv("REZ_JSON_SCRIPT");
    remove(in_path.c_str());
    if (rc != 0) {
        remove(out_path.c_str());
        return false;
    }
    std::ifstream result(out_path);
    out->clear();
    for (std::string l; std::getline(result, l);)
        out->push_back(l);
    remove(out_path.c_str());
    return out->size() == lines.size();
}

// Returns false when python3 could not be run; else fills out with one entry per line.
inline bool python_canonical(const std::vector<std::string> &lines, std::vector<std::string> *out)
{
    const char *script = "import json,sys\n"
                         "out=open(sys.argv[2],'w',encoding='ascii')\n"
                         "for raw in open(sys.argv[1],'rb').read().split(b'\\n')[:-1]:\n"
                         "  try:\n"
                         "    o=json.loads(raw.decode('utf-8','surrogateescape'))\n"
                         "    assert isinstance(o,dict), 'not an object'\n"
                         "    out.write(json.dumps(o,sort_keys=True,separators=(',',':'),ensure_ascii=True)+'\\n')\n"
                         "  except Exception as e:\n"
                         "    out.write('INVALID: '+type(e).__name__+'\\n')\n";
    return python_lines("json_check_", script, lines, out);
}

} // namespace jsontest

namespace jsontest {

// Decodes each line as one JSON text with python3's json and gives back the UTF-8 bytes of
// the string it holds as lowercase hex ("" for the empty string), or "INVALID" when it does
// not parse, is not a string or cannot be written as UTF-8 (a lone surrogate). False when
// python3 could not be run.
inline bool python_string_bytes(const std::vector<std::string> &lines, std::vector<std::string> *out)
{
    const char *script = "import json,sys\n"
                         "out=open(sys.argv[2],'w',encoding='ascii')\n"
                         "for raw in open(sys.argv[1],'rb').read().split(b'\\n')[:-1]:\n"
                         "  try:\n"
                         "    s=json.loads(raw.decode('utf-8'))\n"
                         "    assert isinstance(s,str)\n"
                         "    out.write(s.encode('utf-8').hex()+'\\n')\n"
                         "  except Exception:\n"
                         "    out.write('INVALID\\n')\n";
    return python_lines("json_str_", script, lines, out);
}

// Whether every line is well-formed UTF-8 to python3 (strict decoding) and parses as one JSON
// object: one "1" or "0" per line. False when python3 could not be run.
inline bool python_strict_objects(const std::vector<std::string> &lines, std::vector<std::string> *out)
{
    const char *script = "import json,sys\n"
                         "out=open(sys.argv[2],'w',encoding='ascii')\n"
                         "for raw in open(sys.argv[1],'rb').read().split(b'\\n')[:-1]:\n"
                         "  try:\n"
                         "    assert isinstance(json.loads(raw.decode('utf-8')),dict)\n"
                         "    out.write('1\\n')\n"
                         "  except Exception:\n"
                         "    out.write('0\\n')\n";
    return python_lines("json_strict_", script, lines, out);
}

} // namespace jsontest
